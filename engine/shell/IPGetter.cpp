/*
 * Finds the machine's LAN and WAN addresses and, when no local interface has a public one, asks
 * web services for it over HTTP. DetectAddresses starts a series of requests. RequestWanAddress
 * either picks an entry from the bound URL list or first fetches that list from the redirector.
 * Each request is posted through the window and started later by startNow, and its answer comes
 * back through the getter's events. Those events go to OnGetterURLList or OnWanAddress depending
 * on stage_, and every failure goes to TryNextGetterURL. A series ends either with an accepted
 * dotted quad, which feeds the status, dynamic DNS and announce hooks, or with endSeries.
 */
#include "engine/shell/IPGetter.h"

#include <cmath>

#include "engine/shell/AddressHelpers.h"
#include "engine/shell/ServerIni.h"
#include "engine/shell/SharedNames.h"
#include "engine/shell/Stamps.h"
#include "engine/shell/TextHelpers.h"
#include "platform/EventLoop.h"
#include "platform/PlainMath.h"
#include "platform/Window.h"
#include "upgrade/ZozHTTP.h"

namespace bv::shell {
namespace {

constexpr uint32_t kGetterConnectMs = 10000;
constexpr uint32_t kGetterReceiveMs = 5000;
constexpr uint32_t kGetterTotalMs = 30000;  // a service trickling its answer is given up
constexpr int64_t kListLifetimeMinutes = 6;  // a list older than this is fetched again

}  // namespace

// ---- pure pieces --------------------------------------------------------------------------------

bool ReadStreamLine(size_t& pos, std::string_view stream, std::string& line) {
  // Example: "a\r\nb" from pos 0 gives "a" and moves pos to 3, then gives "b" and moves pos to 4,
  // then returns false. A CR is dropped only when an LF follows it.
  if (pos >= stream.size()) return false;
  size_t lf = stream.find('\n', pos);
  size_t end = lf == std::string_view::npos ? stream.size() : lf;
  size_t len = end - pos;
  if (lf != std::string_view::npos && len > 0 && stream[end - 1] == '\r') --len;
  line.assign(stream.substr(pos, len));
  pos = lf == std::string_view::npos ? stream.size() : lf + 1;
  return true;
}

std::string ResponseText(const std::string* stream) { return stream ? *stream : std::string(); }

bool IsDottedQuad(std::string_view text) {
  int parts = 0;
  size_t i = 0;
  while (true) {
    size_t digits = 0;
    int value = 0;
    // The digits < 4 cap stops the scan at a fourth digit, so "1234" is rejected below without
    // overflowing value. Leading zeros are accepted: "010" reads as 10.
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 4) {
      value = value * 10 + (text[i] - '0');
      ++i;
      ++digits;
    }
    if (digits == 0 || digits > 3 || value > 255) return false;
    ++parts;
    // The fourth number must end the text: "1.2.3.4." fails here because one byte remains.
    if (parts == 4) return i == text.size();
    if (i >= text.size() || text[i] != '.') return false;
    ++i;
  }
}

bool IsGetterURL(std::string_view line) {
  if (line.empty() || line.size() > kMaxGetterLine) return false;
  auto startsWith = [&](std::string_view p) {
    if (line.size() <= p.size()) return false;
    for (size_t i = 0; i < p.size(); ++i) {
      char c = line[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != p[i]) return false;
    }
    return true;
  };
  if (!startsWith("http://") && !startsWith("https://")) return false;
  for (unsigned char c : line)
    if (c <= 32 || c == 127) return false;
  return true;
}

int64_t MinutesBetween(double a, double b) {
  // Day counts become milliseconds. Example: a gap of 0.005 days is 432000 ms, which gives 7 whole
  // minutes.
  double ms = std::fabs(a - b) * 86400000.0;
  // A gap that is not finite or is huge counts as very old, so the list is fetched again.
  if (!std::isfinite(ms) || ms > 9.0e15) return INT64_MAX / 2;
  return plat::RoundToInt64(ms) / 60000;
}

// ---- IPGetter ---------------------------------------------------------------------------------------

IPGetter::IPGetter(IPGetterFields fields) : f_(fields) {
  // The window must exist before any request is posted, because startLater posts its deferred
  // start through it.
  window_ = std::make_unique<plat::Window>();
  CreateAddressGetter();
  LoadSettings();
}

