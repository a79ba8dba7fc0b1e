/*
 * Hosts HTTP filter libraries: keeps an ordered list of filter records, loads them through the
 * library cache, and raises each notification by calling the filter procedures from the end of the
 * list toward the start. Each call gets a filter context whose ServerContext points at a
 * FilterCall on Notify's stack, so the callbacks in the anonymous namespace can reach the
 * request's TDXFilterRequest and the host's server-variable proc only while that notification
 * runs. Changes to the list take the exclusive lock, while Notify and the readers take the shared
 * lock. registered_ lets Notify return before locking when no filter has a procedure.
 */
#include "engine/web/isapi/TDXFilterList.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "engine/web/isapi/TDXDLLManager.h"
#include "engine/web/isapi/TDXHTTPHeaderTools.h"

namespace bv::isapi {
namespace {

// What a filter context's ServerContext points at during one notification.
struct FilterCall {
  // FilterCall lives on Notify's stack, so neither pointer may be kept past the filter call that
  // received it.
  TDXFilterRequest* request;
  const TDX_FilterGetServerVariable* variableProc;
};

// A null context yields null, and each callback then answers FALSE or nullptr instead of
// dereferencing it.
FilterCall* callOf(HTTP_FILTER_CONTEXT* pfc) {
  return pfc == nullptr ? nullptr : static_cast<FilterCall*>(pfc->ServerContext);
}

// Copies value with its terminating zero into buffer of *size bytes; too small:
// FALSE, *size = bytes needed, errno = ENOBUFS.
BOOL copyOut(const std::string& value, void* buffer, DWORD* size) {
  // The count includes the terminating zero: "abc" needs 4 bytes, so a 3-byte buffer gets FALSE
  // with *size set to 4 and the filter can retry with enough room.
  DWORD needed = static_cast<DWORD>(value.size() + 1);
  if (buffer == nullptr || *size < needed) {
    *size = needed;
    errno = ENOBUFS;
    return FALSE;
  }
  std::memcpy(buffer, value.c_str(), needed);
  *size = needed;
  return TRUE;
}

BOOL filterGetServerVariable(HTTP_FILTER_CONTEXT* pfc, LPSTR name, LPVOID buffer, LPDWORD size) noexcept {
  try {
    FilterCall* call = callOf(pfc);
    if (call == nullptr || name == nullptr || size == nullptr) return FALSE;
    // A non-empty host proc takes over every variable, and the request's getVariable is then never
    // asked; the proc sets size itself.
    if (*call->variableProc) return (*call->variableProc)(*pfc, name, buffer, *size) ? TRUE : FALSE;
    std::string value;
    TDXFilterRequest& r = *call->request;
    // With no source, or no connection as after the request ended, value stays empty and the
    // filter gets a lone zero byte.
    if (r.getVariable && r.connection != nullptr) r.getVariable(*r.connection, name, value);
    return copyOut(value, buffer, size);
  } catch (...) {
    return FALSE;
  }
}

BOOL filterAddResponseHeaders(HTTP_FILTER_CONTEXT* pfc, LPSTR headers, DWORD) noexcept {
  try {
    FilterCall* call = callOf(pfc);
    if (call == nullptr || headers == nullptr) return FALSE;
    // Appended verbatim with no separator, so the filter's text must carry its own CR LF line
    // ends.
    call->request->responseHeaders += headers;
    return TRUE;
  } catch (...) {
    return FALSE;
  }
}

BOOL filterWriteClient(HTTP_FILTER_CONTEXT* pfc, LPVOID buffer, LPDWORD bytes, DWORD) noexcept {
  FilterCall* call = callOf(pfc);
  if (call == nullptr || bytes == nullptr) return FALSE;
  if (*bytes == 0) return TRUE;
  if (buffer == nullptr || call->request->connection == nullptr) return FALSE;
  // SendSync is bounded by the request's timeout. On a short send, *bytes is lowered to the count
  // actually sent and the answer is FALSE.
  size_t sent = call->request->connection->SendSync(buffer, *bytes, call->request->timeout);
  if (sent == *bytes) return TRUE;
  *bytes = static_cast<DWORD>(sent);
  return FALSE;
}

void* filterAllocMem(HTTP_FILTER_CONTEXT* pfc, DWORD size, DWORD) noexcept {
  try {
    FilterCall* call = callOf(pfc);
    if (call == nullptr) return nullptr;
    // A zero size still gets one byte, so a successful call never returns null. The block belongs
    // to the request and is freed with its memoryBlocks, never by the filter.
    auto block = std::make_unique<char[]>(size == 0 ? 1 : size);
    void* p = block.get();
    call->request->memoryBlocks.push_back(std::move(block));
    return p;
  } catch (...) {
    return nullptr;
  }
}

BOOL filterServerSupportFunction(HTTP_FILTER_CONTEXT* pfc, DWORD request, void* data, uintptr_t, uintptr_t) noexcept {
  try {
    FilterCall* call = callOf(pfc);
    if (call == nullptr) return FALSE;
    // Only the add-headers-on-denial request is served, appended verbatim to denialHeaders; every
    // other request code, or null data, answers FALSE.
    if (request == SF_REQ_ADD_HEADERS_ON_DENIAL && data != nullptr) {
      call->request->denialHeaders += static_cast<const char*>(data);
      return TRUE;
    }
    return FALSE;
  } catch (...) {
    return FALSE;
  }
}

// The header callbacks work on the request's parsed header as it is (Attach: a
// filter reading Content-Length sees the request's).
THeaderInfo* headersOf(HTTP_FILTER_CONTEXT* pfc) {
  FilterCall* call = callOf(pfc);
  return call == nullptr ? nullptr : call->request->headerInfo;
}

BOOL filterGetHeader(HTTP_FILTER_CONTEXT* pfc, LPSTR name, LPVOID buffer, LPDWORD size) noexcept {
  try {
    THeaderInfo* info = headersOf(pfc);
    if (info == nullptr || name == nullptr || size == nullptr) return FALSE;
    TDXHTTPHeaderTools tools;
    // Attach rather than Init, because Init would zero the request's Content-Length.
    tools.Attach(info);
    return copyOut(tools.HeaderGetString(name), buffer, size);
  } catch (...) {
    return FALSE;
  }
}

// SetHeader and AddHeader of the header tools do the same: replace a known
// field, append an unknown header.
BOOL filterSetHeader(HTTP_FILTER_CONTEXT* pfc, LPSTR name, LPSTR value) noexcept {
  try {
    THeaderInfo* info = headersOf(pfc);
    if (info == nullptr || name == nullptr || value == nullptr) return FALSE;
    TDXHTTPHeaderTools tools;
    tools.Attach(info);
    return tools.SetHeader(name, value) ? TRUE : FALSE;
  } catch (...) {
    return FALSE;
  }
}

bool keepsWalking(DWORD status) {
  // Only these two answers pass the notification on to the next filter; any other status, errors
  // included, ends the walk.
  return status == SF_STATUS_REQ_NEXT_NOTIFICATION || status == SF_STATUS_REQ_READ_NEXT;
}

void addError(std::string& errors, const std::string& line) {
  // Lines are joined by CR LF with none before the first, so an empty result means no failures.
  if (!errors.empty()) errors += "\r\n";
  errors += line;
}

}  // namespace

static void fillFilterContext(HTTP_FILTER_CONTEXT& pfc) {
  pfc.cbSize = sizeof pfc;
  pfc.Revision = 0x40000;
  pfc.GetServerVariable = filterGetServerVariable;
  pfc.AddResponseHeaders = filterAddResponseHeaders;
  pfc.WriteClient = filterWriteClient;
  pfc.AllocMem = filterAllocMem;
  pfc.ServerSupportFunction = filterServerSupportFunction;
}

void FillHeaderCallbacks(HTTP_FILTER_PREPROC_HEADERS& headers) {
  headers.GetHeader = filterGetHeader;
  headers.SetHeader = filterSetHeader;
  headers.AddHeader = filterSetHeader;
}

TDXFilterList::~TDXFilterList() {
  std::string ignored;
  UnRegisterFilters(ignored);
}

void TDXFilterList::AddFilter(const std::string& path) {
  std::unique_lock guard(lock_);
  // No duplicate check: the same path added twice gives two records, and RemoveFilter erases only
  // the first.
  filters_.emplace_back(path);
}

bool TDXFilterList::RemoveFilter(const std::string& path) {
  std::unique_lock guard(lock_);
  auto it = std::find_if(filters_.begin(), filters_.end(), [&](const TDXFilterRecord& f) { return f.path == path; });
  if (it == filters_.end()) return false;
  if (it->filterProc != nullptr) --registered_;
  filters_.erase(it);
  return true;
}

void TDXFilterList::RegisterFilters(std::string& errors) {
  std::unique_lock guard(lock_);
  for (size_t i = 0; i < filters_.size(); ++i) {
    TDXFilterRecord& f = filters_[i];
    // Records loaded by an earlier pass are left as they are, so a repeated call only loads new or
    // failed entries.
    if (f.library != nullptr) continue;  // registered already
    std::string loadError;
    if (!libraries_.LoadThisDLL(f.path, &loadError)) {
      addError(errors, f.path + " was not registered!");
      continue;
    }
    f.library = libraries_.GetDLLInfo(f.path);
    auto getVersion = reinterpret_cast<PFN_GETFILTERVERSION>(TDXDLLManager::FindSymbol(*f.library, "GetFilterVersion"));
    if (getVersion == nullptr) {
      addError(errors, f.path + " does not export \"GetFilterVersion\"");
      f.library.reset();
      libraries_.UnloadThisDLL(f.path);
      // The record is erased only after its library is released and unloaded. Because index i
      // would now name the next record, the pass stops there and later entries wait for the next
      // call.
      filters_.erase(filters_.begin() + static_cast<std::ptrdiff_t>(i));
      break;
    }
    f.filterProc = reinterpret_cast<PFN_HTTPFILTERPROC>(TDXDLLManager::FindSymbol(*f.library, "HttpFilterProc"));
    f.terminate = reinterpret_cast<PFN_TERMINATEFILTER>(TDXDLLManager::FindSymbol(*f.library, "TerminateFilter"));
    try {
      // The version call fills f.version, whose flags select notifications and order. A FALSE
      // answer or an exception leaves the filter loaded but disabled.
      f.enabled = getVersion(&f.version) != FALSE;
    } catch (...) {
      f.enabled = false;
    }
    if (f.filterProc != nullptr) ++registered_;
  }
  // The sort is stable, so filters of equal order keep the order they were added in. Since Notify
  // walks from the end, the larger order value is called first, and among equals the later-added
  // filter goes first.
  std::stable_sort(filters_.begin(), filters_.end(), [](const TDXFilterRecord& a, const TDXFilterRecord& b) {
    return (a.version.dwFlags & SF_NOTIFY_ORDER_MASK) < (b.version.dwFlags & SF_NOTIFY_ORDER_MASK);
  });
}

void TDXFilterList::UnRegisterFilters(std::string& errors) {
  std::unique_lock guard(lock_);
  for (TDXFilterRecord& f : filters_) {
    if (f.library == nullptr) {
      addError(errors, f.path + " was not registered!");
      continue;
    }
    if (f.terminate != nullptr) {
      try {
        // TerminateFilter gets 0 as its flags. Its exceptions are swallowed so the remaining
        // filters are still unloaded, and the record stays listed for a later RegisterFilters.
        f.terminate(0);
      } catch (...) {
      }
    }
    if (f.filterProc != nullptr) --registered_;
    f.filterProc = nullptr;
    f.terminate = nullptr;
    f.library.reset();
    libraries_.UnloadThisDLL(f.path);
  }
}

int TDXFilterList::FilterCount() const {
  std::shared_lock guard(lock_);
  return static_cast<int>(filters_.size());
}

void TDXFilterList::SetServerVariableProc(TDX_FilterGetServerVariable proc) {
  std::unique_lock guard(lock_);
  variableProc_ = std::move(proc);
}

TDX_FilterGetServerVariable TDXFilterList::GetServerVariableProc() const {
  std::shared_lock guard(lock_);
  return variableProc_;
}

DWORD TDXFilterList::Notify(TDXFilterRequest& request, DWORD type, void* notification) {
  // This test runs before the lock, so with no filter procedure registered nothing is locked or
  // allocated.
  if (registered_.load(std::memory_order_relaxed) == 0) return SF_STATUS_REQ_NEXT_NOTIFICATION;
  std::shared_lock guard(lock_);
  FilterCall call{&request, &variableProc_};
  // Contexts are kept by list position and grown with nulls when the list has grown since this
  // request's last notification.
  if (request.filterContexts.size() < filters_.size()) request.filterContexts.resize(filters_.size(), nullptr);
  DWORD status = SF_STATUS_REQ_NEXT_NOTIFICATION;
  // The walk runs from the last entry down. With filters at positions 0, 1 and 2, filter 2 is
  // called first; if filter 1 answers SF_STATUS_REQ_FINISHED, filter 0 is never called.
  for (size_t i = filters_.size(); i-- > 0;) {
    TDXFilterRecord& f = filters_[i];
    if (!f.enabled || f.filterProc == nullptr || (f.version.dwFlags & type) == 0 || (f.disabledMask & type) != 0)
      continue;
    HTTP_FILTER_CONTEXT pfc{};
    fillFilterContext(pfc);
    pfc.ServerContext = &call;
    pfc.pFilterContext = request.filterContexts[i];
    try {
      status = f.filterProc(&pfc, type, notification);
    } catch (...) {
      status = SF_STATUS_REQ_ERROR;
    }
    // Stored back so the filter's context pointer carries into its next notification for the same
    // request.
    request.filterContexts[i] = pfc.pFilterContext;
    if (!keepsWalking(status)) break;
  }
  return status;
}

}  // namespace bv::isapi
