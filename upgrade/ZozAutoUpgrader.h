// ZozAutoUpgrader: keeps an installed program current.
//
//   zoz::ZozAutoUpgrader up;
//   up.InfoFileURL = "https://www.example.com/app/version.txt";
//   up.VersionControl = zoz::ZozAutoUpgraderVersionControl::byNumber;
//   up.VersionNumber = "8.2.7";
//   up.UI = &dialogs;                     // boxes and dialogs (ZozAutoUpgraderUI.h)
//   up.CheckUpdate(false);                // the answer comes through the events
//
// A check fetches the information file (ZozAutoUpgraderInfoFile.h) through the HTTP
// client, compares its version (or date) with the component's own and, when it is newer
// and names at least one file, asks (mAskUpgrade) and then either opens the first
// address in the browser (method 2; only http and https addresses are opened) or
// downloads every address next to the program as <name>.uTMP, shows the wizard, and
// hands over to the upgrade program.
//
// Rules of the hand-over:
// - A file whose information file gives a SHA-256 digest is checked as soon as it is
//   downloaded; a mismatch aborts the upgrade (every .uTMP file deleted, nothing
//   replaced, nothing started) with an error box.
// - The upgrade program "Vozoraze3" is found beside the program (HelperPath), copied to
//   a private folder of its own (mkdtemp, mode 0700) and started there with an argument
//   vector: Vozoraze3 --wait-pid <our pid> --remove-self <program path> +<params><digit>.
//   It waits for this process to end, moves the .uTMP files over their targets (rename,
//   atomic within the folder), starts the program again with the restart parameter and
//   removes its copy. When the copy cannot be made or started, the upgrade is aborted
//   with a message; the program keeps running.
// - An aborted upgrade, a lost connection and an unreachable host delete the .uTMP files
//   of the program's folder, so a later upgrade never installs a broken download.
//
// Owner: the thread that constructs it (its plat loop carries the HTTP events, the
// component's timer and its posted steps); the owner frees it, never from inside one of
// its own events.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Timer.h"
#include "platform/Window.h"
#include "upgrade/ZozAutoUpgraderInfoFile.h"
#include "upgrade/ZozAutoUpgraderTexts.h"
#include "upgrade/ZozAutoUpgraderUI.h"
#include "upgrade/ZozHTTP.h"

namespace zoz {

enum class TacMiscFilesUpgradeBehavior { mfuAlwaysDownload, mfuOnlyIfSizeDifferent };
enum class ZozAutoUpgraderVersionControl { byDate, byNumber };

enum ZozAutoUpgraderShowMessage : uint32_t {
  mAskUpgrade = 1 << 0,
  mConnLost = 1 << 1,
  mHostUnreachable = 1 << 2,
  mLostFile = 1 << 3,
  mNoInfoFile = 1 << 4,
  mNoUpdateAvailable = 1 << 5,
  mPasswordRequest = 1 << 6,
};

struct ZozAutoUpgraderInfo {
  std::vector<std::string> Files;
  TacUpgradeMethod UpgradeMethod = TacUpgradeMethod::umSelfUpgrade;
  std::string UpgradeMsg;
};

struct ZozAutoUpgraderWizard {
  bool Enabled = true;
  bool HideFileLocation = false;
  std::string Pic118x218;  // picture file for the wizard's left panel; "" = built-in
  bool StayOnTop = true;
  // Moves the process-wide text base (ZozAutoUpgraderTexts.h); wlAuto picks again.
  void SetLanguage(ZozAutoUpgraderLanguage language);
  ZozAutoUpgraderLanguage Language() const { return language_; }

 private:
  ZozAutoUpgraderLanguage language_ = ZozAutoUpgraderLanguage::wlAuto;
};

inline constexpr const char* kUpgradeHelperName = "Vozoraze3";
inline constexpr const char* kTemporarySuffix = ".uTMP";

class ZozAutoUpgrader : protected ZozCustomHTTP {
 public:
  ZozAutoUpgrader();
  ~ZozAutoUpgrader() override;

  // ---- settings of the HTTP client ----
  using ZozCustomHTTP::InternetOptions;
  using ZozCustomHTTP::OnProxyAuthenticationRequest;
  using ZozCustomHTTP::Proxy;
  using ZozCustomHTTP::SetThreadPriority;
  using ZozCustomHTTP::ThreadPriority;
  using ZozCustomHTTP::Timeouts;
  using ZozCustomHTTP::TransferBufferSize;
  std::string& HTTPUsername{Username};
  std::string& HTTPPassword{Password};

