// dynDNSInfoList: the host names the engine keeps registered with dynamic-DNS providers,
// their section "DynamicDNS" of the main file, the update requests and the status
// history that administrators read.
//
// API summary
//   dynDNSInfoList list;                 creates the client and loads the section
//   list.Load() / list.Save(journal)     [DynamicDNS] through OpenServerIni("Default"); the
//                                        journal keeps the write (StoreWatch.h)
//   list.UpdateAll(wan, reportNoChange)  the periodic step (27/28-day, failed, changed rules)
//   list.UpdateWithDetectedAddress(e) / UpdateWithManualAddress(e)
//   list.AddStatusLine(e, text)
//   administration: GetDomainNames, AddDomain, RemoveDomain, GetUserName, GetPassword,
//     GetServiceType, GetAutoDetectIP, GetManualIP, SetParameters, GetNewStatusLines,
//     ResetStatusRead, Find
//   list.Endpoints                       provider hosts and names (keys of the section)
//   list.Now                             injectable clock (local day count)
//   list.Busy(), ActiveEntry(), HTTPPort(), WanAddress(), PreviousWanAddress()
//
// An entry that cannot be sent (its kind has no update host configured, or the kind is
// unknown) gets a history line that says so, and no request. A request that runs out of
// time (connect 10 s, 5 s without a byte, 30 s in all) gets the time-out text.
//
// Requests never block the caller: an update adds a job bound to its entry to a FIFO
// (one job per entry; a newer one replaces a waiting one) and one request runs at a time
// through the asynchronous client. The answer's events report to the entry of the
// running job, on the owner thread; the next job starts from the loop afterwards.
//
// Thread: the service thread constructs, calls and frees it, and runs its event loop.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/shell/dynDNSInfo.h"

namespace plat {
class Window;
}
namespace zoz {
class ZozHTTP;
}

namespace bv::shell {

class StoreJournal;

class dynDNSInfoList {
 public:
  // load = false: start empty (tests); the destructor saves in both cases.
  explicit dynDNSInfoList(bool load = true);
  ~dynDNSInfoList();
  dynDNSInfoList(const dynDNSInfoList&) = delete;
  dynDNSInfoList& operator=(const dynDNSInfoList&) = delete;

  dynDNSEndpoints Endpoints;
  std::function<double()> Now;  // local day count; default DateTimeNow
  // Called after a line was added to an entry's history (optional).
  std::function<void(const std::string& domainName, const std::string& text)> OnStatusLine;

  bool Load();
  bool Save(StoreJournal* journal);

  void UpdateAll(const std::string& newWanAddress, bool reportNoChange);
  void UpdateWithDetectedAddress(dynDNSInfo& entry);
  void UpdateWithManualAddress(dynDNSInfo& entry);
  void AddStatusLine(dynDNSInfo& entry, std::string_view text);

  // ---- administration ----
  dynDNSInfo* Find(std::string_view domainName);
  std::vector<std::string> GetDomainNames() const;
  // False for an invalid or already listed name.
  bool AddDomain(const std::string& domainName);
  bool RemoveDomain(std::string_view domainName);
  std::string GetUserName(std::string_view domainName);
  std::string GetPassword(std::string_view domainName);
  std::string GetServiceType(std::string_view domainName);  // decimal; "0" when unknown
  bool GetAutoDetectIP(std::string_view domainName);
  std::string GetManualIP(std::string_view domainName);
  // False (nothing stored) for an unknown name or a value that cannot be stored or
  // sent: a user name or password with control characters or over 128 bytes, a password
  // whose stored form would break the file, a manual address that is not a dotted quad.
  bool SetParameters(std::string_view domainName, const std::string& userName, const std::string& manualIP,
                     bool autoDetect, std::string_view typeText, const std::string& password);
  // Texts of the history lines added since the last read (the administration endpoint
  // sends them as comma text); the read mark moves to the newest line returned.
  std::vector<std::string> GetNewStatusLines(std::string_view domainName);
  void ResetStatusRead(std::string_view domainName);

  // ---- state ----
  const std::vector<dynDNSInfo>& HostEntries() const { return entries_; }
  const std::string& WanAddress() const { return wan_; }
  const std::string& PreviousWanAddress() const { return previousWan_; }
  const std::string& HTTPPort() const { return httpPort_; }
  void SetHTTPPort(std::string port) { httpPort_ = std::move(port); }
  const std::string& ActiveEntry() const { return active_; }
  bool Busy() const;
  size_t QueuedUpdates() const { return queue_.size(); }
  zoz::ZozHTTP& Client() { return *http_; }

 private:
  struct Job {
    std::string domain;
    std::string address;
  };
  void bindEvents();
  void enqueue(const dynDNSInfo& entry, const std::string& address);
  void pump();
  void schedulePump();
  void requestEnded();
  dynDNSInfo* activeEntry();
  void apply(const dynDNSAnswer& answer);
  void beginUpdate(dynDNSInfo& entry, const std::string& address, std::string firstLine);
  double now() const;
  std::string UnreachableText() const;
  std::string TimedOutText() const;

  std::vector<dynDNSInfo> entries_;
  std::unique_ptr<zoz::ZozHTTP> http_;
  std::unique_ptr<plat::Window> window_;
  std::deque<Job> queue_;
  std::string active_;  // DomainName of the running request's entry, "" = none
  bool ending_ = false;  // the running request's last event has fired
  bool pumpPosted_ = false;
  std::string wan_, previousWan_;
  std::string httpPort_{kDefaultHTTPPort};
  size_t storedCount_ = 0;  // entries in the file at the last load or save
};

}  // namespace bv::shell
