/*
 * Runs extension libraries for requests and raises server events to the filter list that every
 * host shares. acquireShared hands each TDXISAPI the one live library cache and filter list, and
 * makes a new set only after the previous one is fully deleted. Execute enters the library and
 * runs its version call once per load. It then builds a TDXThreadRecord whose control block points
 * into the record's strings, lists the record in the request table and in the host's running list,
 * and calls the extension procedure. Afterwards it waits on a pending answer, ends the request,
 * and raises the end-of-request and log notifications. AbortRequests wakes pending waits, and the
 * Server* methods each wrap one filter notification.
 */
#include "engine/web/isapi/TDXISAPI.h"

#include <algorithm>
#include <condition_variable>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "engine/web/isapi/IsapiCallbacks.h"
#include "engine/web/isapi/IsapiRules.h"
#include "engine/web/isapi/TDXDLLManager.h"
#include "engine/web/isapi/TDXThreadRecord.h"

namespace bv::isapi {

// The tables every host shares. Members go in reverse order: the filters are
// unregistered while the library cache still stands.
struct TDXISAPIShared {
  // Declared first so it is destroyed last, because the filter list's destructor unregisters its
  // filters through this cache.
  TDXDLLManager libraries;
  TDXFilterList filters{libraries};
};

namespace {

// Creation and destruction of the shared tables are serialised: a host created
// while the last one goes waits until every library of the old tables is
// unloaded, so no TerminateExtension of the old load follows GetExtensionVersion of
// a new one.
struct SharedState {
  std::mutex lock;
  std::condition_variable gone;
  std::weak_ptr<TDXISAPIShared> current;
  int live = 0;  // tables made and not yet deleted
};

SharedState& sharedState() {
  static SharedState* state = new SharedState;  // never freed: hosts may go at exit
  return *state;
}

std::shared_ptr<TDXISAPIShared> acquireShared() {
  SharedState& state = sharedState();
  std::unique_lock guard(state.lock);
  // A live table set is shared. Only when none is live does the caller wait for the old set's
  // deleter to finish.
  if (auto existing = state.current.lock()) return existing;
  state.gone.wait(guard, [&] { return state.live == 0; });
  // The deleter destroys the tables before taking the lock, so a waiter in acquireShared wakes
  // only once every library of the old set is unloaded and live is back to 0.
  std::shared_ptr<TDXISAPIShared> made(new TDXISAPIShared, [](TDXISAPIShared* tables) {
    delete tables;
    SharedState& s = sharedState();
    std::lock_guard done(s.lock);
    --s.live;
    s.gone.notify_all();
  });
  ++state.live;
  state.current = made;
  return made;
}

// Runs GetExtensionVersion once per load; false when the extension refused.
bool initialise(TDLLInfo& library) {
  std::lock_guard guard(library.initLock);
  // Checked under the library's own lock, so concurrent first requests run the version call only
  // once. A refusal is remembered and not retried for this load.
  if (library.init == TDLLInfo::Init::NotYet) {
    HSE_VERSION_INFO info{};
    bool accepted = false;
    try {
      accepted = library.getVersion(&info) != FALSE;
    } catch (...) {
    }
    library.init = accepted ? TDLLInfo::Init::Accepted : TDLLInfo::Init::Refused;
    library.version = info.dwExtensionVersion;
    // strnlen bounds the read to the array, so a description that fills it with no terminating
    // zero is still taken whole.
    library.description.assign(info.lpszExtensionDesc, strnlen(info.lpszExtensionDesc, sizeof info.lpszExtensionDesc));
  }
  return library.init == TDLLInfo::Init::Accepted;
}

// The control block keeps these pointers, so the record's strings must not be reassigned after
// fillControlBlock has run.
char* text(std::string& s) { return s.data(); }

// The bound of one send or receive; 0 or less means none.
std::chrono::milliseconds sendTimeout(int32_t milliseconds) {
  // For example, 0 or -5 gives an unbounded wait, and 2500 gives 2.5 seconds.
  return milliseconds > 0 ? std::chrono::milliseconds(milliseconds) : std::chrono::milliseconds::max();
}

void fillControlBlock(TDXThreadRecord& r, uint32_t totalBytes) {
  EXTENSION_CONTROL_BLOCK& ecb = r.ecb;
  ecb.cbSize = sizeof ecb;
  ecb.dwVersion = r.library->version;
  ecb.ConnID = reinterpret_cast<HCONN>(static_cast<uintptr_t>(r.id));
  ecb.dwHttpStatusCode = 200;
  std::memset(ecb.lpszLogData, 0, sizeof ecb.lpszLogData);
  ecb.lpszMethod = text(r.method);
  ecb.lpszQueryString = text(r.queryString);
  ecb.lpszPathInfo = text(r.pathInfo);
  ecb.lpszPathTranslated = text(r.pathTranslated);
  ecb.cbTotalBytes = totalBytes;
  // Only the first UINT32_MAX bytes of a larger body can be announced as available. cbTotalBytes
  // is the caller's figure and may be larger.
  ecb.cbAvailable = static_cast<DWORD>(std::min<size_t>(r.body.size(), UINT32_MAX));
  ecb.lpbData = reinterpret_cast<LPBYTE>(r.body.data());
  ecb.lpszContentType = text(r.contentType);
  InstallCallbacks(ecb);
}

std::string logData(const TDXThreadRecord& r) {
  return std::string(r.ecb.lpszLogData, strnlen(r.ecb.lpszLogData, sizeof r.ecb.lpszLogData));
}

// Waits for DONE_WITH_SESSION; false when the time-out or the host's stop came first.
bool waitForDone(TDXThreadRecord& r, std::chrono::milliseconds timeout, const std::atomic<bool>& stopping) {
  std::unique_lock guard(r.lock);
  // Wakes on DONE, on the host's stop, or at the time-out. The answer is whether DONE arrived, so
  // a stop reads as not done.
  r.changed.wait_for(guard, timeout, [&] { return r.done || stopping.load(); });
  return r.done;
}

// Ends the request for the callbacks. An abandoned one stays listed (closed) for
// the extension's late DONE_WITH_SESSION; either way no callback is inside the
// connection when this returns.
void finishRequest(TDXThreadRecord& r, bool abandon) {
  {
    std::lock_guard guard(r.lock);
    // Decided under the record lock so that a DONE arriving now is counted. An abandoned record
    // stays in the request table.
    r.abandoned = abandon && !r.done;  // a DONE that just came still counts
  }
  // After CloseAndWait no callback is inside the connection, so clearing the pointers below cannot
  // overlap one still using them.
  r.CloseAndWait();
  r.connection = nullptr;
  r.filter.connection = nullptr;
  // Later filter notifications for this record then see no connection: WriteClient fails and
  // server variables read empty.
  r.filters = nullptr;
  if (!r.abandoned) TDXRequestTable::Instance().Remove(r.id);
}

// Ends a listed request on every path out of Execute (an exception included), so
// no record keeps pointing at a connection its caller frees.
class RequestEnd {
 public:
  explicit RequestEnd(TDXThreadRecord& record) : record_(record) {}
  ~RequestEnd() {
    // An exception or early return between listing and End still removes the record, treating the
    // request as not abandoned.
    if (!ended_) finishRequest(record_, false);
  }
  void End(bool abandon) {
    ended_ = true;
    finishRequest(record_, abandon);
  }