  // ---- settings ----
  bool AutoCheck() const { return autoCheck_; }
  void SetAutoCheck(bool on);
  uint32_t AutoCheckDelay() const { return autoCheckDelay_; }
  void SetAutoCheckDelay(uint32_t ms);
  uint32_t CacheOptions = coReloadIfNoExpireInformation | coReloadUpdatedObjects | coCreateTempFilesIfCantCache;
  ZozAutoUpgraderInfo InfoFile;
  std::string InfoFileURL = "http://";
  const std::string& RestartParams() const { return restartParams_; }
  void SetRestartParams(const std::string& params);  // empty text stores " "
  TacMiscFilesUpgradeBehavior MiscFilesUpgrade = TacMiscFilesUpgradeBehavior::mfuAlwaysDownload;
  ZozAutoUpgraderVersionControl VersionControl = ZozAutoUpgraderVersionControl::byDate;
  std::string VersionDate = TodayMonthDayYear();
  std::string VersionNumber;
  uint32_t ShowMessages = mAskUpgrade | mConnLost | mLostFile | mPasswordRequest;
  ZozAutoUpgraderWizard Wizard;
  ZozAutoUpgraderUI* UI = nullptr;  // not owned
  // The running program and its upgrade program (default: /proc/self/exe, and
  // kUpgradeHelperName beside it).
  std::string ProgramPath;
  std::string HelperPath;

  // ---- events (owner thread) ----
  std::function<void(const std::string& upgradeMsg, TacUpgradeMethod method, const std::vector<std::string>& files,
                     bool& canUpgrade)>
      OnBeginUpgrade;
  std::function<void(bool& restartImmediately)> OnEndUpgrade;
  std::function<void()> OnLaterUpgrade;
  std::function<void(const std::string& fileURL, int64_t fileSize, int64_t bytesRead, int64_t elapsedTime,
                     int64_t estimatedTimeLeft, int percentsDone, int totalPercentsDone, float transferRate)>
      OnProgress;
  std::function<void(const std::string& fileURL, int64_t fileSize, DateTime fileTime, bool& canUpgrade)> OnFileStart;
  std::function<void(const std::string& fileName)> OnFileDone;
  std::function<void()> OnDoOwnCloseAppMethod;
  std::function<void()> OnAfterRestart;
  std::function<void()> OnAborted;
  std::function<void()> OnConnLost;
  std::function<void(const std::string& url, const std::string& hostName)> OnHostUnreachable;
  std::function<void()> OnNoUpdateAvailable;
  std::function<void()> OnNoInfoFile;
  std::function<void(const std::string& fileURL, int errorCode, bool& continueUpgrade)> OnLostFile;
  std::function<void(const std::string& realm, bool& tryAgain)> OnPasswordRequest;

  // ---- operations ----
  // Fires OnAfterRestart when args[0] (the first parameter after the program's name)
  // equals RestartParams.
  void Loaded(const std::vector<std::string>& args);
  // Starts a check. With wait: runs the owner's events until the check has ended, asks
  // nothing and downloads nothing, and answers whether an update is available.
  bool CheckUpdate(bool wait);
  void Abort(bool immediately = false);
  // Starts the upgrade program (params, or RestartParams + the method digit) and closes
  // the program; see the rules above.
  void RestartApplication(const std::string& params = {});
  void DeleteTemporaryFiles();
  // The wizard window has closed (ZozAutoUpgraderUI).
  void WizardClosed();

  // ---- state ----
  bool UpdateAvailable() const { return updateAvailable_; }
  bool Checking() const { return infoStage_; }
  bool Downloading() const { return downloading_; }
  const std::string& CurrentURL() const { return URL; }
  std::string CurrentFileName() const;  // the file-name part of the current address
  std::string ProgramFolder() const;    // with a trailing '/'
  TacUpgradeMethod FoundMethod() const { return method_; }

 private:
  void onHeaderInfo(const ZozHTTPHeaderInfo& info, bool& continueDownload);
  void onDone(const std::string* stream);
  void onInfoFile(const std::string& text);
  void onFileDone();
  void onProgress(const ZozHTTPProgress& p);
  void onHTTPError(int errorCode);
  void onConnLost();
  void onHostUnreachable();
  void onPasswordRequest(const std::string& realm, bool& tryAgain);
  void lostFile(int errorCode);
  void post(std::function<void()> step);
  void doUpgrade(bool first);
  void finishUpgrade();
  void openFirstAddress();
  void relaunch(const std::string& params);
  void safeTerminate(bool immediately);
  void endCheck() { checkEnded_ = true; }
  void updateTimer();
  void timerTick();
  void showBox(int captionText, const std::string& text, ZozAutoUpgraderUI::Icon icon);
  void abortWithMessage(const std::string& text);

  bool autoCheck_ = false;
  uint32_t autoCheckDelay_ = 10000;
  std::string restartParams_ = "/afterupgrade";

  bool aborted_ = false;
  bool updateAvailable_ = false;
  bool sync_ = false;
  bool autoCheckRunning_ = false;
  bool quiet_ = false;
  bool infoStage_ = false;
  bool downloading_ = false;
  bool finished_ = false;
  bool checkEnded_ = true;
  bool waitingForWizard_ = false;
  TacUpgradeMethod method_ = TacUpgradeMethod::umSelfUpgrade;
  std::vector<std::string> urls_, sha256_;
  size_t fileIndex_ = 0;
  std::string localFile_;
  DateTime lastModified_ = 0;
  uint64_t bodyCap_ = 0;  // the client's own memory cap, for the downloads
  std::unique_ptr<plat::Window> window_;  // posted steps; dropped once it is gone
  std::unique_ptr<plat::Timer> timer_;
};

}  // namespace zoz