IPGetter::~IPGetter() {
  http_.reset();  // abandons a running request: none of its events follows
  window_.reset();
}

void IPGetter::CreateAddressGetter() {
  http_ = std::make_unique<zoz::ZozHTTP>();
  http_->Agent = std::string(names::kMakerName);
  http_->Timeouts.ConnectTimeout = kGetterConnectMs;
  http_->Timeouts.ReceiveTimeout = kGetterReceiveMs;
  http_->Timeouts.TotalTimeout = kGetterTotalMs;
  http_->Proxy.AccessType = zoz::ZozHTTPAccessType::atPreconfig;
  http_->MemoryBodyCap = kGetterBodyCap;
  // A service that moved to https is followed there.
  http_->InternetOptions |= zoz::ioNoCookies | zoz::ioIgnoreRedirectToHTTPS;
  http_->OnHostUnreachable = [this] { TryNextGetterURL(); };
  http_->OnHTTPError = [this](int, const std::string*) { OnGetterHTTPError(); };
  // One completion event serves both kinds of request; stage_ tells which answer it is.
  http_->OnDone = [this](const std::string&, int64_t, const std::string* stream) {
    if (stage_ == Stage::List)
      OnGetterURLList(stream);
    else if (stage_ == Stage::Address)
      OnWanAddress(stream);
  };
  // Other outcomes (a broken transfer, an abort) end the series with the text unchanged.
}

void IPGetter::LoadSettings() {
  ServerIni ini(names::kDefaultName, false);
  if (!ini) return;
  RedirectorURL = ini->ReadString(names::kServerData, kIPGetterRedirectorKey, "");
  // An invalid configured URL is dropped, which makes the list static. If the ini cannot be
  // opened, the previous RedirectorURL stays.
  if (!IsGetterURL(RedirectorURL)) RedirectorURL.clear();
}

double IPGetter::now() const { return Now ? Now() : DateTimeNow(); }

void IPGetter::setStatus(std::string text) {
  status_ = std::move(text);
  if (OnStatusText) OnStatusText(status_);
}

std::string IPGetter::recomputeLan() const {
  std::string lan = "0.0.0.0";
  GetPublicLocalAddress(lan);
  return lan;
}

// pendingStart_ covers the gap between posting a start and the getter running it.
bool IPGetter::IsGetterBusy() const { return pendingStart_ || http_->Started(); }

void IPGetter::DetectAddresses() {
  std::string address = "0.0.0.0";
  GetPublicLocalAddress(address);
  *f_.WANAddress = address;
  // Link-local addresses pass the prefix test but are nobody's public address.
  if (IsPublicAddress(address)) {
    // A public local address needs no web service; the LAN text is emptied and no series starts.
    f_.LANAddress->clear();
    setStatus("Real IP : " + address);
    return;
  }
  // The WAN field already holds the local address; a finished series overwrites it.
  if (!IsGetterBusy()) RequestWanAddress();
}

void IPGetter::RequestWanAddress() {
  if (Random) {
    start_ = Random() & 0x7FFF;
  } else {
    // A fixed-seed linear step keeps bits 16 to 30, so start_ is always 0..32767 like an injected
    // Random.
    randState_ = randState_ * 214013u + 2531011u;
    start_ = static_cast<int>((randState_ >> 16) & 0x7FFF);
  }
  tried_ = 0;
  staticList_ = RedirectorURL.empty();
  auto& list = *f_.URLList;
  // A static list, or one fetched at most 6 minutes ago, is used as it is. An empty one ends the
  // series at once with "unable to determine".
  if (staticList_ || MinutesBetween(now(), *f_.URLTime) <= kListLifetimeMinutes) {
    if (list.empty()) {
      endSeries();
      return;
    }
    requestEntry(static_cast<size_t>(start_) % list.size());
    return;
  }
  *f_.URLTime = now();
  list.clear();
  startLater(RedirectorURL, Stage::List);
}

void IPGetter::requestEntry(size_t index) {
  index_ = index;
  startLater((*f_.URLList)[index], Stage::Address);
}

