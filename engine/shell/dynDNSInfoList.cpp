/*
 * Keeps the list of dynamic-DNS entries, loads and saves it in the section kSection of the server
 * ini file, and sends update requests one at a time through a single HTTP client. UpdateAll asks
 * ChooseUpdate about each entry, and beginUpdate writes history lines and enqueues a Job named by
 * its domain. pump starts the front job whenever the client is idle. The client's events write the
 * answer's lines and flags through apply, and requestEnded clears active_ from the event loop and
 * pumps again. Entries are looked up by name at each step, so a removed entry's job or answer
 * finds nothing.
 */
#include "engine/shell/dynDNSInfoList.h"

#include <algorithm>

#include "engine/shell/AddressHelpers.h"
#include "engine/shell/IPGetter.h"
#include "engine/shell/ServerIni.h"
#include "engine/shell/SharedNames.h"
#include "engine/shell/Stamps.h"
#include "engine/shell/StoreJournal.h"
#include "engine/shell/TextHelpers.h"
#include "platform/EventLoop.h"
#include "platform/Window.h"
#include "upgrade/ZozHTTP.h"

namespace bv::shell {
namespace {

constexpr std::string_view kSection = names::kDynamicDnsSection;
constexpr uint32_t kConnectMs = 10000;
constexpr uint32_t kReceiveMs = 5000;
constexpr uint32_t kTotalMs = 30000;  // a provider trickling its answer holds no queue
// Answers are kept in memory up to 64 KiB.
constexpr uint64_t kAnswerCap = 64 * 1024;
// Upper bound on entries, both those read from the file and those added.
constexpr int32_t kMaxDomains = 10000;

// Example: key("Domain Name", 3) gives "Domain Name 3".
std::string key(std::string_view name, size_t i) { return std::string(name) + " " + std::to_string(i); }

bool validPort(std::string_view port) {
  int64_t n = 0;
  // Accepts only 1 to 65535 in at most five digits; a sign or blank fails the digit check even
  // where ParseInt64 would accept it.
  return !port.empty() && port.size() <= 5 && ParseInt64(port, n) && n >= 1 && n <= 65535 &&
         port.find_first_not_of("0123456789") == std::string_view::npos;
}

// The first history line of an update. Before the public address is found (or for a
// manual entry without one) the line says so rather than end in nothing.
std::string AddressLine(const std::string& previous, const std::string& address) {
  if (address.empty()) return ">Your IP is not known yet";
  if (previous.empty() || previous == address) return ">Your IP is initially set to " + address;
  return ">Your IP has changed from " + previous + " to " + address;
}

}  // namespace

dynDNSInfoList::dynDNSInfoList(bool load) {
  // The window is the target of the calls posted back to the event loop.
  window_ = std::make_unique<plat::Window>();
  http_ = std::make_unique<zoz::ZozHTTP>();
  http_->Agent = std::string(names::kMakerName);
  // The client's handlers and limits are set once here, for every request.
  bindEvents();
  if (load) Load();
}

dynDNSInfoList::~dynDNSInfoList() {
  Save(kNoTakeBack);  // the engine's stop
  http_.reset();  // abandons a running request: none of its events follows
  window_.reset();
}

// Now, when set, replaces the clock for LastUpdate, the due check and the history's time text.
double dynDNSInfoList::now() const { return Now ? Now() : DateTimeNow(); }

// ---- configuration -----------------------------------------------------------------------------

bool dynDNSInfoList::Load() {
  ServerIni ini(names::kDefaultName, false);
  // Without an ini file, nothing changes and false is returned.
  if (!ini) return false;
  // Both start at the stored address, so the first UpdateAll sees a change only if the new address
  // differs from it.
  wan_ = previousWan_ = ini->ReadString(kSection, "LastWANIP", "");
  httpPort_ = ini->ReadString(kSection, "HTTPPort", kDefaultHTTPPort);
  if (!validPort(httpPort_)) httpPort_ = std::string(kDefaultHTTPPort);
  Endpoints.FirstKindUpdateHost = ini->ReadString(kSection, names::kFirstKindUpdateHost, Endpoints.FirstKindUpdateHost);
  Endpoints.FirstKindWebAddress = ini->ReadString(kSection, names::kFirstKindWebAddress, Endpoints.FirstKindWebAddress);
  Endpoints.FirstKindShortName = ini->ReadString(kSection, names::kFirstKindShortName, Endpoints.FirstKindShortName);
  Endpoints.FirstKindSystemName =
      ini->ReadString(kSection, names::kFirstKindSystemName, Endpoints.FirstKindSystemName);
  Endpoints.SecondKindUpdateHost =
      ini->ReadString(kSection, names::kSecondKindUpdateHost, Endpoints.SecondKindUpdateHost);
  // The stored count is clamped to 0..kMaxDomains before any entry is read.
  int32_t count = std::clamp(ini->ReadInteger(kSection, "DomainCount", 0), 0, kMaxDomains);
  entries_.clear();
  for (int32_t i = 0; i < count; ++i) {
    auto n = static_cast<size_t>(i);
    dynDNSInfo e;
    e.DomainName = ini->ReadString(kSection, key("Domain Name", n), "");
    if (Find(e.DomainName)) continue;  // listed twice: the first one counts
    e.UserName = ini->ReadString(kSection, key("User Name", n), "");
    e.Password = InvertPasswordText(ini->ReadString(kSection, key("Password", n), ""));
    // A non-numeric type reads as kind 0.
    e.ServiceType = StrToIntDef(ini->ReadString(kSection, key("Type", n), "0"), 0);
    // Only the exact text "1" turns auto-detection on.
    e.AutoDetectIP = ini->ReadString(kSection, key("Auto Detect IP", n), "0") == "1";
    e.ManualIP = ini->ReadString(kSection, key("Manual IP", n), "0.0.0.0");
    e.LastUpdate = ini->ReadDateTime(kSection, key("Last Update", n));
    entries_.push_back(std::move(e));
  }
  // This is the count read, duplicates included, so Save also clears the keys of entries skipped
  // here.
  storedCount_ = static_cast<size_t>(count);
  return true;
}

bool dynDNSInfoList::Save(StoreJournal* journal) {
  ServerIni ini(names::kDefaultName, false);
  if (!ini) return false;
  // The count now in the file, which may differ from storedCount_.
  int32_t before = std::clamp(ini->ReadInteger(kSection, "DomainCount", 0), 0, kMaxDomains);
  ini->WriteInteger(kSection, "DomainCount", static_cast<int64_t>(entries_.size()));
  ini->WriteString(kSection, "HTTPPort", httpPort_);
  ini->WriteString(kSection, "LastWANIP", wan_);
  for (size_t i = 0; i < entries_.size(); ++i) {
    const dynDNSInfo& e = entries_[i];
    ini->WriteString(kSection, key("Domain Name", i), e.DomainName);
    ini->WriteString(kSection, key("User Name", i), e.UserName);
    ini->WriteString(kSection, key("Password", i), InvertPasswordText(e.Password));
    ini->WriteString(kSection, key("Type", i), std::to_string(e.ServiceType));
    ini->WriteString(kSection, key("Auto Detect IP", i), e.AutoDetectIP ? "1" : "0");
    ini->WriteString(kSection, key("Manual IP", i), e.ManualIP);
    ini->WriteFloat(kSection, key("Last Update", i), e.LastUpdate);
  }
  // Keys of removed entries would keep their (inverted) passwords in the file.
  size_t stale = std::max(storedCount_, static_cast<size_t>(before));
  // Example: with 5 entries stored and 3 kept, the seven keys of entries 3 and 4 are deleted.
  for (size_t i = entries_.size(); i < stale; ++i)
    for (std::string_view k : {"Domain Name", "User Name", "Password", "Type", "Auto Detect IP", "Manual IP",
                               "Last Update"})
      ini->DeleteKey(kSection, key(k, i));
  bool ok = ini->UpdateFile(journal);
  // storedCount_ moves only after a successful write, so after a failed Save the old keys are
  // cleared again next time.
  if (ok) storedCount_ = entries_.size();
  return ok;
}

// ---- updates -----------------------------------------------------------------------------------------

void dynDNSInfoList::UpdateAll(const std::string& newWanAddress, bool reportNoChange) {
  wan_ = newWanAddress;
  // Addresses compare without regard to ASCII case.
  bool changed = !SameText(wan_, previousWan_);
  double t = now();
  for (size_t i = 0; i < entries_.size(); ++i) {
    dynDNSInfo& e = entries_[i];
    switch (ChooseUpdate(e, t, changed, reportNoChange)) {
      case dynDNSUpdateChoice::Detected:
        UpdateWithDetectedAddress(e);
        break;
      case dynDNSUpdateChoice::Manual:
        UpdateWithManualAddress(e);
        break;
      case dynDNSUpdateChoice::ReportNoChange:
        AddStatusLine(e, ">No change in DNS status");
        break;
      case dynDNSUpdateChoice::None:
        break;
    }
  }
  // This is updated only after the loop, because each detected update's first line compares
  // against the previous address.
  previousWan_ = wan_;
}

void dynDNSInfoList::UpdateWithDetectedAddress(dynDNSInfo& entry) {
  beginUpdate(entry, wan_, AddressLine(previousWan_, wan_));
}

void dynDNSInfoList::UpdateWithManualAddress(dynDNSInfo& entry) {
  // A manual update never reports a change; an empty ManualIP, as AddDomain leaves it, gives "not
  // known yet".
  beginUpdate(entry, entry.ManualIP, AddressLine("", entry.ManualIP));
}

void dynDNSInfoList::beginUpdate(dynDNSInfo& entry, const std::string& address, std::string firstLine) {
  AddStatusLine(entry, firstLine);
  AddStatusLine(entry, ">Updating " + Endpoints.FirstKindShortName + " (" + DateTimeText(now()) + ")");
  // With a missing name, password or domain, only the two header lines are written; no request is
  // sent and no flag changes.
  if (entry.UserName.empty() || entry.Password.empty() || entry.DomainName.empty()) return;
  // Nothing can be sent without a provider to send it to: the history says why, instead
  // of announcing a connection that never comes.
  if (std::string why = NoRequestReason(entry, Endpoints); !why.empty()) return AddStatusLine(entry, why);
  // The NAT wording depends only on the address's prefix; the request goes out either way.
  AddStatusLine(entry, IsPublicAddressByPrefix(address) ? ">Connecting to server..."
                                                        : ">Seems that you are behind a NAT device, connecting to server...");
  enqueue(entry, address);
}

void dynDNSInfoList::enqueue(const dynDNSInfo& entry, const std::string& address) {
  // Jobs are matched by domain name, so each domain waits at most once.
  for (Job& j : queue_)
    if (j.domain == entry.DomainName) {
      j.address = address;  // the newer address replaces the waiting one
      return;
    }
  queue_.push_back(Job{entry.DomainName, address});
  pump();
}

// Busy while a job is active, while any job waits, or while the client still has a request
// started.
bool dynDNSInfoList::Busy() const { return !active_.empty() || !queue_.empty() || http_->Started(); }

void dynDNSInfoList::schedulePump() {
  // At most one pump is posted at a time; if posting fails, the flag drops so a later call may
  // post again.
  if (pumpPosted_) return;
  pumpPosted_ = true;
  if (!plat::PostCall(window_->id(), [this] {
        pumpPosted_ = false;
        pump();
      }))
    pumpPosted_ = false;
}

void dynDNSInfoList::pump() {
  // The client refuses a new request while it is inside an event of the previous one;
  // the next job then starts from the loop.
  if (!active_.empty() || http_->Started()) return;
  while (!queue_.empty()) {
    Job job = std::move(queue_.front());
    queue_.pop_front();
    // The entry is looked up by name now, as it may have changed or gone while the job waited.
    dynDNSInfo* e = Find(job.domain);
    if (!e) continue;  // removed while it waited
    std::string url = BuildUpdateURL(*e, job.address, Endpoints, httpPort_);
    // An empty URL (unknown kind or no update host) is dropped; beginUpdate has already written
    // the reason.
    if (url.empty()) continue;
    // active_ is set before Read so that the events of this request find their entry.
    active_ = job.domain;
    ending_ = false;
    http_->Agent = std::string(names::kMakerName) + " Brisvel Server on " + SystemVersionName();
    http_->URL = url;
    // Read returning true means the request started and its events will follow. Otherwise the job
    // goes back to the front and pump runs again from the loop.
    if (http_->Read(false)) return;
    active_.clear();
    queue_.push_front(std::move(job));
    schedulePump();
    return;
  }
}

// Null when no request runs or when its entry was removed.
dynDNSInfo* dynDNSInfoList::activeEntry() { return active_.empty() ? nullptr : Find(active_); }

void dynDNSInfoList::requestEnded() {
  // Several end events can come from one request; only the first one posts the clean-up.
  if (ending_) return;
  ending_ = true;
  // OnAnyError follows some events within the same completion: the entry stays active
  // until the loop comes back.
  plat::PostCall(window_->id(), [this] {
    active_.clear();
    ending_ = false;
    pump();
  });
}

void dynDNSInfoList::apply(const dynDNSAnswer& answer) {
  // Answers belong to the active entry; there is none when it was removed.
  dynDNSInfo* e = activeEntry();
  if (!e) return;
  for (const std::string& line : answer.Lines) AddStatusLine(*e, line);
  switch (answer.Outcome) {
    // Success stamps LastUpdate and clears both flags. Failure marks a retry at the next check.
    // Refused also sets RefusedByProvider, which keeps ChooseUpdate from treating the entry as
    // due. None only adds the lines.
    case dynDNSOutcome::Success:
      e->LastUpdate = now();
      e->LastRequestFailed = false;
      e->RefusedByProvider = false;
      break;
    case dynDNSOutcome::Failure:
      e->LastRequestFailed = true;
      break;
    case dynDNSOutcome::Refused:
      e->LastRequestFailed = true;
      e->RefusedByProvider = true;
      break;
    case dynDNSOutcome::None:
      break;
  }
}

void dynDNSInfoList::bindEvents() {
  // Each request gets 10 s to connect, 5 s to receive and 30 s in all.
  http_->Timeouts.ConnectTimeout = kConnectMs;
  http_->Timeouts.ReceiveTimeout = kReceiveMs;
  http_->Timeouts.TotalTimeout = kTotalMs;
  http_->MemoryBodyCap = kAnswerCap;
  // A service that moved to https is followed there.
  http_->InternetOptions |= zoz::ioNoCookies | zoz::ioIgnoreRedirectToHTTPS;
  http_->OnHeaderInfo = [this](const zoz::ZozHTTPHeaderInfo& info, bool&) {
    // Header text holding "200" anywhere passes; otherwise the headers are logged and the entry is
    // marked failed.
    if (info.RawHeadersCRLF.find("200") != std::string::npos) return;
    if (dynDNSInfo* e = activeEntry()) {
      AddStatusLine(*e, ">An error occured.");
      AddStatusLine(*e, "!Server returned:\r\n" + info.RawHeadersCRLF);
      e->LastRequestFailed = true;
    }
  };
  http_->OnDone = [this](const std::string&, int64_t, const std::string* stream) {
    // A missing body reads as empty: the first kind then gives no lines and Outcome None, and the
    // second kind gives "Update Error.".
    std::string body = stream ? *stream : std::string();
    if (dynDNSInfo* e = activeEntry())
      apply(e->ServiceType == kFirstServiceKind ? FirstKindAnswer(body) : SecondKindAnswer(SecondKindCode(body)));
    // A finished request over port 80 moves httpPort_ back to the default for the next request.
    if (httpPort_ == kFallbackHTTPPort) httpPort_ = std::string(kDefaultHTTPPort);
    requestEnded();
  };
  http_->OnHTTPError = [this](int, const std::string* stream) {
    // Error bodies are matched for "badauth" and "abuse" whatever the kind.
    apply(HTTPErrorAnswer(stream ? *stream : std::string()));
    requestEnded();
  };
  // A request that ran out of time (connect, receive or in all) reports so; one that
  // found no host the unreachable text. Both switch the second kind's port.
  http_->OnHostUnreachable = [this] {
    if (dynDNSInfo* e = activeEntry())
      AddStatusLine(*e, http_->TimedOut() ? TimedOutText() : UnreachableText());
    // After an unreachable host or a timeout, the next request tries the other port, which the
    // second kind builds its URL with.
    httpPort_ = NextHTTPPort(httpPort_);
    requestEnded();
  };
  http_->OnAnyError = [this] {
    // This event has no text of its own; only the retry flag is set.
    if (dynDNSInfo* e = activeEntry()) e->LastRequestFailed = true;
    requestEnded();
  };
  // An answer that stopped coming in time; other outcomes without a text of their own
  // still end the request.
  http_->OnConnLost = [this](const std::string&, int64_t, int64_t, const std::string*) {
    // Only a timed-out loss writes a line and switches the port.
    if (http_->TimedOut()) {
      if (dynDNSInfo* e = activeEntry()) AddStatusLine(*e, TimedOutText());
      httpPort_ = NextHTTPPort(httpPort_);
    }
    requestEnded();
  };
  // These end the request without touching the entry.
  http_->OnDoneInterrupted = [this] { requestEnded(); };
  http_->OnAborted = [this] { requestEnded(); };
}

std::string dynDNSInfoList::UnreachableText() const {
  return ">Host " + Endpoints.WebAddress() +
         " is unreachable. Please check your Internet connection and try again later.";
}

std::string dynDNSInfoList::TimedOutText() const {
  return ">Cannot reach host " + Endpoints.WebAddress() + " Connection timed out.";
}

void dynDNSInfoList::AddStatusLine(dynDNSInfo& entry, std::string_view text) {
  // The oldest line goes when more than kMaxStatusLines are held, so the history keeps at most
  // kMaxStatusLines + 1 lines.
  if (entry.StatusLines.size() > kMaxStatusLines) entry.StatusLines.erase(entry.StatusLines.begin());
  // Each line gets a stamp after the entry's last one, and GetNewStatusLines reads from those
  // stamps.
  entry.LastStamp = NextStamp(entry.LastStamp);
  entry.StatusLines.push_back(StampedLine(entry.LastStamp, text));
  // Listeners get the plain text, without the stamp.
  if (OnStatusLine) OnStatusLine(entry.DomainName, std::string(text));
}

// ---- administration ----------------------------------------------------------------------------

dynDNSInfo* dynDNSInfoList::Find(std::string_view domainName) {
  // Exact comparison, so names that differ only in case are different entries.
  for (dynDNSInfo& e : entries_)
    if (e.DomainName == domainName) return &e;
  return nullptr;
}

std::vector<std::string> dynDNSInfoList::GetDomainNames() const {
  std::vector<std::string> names;
  names.reserve(entries_.size());
  for (const dynDNSInfo& e : entries_) names.push_back(e.DomainName);
  return names;
}

bool dynDNSInfoList::AddDomain(const std::string& domainName) {
  // Refuses an invalid name, a name already listed, and a full list.
  if (!IsValidDynDNSHost(domainName) || Find(domainName) || entries_.size() >= static_cast<size_t>(kMaxDomains))
    return false;
  dynDNSInfo e;
  e.DomainName = domainName;
  e.ManualIP.clear();
  entries_.push_back(std::move(e));
  return true;
}

bool dynDNSInfoList::RemoveDomain(std::string_view domainName) {
  auto it = std::find_if(entries_.begin(), entries_.end(),
                         [&](const dynDNSInfo& e) { return e.DomainName == domainName; });
  if (it == entries_.end()) return false;
  entries_.erase(it);  // a waiting job finds no entry and is skipped; a running one reports to none
  return true;
}

std::string dynDNSInfoList::GetUserName(std::string_view n) {
  dynDNSInfo* e = Find(n);
  return e ? e->UserName : std::string();
}
std::string dynDNSInfoList::GetPassword(std::string_view n) {
  dynDNSInfo* e = Find(n);
  return e ? e->Password : std::string();
}
std::string dynDNSInfoList::GetServiceType(std::string_view n) {
  dynDNSInfo* e = Find(n);
  // An unknown name reads as kind "0".
  return e ? std::to_string(e->ServiceType) : std::string("0");
}
bool dynDNSInfoList::GetAutoDetectIP(std::string_view n) {
  dynDNSInfo* e = Find(n);
  return e && e->AutoDetectIP;
}
std::string dynDNSInfoList::GetManualIP(std::string_view n) {
  dynDNSInfo* e = Find(n);
  return e ? e->ManualIP : std::string();
}

bool dynDNSInfoList::SetParameters(std::string_view domainName, const std::string& userName,
                                   const std::string& manualIP, bool autoDetect, std::string_view typeText,
                                   const std::string& password) {
  dynDNSInfo* e = Find(domainName);
  if (!e) return false;
  // Nothing is stored unless every value passes; the manual address may be empty or a dotted quad.
  if (!IsValidDynDNSText(userName) || !IsValidDynDNSText(password) || !IsStorablePassword(password) ||
      !(manualIP.empty() || IsDottedQuad(manualIP)))
    return false;
  int32_t type = StrToIntDef(typeText, 0);
  // Only a real change clears the refusal and starts an update at once; saving the same values
  // sends nothing.
  bool changed = e->UserName != userName || e->Password != password || e->ManualIP != manualIP ||
                 e->ServiceType != type || e->AutoDetectIP != autoDetect;
  e->UserName = userName;
  e->Password = password;
  e->ManualIP = manualIP;
  e->ServiceType = type;
  e->AutoDetectIP = autoDetect;
  if (changed) {
    e->RefusedByProvider = false;
    if (autoDetect)
      UpdateWithDetectedAddress(*e);
    else
      UpdateWithManualAddress(*e);
  }
  return true;
}

std::vector<std::string> dynDNSInfoList::GetNewStatusLines(std::string_view domainName) {
  std::vector<std::string> texts;
  dynDNSInfo* e = Find(domainName);
  if (!e || e->StatusLines.empty()) return texts;
  int i = FirstLineAfterStamp(e->StatusLines, 0, 0, e->LastReadStamp);
  // A negative result means no line is newer than the read mark.
  if (i < 0) return texts;
  for (size_t k = static_cast<size_t>(i); k < e->StatusLines.size(); ++k)
    texts.emplace_back(TextOfStampedLine(e->StatusLines[k]));
  // The mark is the newest line handed out, so a line added within the same stamp unit
  // as the read is not lost.
  e->LastReadStamp = StampOfLine(e->StatusLines.back());
  return texts;
}

void dynDNSInfoList::ResetStatusRead(std::string_view domainName) {
  // The next GetNewStatusLines then reads from stamp 0 again.
  if (dynDNSInfo* e = Find(domainName)) e->LastReadStamp = 0;
}

}  // namespace bv::shell
