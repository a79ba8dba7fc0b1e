// IPGetter: the engine's public-address detection (LAN and WAN address, the address
// status text) and the series of HTTP requests that ask web services for the public
// address when no local interface has one.
//
// API summary
//   IPGetterFields f{&list, &listTime, &wan, &lan, &reportNext};  // the container's fields
//   IPGetter getter(f);          the constructor creates the getter and runs LoadSettings
//   getter.RedirectorURL         where the URL list comes from ("" = the list is static:
//                                its entries are tried in turn and never removed)
//   getter.LoadSettings()        reads [ServerData] "IPGetterRedirectorURL" of the main file
//   getter.DetectAddresses()     one detection; may start a request series
//   getter.IsGetterBusy()        a request of the series is running or about to start
//   getter.StatusText()          "Real IP : ...", "LAN IP: ..., WAN IP: ..."
//   hooks: OnStatusText(text), UpdateDynDNS(wan, reportNoChange), AnnounceAddress(wan, lan)
//   Now / Random                 injectable clock (local day count) and 0..32767 generator
//   ReadStreamLine(pos, body, line), ResponseText(body), IsDottedQuad(text),
//   IsGetterURL(line), MinutesBetween(a, b): the pure pieces
//
// The server container owns one, bound to its fields, and runs DetectAddresses at start
// and at every 300th second of its tick (serverContainer.h).
//
// Requests never block: the getter is asynchronous and its outcome arrives later as an
// event on the owner thread; the next request of a series starts from the loop after the
// event returned. While a series runs, DetectAddresses starts no second one.
//
// Thread: the service thread constructs, calls and frees it, and runs its event loop.
// The bound fields belong to the caller and must outlive the object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace plat {
class Window;
}
namespace zoz {
class ZozHTTP;
}

namespace bv::shell {

// The container's fields that detection reads and writes.
struct IPGetterFields {
  std::vector<std::string>* URLList = nullptr;  // IPGetterURLList
  double* URLTime = nullptr;                    // IPGetterURLTime (local day count)
  std::string* WANAddress = nullptr;
  std::string* LANAddress = nullptr;
  bool* ReportNextDNSResult = nullptr;
};

inline constexpr std::string_view kIPGetterRedirectorKey = "IPGetterRedirectorURL";
inline constexpr std::string_view kIPGetterRedirectorPath = "/REVodovazazir3/";
inline constexpr size_t kMaxGetterLine = 1023;   // longer URL lines are skipped
inline constexpr size_t kMaxGetterURLs = 64;     // entries kept from one list answer
inline constexpr uint64_t kGetterBodyCap = 64 * 1024;

// Reads one line from pos: bytes up to the first LF (or the end), without one CR just
// before the LF; pos moves past the LF. False when pos is at or past the end.
bool ReadStreamLine(size_t& pos, std::string_view stream, std::string& line);
std::string ResponseText(const std::string* stream);
// Four decimal numbers 0..255 separated by dots, nothing else.
bool IsDottedQuad(std::string_view text);
// An http:// or https:// URL of at most kMaxGetterLine bytes without blanks or controls.
bool IsGetterURL(std::string_view line);
// Whole minutes between two day counts (absolute).
int64_t MinutesBetween(double a, double b);

class IPGetter {
 public:
  explicit IPGetter(IPGetterFields fields);
  ~IPGetter();
  IPGetter(const IPGetter&) = delete;
  IPGetter& operator=(const IPGetter&) = delete;

  // ---- settings ----
  std::string RedirectorURL;                  // full URL of the list endpoint, or ""
  std::function<double()> Now;                // local day count; default DateTimeNow
  std::function<int()> Random;                // 0..32767; default a fixed-seed generator
  void LoadSettings();

  // ---- hooks (empty ones do nothing) ----
  std::function<void(const std::string& text)> OnStatusText;
  std::function<void(const std::string& wan, bool reportNoChange)> UpdateDynDNS;
  // After every answered address request: the FTP servers that announce the WAN address
  // in passive mode get both texts (WM_FTPSERVER_SET_PASV_ADDRESS).
  std::function<void(const std::string& wan, const std::string& lan)> AnnounceAddress;

  // ---- operations ----
  void DetectAddresses();
  bool IsGetterBusy() const;
  void RequestWanAddress();
  const std::string& StatusText() const { return status_; }
  int StartIndex() const { return start_; }
  zoz::ZozHTTP& Getter() { return *http_; }

 private:
  enum class Stage { Idle, List, Address };
  void CreateAddressGetter();
  void OnGetterURLList(const std::string* stream);
  void OnWanAddress(const std::string* stream);
  void TryNextGetterURL();
  void OnGetterHTTPError() { TryNextGetterURL(); }
  void requestEntry(size_t index);
  void startLater(std::string url, Stage stage);
  void startNow();
  void endSeries();  // "unable to determine"
  void setStatus(std::string text);
  std::string recomputeLan() const;
  double now() const;

  IPGetterFields f_;
  std::unique_ptr<zoz::ZozHTTP> http_;
  std::unique_ptr<plat::Window> window_;  // runs the deferred starts
  std::string status_;
  std::string nextURL_;
  Stage stage_ = Stage::Idle;
  Stage nextStage_ = Stage::Idle;
  bool pendingStart_ = false;
  bool staticList_ = false;  // no redirector: entries are tried in turn, never removed
  size_t index_ = 0;         // entry of the running address request
  size_t tried_ = 0;         // static list: entries tried in this series
  int start_ = 0;
  uint32_t randState_ = 1;
};

}  // namespace bv::shell