 private:
  TDXThreadRecord& record_;
  bool ended_ = false;
};

// Holds a library for one request and lets it go on every path.
class LibraryHold {
 public:
  LibraryHold(TDXDLLManager& libraries, std::shared_ptr<TDLLInfo> library)
      : libraries_(libraries), library_(std::move(library)) {}
  // abandoned stays false on every early return; Execute sets it only at its end.
  ~LibraryHold() { libraries_.LeaveForRequest(library_, abandoned); }
  bool abandoned = false;

 private:
  TDXDLLManager& libraries_;
  std::shared_ptr<TDLLInfo> library_;
};

}  // namespace

TDXISAPI::TDXISAPI() : shared_(acquireShared()) {}

TDXISAPI::~TDXISAPI() = default;

void TDXISAPI::SetGetVariable(TDX_GetServerVariable handler) {
  std::lock_guard guard(Lock());
  getVariable_ = std::move(handler);
}

void TDXISAPI::SetNeedHeaderForRedirect(TDX_RedirectHeader handler) {
  std::lock_guard guard(Lock());
  needHeaderForRedirect_ = std::move(handler);
}

void TDXISAPI::SetNeedHeader(TDX_BuildHeader handler) {
  std::lock_guard guard(Lock());
  needHeader_ = std::move(handler);
}

void TDXISAPI::SetReadSocketTimeout(int32_t milliseconds) {
  std::lock_guard guard(Lock());
  readSocketTimeout_ = milliseconds;
}

int32_t TDXISAPI::GetReadSocketTimeout() const {
  std::lock_guard guard(Lock());
  return readSocketTimeout_;
}

void TDXISAPI::SetPendingTimeout(std::chrono::milliseconds timeout) {
  std::lock_guard guard(Lock());
  pendingTimeout_ = timeout;
}

bool TDXISAPI::RegisterDLL(const std::string& path) { return shared_->libraries.LoadThisDLL(path); }
bool TDXISAPI::UnRegisterDLL(const std::string& path) { return shared_->libraries.UnloadThisDLL(path); }
TDXDLLManager& TDXISAPI::DLLManager() const { return shared_->libraries; }

void TDXISAPI::AbortRequests() {
  std::vector<std::shared_ptr<TDXThreadRecord>> running;
  {
    std::lock_guard guard(Lock());
    stopping_ = true;
    // Copied so that notifying does not hold the host lock.
    running = running_;
  }
  for (const auto& r : running) {
    // Taking the record lock before notifying ensures a waiter that saw stopping_ false is already
    // asleep and receives the wake-up.
    std::lock_guard guard(r->lock);  // a waiter is either before its check or asleep
    r->changed.notify_all();
  }
}

bool TDXISAPI::Execute(IsapiConnection& connection, const std::string& dllPath, const std::string& method,
                       const std::string& queryString, const std::string& pathInfo, const std::string& pathTranslated,
                       const std::string& contentType, std::string body, uint32_t totalBytes, std::string& message,
                       std::string* logDataOut) {
  if (logDataOut != nullptr) logDataOut->clear();
  try {
    std::string loadError;
    // The library stays entered until LibraryHold's destructor runs, on every path below.
    std::shared_ptr<TDLLInfo> library = shared_->libraries.EnterForRequest(dllPath, loadError);
    if (library == nullptr) {
      message = dllPath + " was not registered! (" + loadError + ")";
      return false;
    }
    LibraryHold hold(shared_->libraries, library);
    if (library->getVersion == nullptr || library->extensionProc == nullptr) {
      message = dllPath + " does not export \"" +
                (library->getVersion == nullptr ? "GetExtensionVersion" : "HTTPExtensionProc") + "\"";
      return false;
    }
    // A refused version call fails every request to this load, not just the first.
    if (!initialise(*library)) {
      message = dllPath + " Version Hook Refused";
      return false;
    }
    // The description starts the message. The status branches below append to it, except a thrown
    // exception, which replaces it.
    message = library->description;

    auto record = std::make_shared<TDXThreadRecord>();
    std::chrono::milliseconds pendingTimeout;
    {
      // Handlers and time-outs are copied under the host lock, so setters called meanwhile do not
      // change a running request.
      std::lock_guard guard(Lock());
      record->getVariable = getVariable_;
      record->needHeaderForRedirect = needHeaderForRedirect_;
      record->needHeader = needHeader_;
      record->readSocketTimeout = sendTimeout(readSocketTimeout_);
      pendingTimeout = pendingTimeout_;
    }
    record->ownerThread = std::this_thread::get_id();
    record->connection = &connection;
    record->library = library;
    record->filters = &shared_->filters;
    record->filter.connection = &connection;
    record->filter.getVariable = record->getVariable;
    record->filter.timeout = record->readSocketTimeout;
    record->method = method;
    record->queryString = queryString;
    // The extension gets the reworked path info, while the filter log below gets the caller's
    // original.
    record->pathInfo = ReworkPathInfo(pathInfo);
    record->pathTranslated = pathTranslated;
    record->contentType = contentType;
    record->body = std::move(body);
    // Listed before the RequestEnd guard is made, so every exit after this line removes the record
    // again.
    TDXRequestTable::Instance().Add(record);
    RequestEnd end(*record);
    fillControlBlock(*record, totalBytes);
    {
      std::lock_guard guard(Lock());
      running_.push_back(record);
    }
    // Declared after RequestEnd, so its destructor runs first: AbortRequests stops seeing the
    // record before the request is finished.
    struct Running {
      TDXISAPI& host;
      const TDXThreadRecord* record;
      ~Running() {
        std::lock_guard guard(host.Lock());
        std::erase_if(host.running_, [this](const auto& r) { return r.get() == record; });
      }
    } running{*this, record.get()};

    DWORD status = 0;
    std::string fault;
    bool threw = false;
    // Cleared so that lastError reflects only what the extension set.
    errno = 0;
    try {
      status = library->extensionProc(&record->ecb);
    } catch (const std::exception& e) {
      threw = true;
      fault = e.what();
    } catch (...) {
      threw = true;
      fault = "unknown exception";
    }
    int lastError = errno;

    bool result = false, abandon = false;
    if (threw) {
      message = dllPath + " err: " + fault;
    } else if (status == HSE_STATUS_SUCCESS || status == HSE_STATUS_SUCCESS_AND_KEEP_CONN) {
      message += " ok: " + logData(*record);
      result = true;
    } else if (status == HSE_STATUS_PENDING) {
      // A pending request counts as success even when abandoned. Abandoned means DONE_WITH_SESSION
      // did not arrive in time or the host was stopping.
      abandon = !waitForDone(*record, pendingTimeout, stopping_);
      result = true;
    } else if (status == HSE_STATUS_ERROR) {
      message += " err: " + logData(*record);
      if (lastError != 0) message += " #" + std::to_string(lastError) + " " + std::strerror(lastError);
      HTTP_FILTER_ACCESS_DENIED denied{dllPath.c_str(), pathTranslated.c_str(), SF_DENIED_APPLICATION};
      // Only an error status raises the access-denied notification, and it runs before End while
      // the connection is still set.
      shared_->filters.Notify(record->filter, SF_NOTIFY_ACCESS_DENIED, &denied);
    } else {
      message += " returned unknown status " + logData(*record);
    }
    // From here the record has no connection, so the notifications below cannot write to the
    // client.
    end.End(abandon);
    // An abandoned request's control block is still the extension's to write.
    if (logDataOut != nullptr && !record->abandoned) *logDataOut = logData(*record);
    shared_->filters.Notify(record->filter, SF_NOTIFY_END_OF_REQUEST, nullptr);
    HTTP_FILTER_LOG log{"", "", "", method.c_str(), pathInfo.c_str(), queryString.c_str(), 0, 0, 0, 0, 0};
    shared_->filters.Notify(record->filter, SF_NOTIFY_LOG, &log);
    // Copied last, so the hold's destructor leaves the library knowing whether the request was
    // abandoned.
    hold.abandoned = record->abandoned;
    return result;
  } catch (const std::exception& e) {
    message = dllPath + " err: " + e.what();
    return false;
  } catch (...) {
    message = dllPath + " err: unknown exception";
    return false;
  }
}

// ---- Filter host ------------------------------------------------------------------

void TDXISAPI::AddFilter(const std::string& path) { shared_->filters.AddFilter(path); }
bool TDXISAPI::RemoveFilter(const std::string& path) { return shared_->filters.RemoveFilter(path); }
void TDXISAPI::RegisterFilters(std::string& errors) { shared_->filters.RegisterFilters(errors); }
void TDXISAPI::UnRegisterFilters(std::string& errors) { shared_->filters.UnRegisterFilters(errors); }
int TDXISAPI::FilterCount() const { return shared_->filters.FilterCount(); }

void TDXISAPI::SetServerVariableProc(TDX_FilterGetServerVariable proc) {
  shared_->filters.SetServerVariableProc(std::move(proc));
}

TDX_FilterGetServerVariable TDXISAPI::GetServerVariableProc() const { return shared_->filters.GetServerVariableProc(); }

// In the Server* methods each event gets a fresh request, so filter contexts and filter-allocated
// memory last for that one notification only.
TDXFilterRequest TDXISAPI::filterRequest(IsapiConnection& connection) const {
  TDXFilterRequest request;
  std::lock_guard guard(Lock());
  request.connection = &connection;
  request.getVariable = getVariable_;
  request.timeout = sendTimeout(readSocketTimeout_);
  return request;
}

DWORD TDXISAPI::ServerRawRead(IsapiConnection& connection, void* data, DWORD& size, DWORD bufferSize) {
  TDXFilterRequest request = filterRequest(connection);
  HTTP_FILTER_RAW_DATA raw{data, size, bufferSize, 0};
  DWORD status = shared_->filters.Notify(request, SF_NOTIFY_READ_RAW_DATA, &raw);
  // A filter may change cbInData; the caller's size is capped at the buffer size.
  size = std::min(raw.cbInData, bufferSize);
  return status;
}

DWORD TDXISAPI::ServerPreprocHeaderEvent(IsapiConnection& connection, THeaderInfo& headers) {
  TDXFilterRequest request = filterRequest(connection);
  // Set so the header callbacks can reach the parsed header; other events leave it null, and those
  // callbacks fail there.
  request.headerInfo = &headers;
  HTTP_FILTER_PREPROC_HEADERS notification{};
  FillHeaderCallbacks(notification);
  return shared_->filters.Notify(request, SF_NOTIFY_PREPROC_HEADERS, &notification);
}

DWORD TDXISAPI::ConvertedURL2Physical(IsapiConnection& connection, const std::string& url, std::string& physicalPath) {
  TDXFilterRequest request = filterRequest(connection);
  // A zero-filled buffer of HSE_MAX_PATH bytes. The incoming path is truncated to leave at least
  // one zero at the end.
  std::string room(HSE_MAX_PATH, '\0');
  std::memcpy(room.data(), physicalPath.c_str(), std::min(physicalPath.size(), room.size() - 1));
  HTTP_FILTER_URL_MAP map{url.c_str(), room.data(), static_cast<DWORD>(room.size())};
  DWORD status = shared_->filters.Notify(request, SF_NOTIFY_URL_MAP, &map);
  // Read up to the first zero byte in the buffer.
  physicalPath = room.c_str();
  return status;
}

DWORD TDXISAPI::ServerEndOfRequest(IsapiConnection& connection) {
  TDXFilterRequest request = filterRequest(connection);
  return shared_->filters.Notify(request, SF_NOTIFY_END_OF_REQUEST, nullptr);
}

DWORD TDXISAPI::ServerEndSession(IsapiConnection& connection) {
  TDXFilterRequest request = filterRequest(connection);
  return shared_->filters.Notify(request, SF_NOTIFY_END_OF_NET_SESSION, nullptr);
}

}  // namespace bv::isapi
