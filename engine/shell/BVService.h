// BVService: the engine's service entry. It creates, starts, stops and frees the
// top-level objects in a fixed order:
//
//   start: message catalogue (creates IniFileLock) -> ratio choices -> serverContainer
//          -> AdminServer, started at once -> [readiness] -> serverContainer::StartAll
//   stop:  serverContainer::StopAll -> AdminServer freed (saves administrators and
//          [AdminServer]) -> container freed -> ratio choices -> catalogue
//
// When the endpoint cannot listen, one error line says so ("Unable to start Remote Admin
// Server on port N: <why>"), no server is started, nothing is saved, and Run returns 1.
// Its lines (this one, listening, stopped) go through the engine's log (plat::ServiceLog:
// standard error, with each line's level under the journal, else the system log too).
//
// The engine runs in the foreground on the calling thread's event loop; SIGTERM and
// SIGINT run the orderly stop. Under systemd (Type=notify) readiness is reported once the
// endpoint listens. SIGHUP reopens the log files. Install() writes and enables the
// unit "BVService", with the service user's sysusers line and the logs' rotation.
//
// Thread: the service thread (the one calling Run) owns every object made here.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/shell/SharedNames.h"

namespace bv::admin {
class AdminServer;
}

namespace bv::shell {

class serverContainer;

inline constexpr std::string_view kServiceName = "BVService";
// The system user the installed service runs as (created by systemd-sysusers from the
// file --install writes); its configuration folder is kInstalledConfigFolder (ServerIni.h).
inline constexpr std::string_view kServiceUser = "brisvel";
inline constexpr std::string_view kServiceDescription =
    "Serves files using FTP and HTTP protocols with remote administration, authentication, "
    "quotas and speed limits.";

class BVService {
 public:
  BVService();
  ~BVService();

  // Start, serve until SIGTERM/SIGINT (or Quit), stop. Returns the process exit code.
  int Run();
  bool ServiceStart();
  // Stops the servers and saves; false (and said on the log) when a save failed, so the
  // process ends with a non-zero status.
  bool ServiceShutdown();
  // Ends Run's loop from the service thread (tests, the signal watcher).
  void Quit();

  admin::AdminServer* Admin() const { return admin_.get(); }
  serverContainer* Container() const { return container_.get(); }

  // The unit file text for the program at programPath serving configDir (from
  // dist/BVService.service.in): runs as kServiceUser (binding ports below 1024 through
  // CAP_NET_BIND_SERVICE alone) with the usual systemd sandboxing; a configuration
  // folder under /var/lib is its StateDirectory.
  static std::string UnitText(const std::string& programPath, const std::string& configDir);
  // The systemd-sysusers line that creates kServiceUser.
  static std::string SysusersText(const std::string& configDir);
  // The logrotate snippet for configDir/logs/*.log (the engine reopens on SIGHUP).
  static std::string LogrotateText(const std::string& configDir);
  // Writes unitDir/BVService.service and enables it (the multi-user.target.wants link),
  // sysusersDir/brisvel.conf and logrotateDir/brisvel. Refuses a program that runs from
  // its build tree (the unit must name the installed program: cmake --install). Returns
  // 0 on success; prints the reason and returns 1 otherwise.
  static int Install(const std::string& programPath, const std::string& configDir, const std::string& unitDir,
                     const std::string& sysusersDir, const std::string& logrotateDir);

 private:
  std::unique_ptr<std::vector<std::string>> ratioChoices_;
  std::unique_ptr<serverContainer> container_;
  std::unique_ptr<admin::AdminServer> admin_;
  bool started_ = false;
};

}  // namespace bv::shell