void IPGetter::startLater(std::string url, Stage stage) {
  nextURL_ = std::move(url);
  nextStage_ = stage;
  // Setting the flag first makes IsGetterBusy true right away. If the post fails, the flag is
  // cleared and no request starts.
  pendingStart_ = true;
  // The getter refuses a new request while it is inside the event of the previous one.
  if (!plat::PostCall(window_->id(), [this] { startNow(); })) pendingStart_ = false;
}

void IPGetter::startNow() {
  // The posted stage becomes current only now, so OnDone dispatches by the request that is
  // actually running.
  pendingStart_ = false;
  stage_ = nextStage_;
  // Only web addresses are asked: a configured "file:" or other URL counts as failed.
  if (!IsGetterURL(nextURL_)) {
    TryNextGetterURL();
    return;
  }
  http_->URL = nextURL_;
  // If the read does not start, the series stops silently and the status is left unchanged.
  if (!http_->Read(false)) stage_ = Stage::Idle;
}

void IPGetter::OnGetterURLList(const std::string* stream) {
  stage_ = Stage::Idle;
  std::string body = ResponseText(stream);
  auto& list = *f_.URLList;
  size_t pos = 0;
  std::string line;
  while (ReadStreamLine(pos, body, line)) {
    // An empty line ends the list, so nothing after it is read.
    if (line.empty()) break;
    // A '<' line means markup instead of a list. With stage List, TryNextGetterURL ends the
    // series.
    if (line[0] == '<') {
      stage_ = Stage::List;
      TryNextGetterURL();
      return;
    }
    // Invalid lines are skipped, and entries beyond kMaxGetterURLs are dropped, but reading goes
    // on.
    if (!IsGetterURL(line) || list.size() >= kMaxGetterURLs) continue;
    list.push_back(line);
  }
  if (list.empty()) {
    endSeries();
    return;
  }
  requestEntry(static_cast<size_t>(start_) % list.size());
}

void IPGetter::OnWanAddress(const std::string* stream) {
  // Stage Address is restored so that a rejected answer makes TryNextGetterURL move to another
  // entry.
  stage_ = Stage::Address;
  std::string body = ResponseText(stream);
  if (body.empty() || body[0] == '<') {
    TryNextGetterURL();
    return;
  }
  // The answer becomes a passive-mode reply, a dynamic-DNS request and an ini value:
  // only a bare address (line breaks and blanks around it dropped) is taken.
  std::string address(Trim(body));
  if (!IsDottedQuad(address)) {
    TryNextGetterURL();
    return;
  }
  // From here on the answer is accepted and the series is over.
  stage_ = Stage::Idle;
  *f_.WANAddress = address;
  *f_.LANAddress = recomputeLan();
  setStatus("LAN IP: " + *f_.LANAddress + ", WAN IP: " + address);
  // The report flag is used once: it is read for this update and cleared after it.
  bool report = f_.ReportNextDNSResult && *f_.ReportNextDNSResult;
  if (UpdateDynDNS) UpdateDynDNS(address, report);
  if (f_.ReportNextDNSResult) *f_.ReportNextDNSResult = false;
  if (AnnounceAddress) AnnounceAddress(*f_.WANAddress, *f_.LANAddress);
}

void IPGetter::TryNextGetterURL() {
  auto& list = *f_.URLList;
  bool addressRequest = stage_ == Stage::Address;
  stage_ = Stage::Idle;
  if (!list.empty() && addressRequest) {
    if (staticList_) {
      // Static list: entries are tried from start_ onward. Example: with 3 entries and start_ 5,
      // the order is 2, 0, 1, and the series ends after the third failure.
      if (++tried_ < list.size()) {
        requestEntry((static_cast<size_t>(start_) + tried_) % list.size());
        return;
      }
    } else {
      // Redirector list: the failed entry is removed and start_ is taken modulo the smaller list.
      // Each failure shrinks the list, so the series always ends.
      if (index_ < list.size()) list.erase(list.begin() + static_cast<std::ptrdiff_t>(index_));
      if (!list.empty()) {
        requestEntry(static_cast<size_t>(start_) % list.size());
        return;
      }
    }
  }
  endSeries();
}

void IPGetter::endSeries() {
  // Clearing the stage makes a late event of the finished request ignored by OnDone.
  stage_ = Stage::Idle;
  *f_.LANAddress = recomputeLan();
  setStatus("LAN IP: " + *f_.LANAddress + ", WAN IP: unable to determine");
}

}  // namespace bv::shell
