/*
 * Runs an upgrade in two stages over the inherited HTTP client. CheckUpdate fetches the
 * information file into memory, and onDone hands it to onInfoFile, which compares versions and,
 * unless the caller waits or the upgrade is declined, posts doUpgrade. doUpgrade then downloads
 * one address per call as a temporary file beside the program; each finished file is checked and
 * the next step is posted through the window's call queue. infoStage_ tells every HTTP event which
 * stage it belongs to, and aborted_ silences steps still queued after Abort. Once the files are
 * in, finishUpgrade, RestartApplication and relaunch start a private copy of the helper and shut
 * the program down.
 */
#include "upgrade/ZozAutoUpgrader.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "platform/ChildProcess.h"
#include "upgrade/ZozFileDigest.h"
#include "upgrade/ZozFiles.h"
#include "upgrade/ZozUrl.h"
#include "upgrade/ZozVersion.h"
#include "upgrade/ZozWait.h"

namespace zoz {
namespace {

// The information file is a few lines; a larger body is no information file.
constexpr uint64_t kInfoFileCap = 1u << 20;

// Goes through unsigned char because passing a negative char to toupper is undefined; used only
// for the case-blind comparison with ProgramPath.
std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

bool startsWithNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
  return true;
}

bool isWebAddress(std::string_view url) {
  return startsWithNoCase(url, "http://") || startsWithNoCase(url, "https://");
}

bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

std::string selfPath() {
  char buf[4096];
  // readlink does not terminate the buffer, so n is used as the length; on failure the result is
  // "", and folderOf then yields "./", giving HelperPath "./Vozoraze3".
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// Keeps the trailing slash: "/opt/app/bin" gives "/opt/app/", and a bare name gives "./".
std::string folderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

// Copies the upgrade program into a fresh private folder; its path, or "" with why.
std::string copyHelper(const std::string& helper, std::string& why) {
  // Close-on-exec keeps this descriptor out of the helper that relaunch spawns.
  const int in = ::open(helper.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    why = helper + ": " + std::strerror(errno);
    return {};
  }
  std::string folder = GetTempDir() + "Vozoraze3-XXXXXX";
  // mkdtemp rewrites the six X's in place, hence folder.data(), and makes the folder readable only
  // by its owner.
  if (!::mkdtemp(folder.data())) {
    why = folder + ": " + std::strerror(errno);
    ::close(in);
    return {};
  }
  const std::string copy = folder + "/" + kUpgradeHelperName;
  // O_EXCL and O_NOFOLLOW refuse any file or link already at the path; mode 0700 lets only the
  // owner run the copy.
  const int out = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
  bool ok = out >= 0;
  char buf[64 * 1024];
  // A read of 0 ends the copy successfully and a negative one fails it; EINTR simply retries.
  while (ok) {
    const ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    // write may take only part of the chunk, so done advances until all n bytes are out; a zero or
    // failing write ends with ok false.
    for (ssize_t done = 0; ok && done < n;) {
      const ssize_t w = ::write(out, buf + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      ok = w > 0;
      if (ok) done += w;
    }
  }
  if (!ok) why = copy + ": " + std::strerror(errno);
  // A failing close is reported only when nothing failed earlier, so the first error's text is the
  // one kept.
  if (out >= 0 && ::close(out) != 0 && ok) {
    ok = false;
    why = copy + ": " + std::strerror(errno);
  }
  ::close(in);
  // Any failure removes the partial copy and then its folder, leaving nothing behind.
  if (!ok) {
    ::unlink(copy.c_str());
    ::rmdir(folder.c_str());
    return {};
  }
  return copy;
}

// The folder is derived from the copy's path; rmdir succeeds only once the copy itself is gone.
void removeHelperCopy(const std::string& copy) {
  ::unlink(copy.c_str());
  ::rmdir(folderOf(copy).c_str());
}

}  // namespace

void ZozAutoUpgraderUI::waitUntil(const std::function<bool()>& done) { PumpUntil(done, 0); }

void ZozAutoUpgraderWizard::SetLanguage(ZozAutoUpgraderLanguage language) {
  language_ = language;
  SetUpgraderLanguage(language);
}

// Routes each HTTP client event to a member, so every event runs on the owner's loop; the timer
// starts with a zero interval, and updateTimer is what gives it the real delay.
ZozAutoUpgrader::ZozAutoUpgrader()
    : window_(std::make_unique<plat::Window>()),
      timer_(std::make_unique<plat::Timer>(std::chrono::milliseconds(0), [this] { timerTick(); })) {
  OutputFileAttributes.Incomplete = atrArchive | atrHidden | atrTemporary;
  ZozCustomHTTP::OnHeaderInfo = [this](const ZozHTTPHeaderInfo& info, bool& go) { onHeaderInfo(info, go); };
  ZozCustomHTTP::OnDone = [this](const std::string&, int64_t, const std::string* stream) { onDone(stream); };
  // An interrupted transfer moves on to the next file through post, so doUpgrade runs after the
  // client's callback has returned.
  ZozCustomHTTP::OnDoneInterrupted = [this] { post([this] { doUpgrade(false); }); };
  ZozCustomHTTP::OnOutputFileError = [this] { lostFile(0); };
  ZozCustomHTTP::OnProgress = [this](const ZozHTTPProgress& p, const std::string*) { onProgress(p); };
  ZozCustomHTTP::OnConnLost = [this](const std::string&, int64_t, int64_t, const std::string*) { onConnLost(); };
  ZozCustomHTTP::OnHTTPError = [this](int code, const std::string*) { onHTTPError(code); };
  ZozCustomHTTP::OnHostUnreachable = [this] { onHostUnreachable(); };
  ZozCustomHTTP::OnPasswordRequest = [this](const std::string& realm, bool& again) { onPasswordRequest(realm, again); };
  // Saves the client's own memory cap, because each check lowers it to kInfoFileCap and doUpgrade
  // must restore it for the downloads.
  bodyCap_ = MemoryBodyCap;
  ProgramPath = selfPath();
  HelperPath = folderOf(ProgramPath) + kUpgradeHelperName;
}

ZozAutoUpgrader::~ZozAutoUpgrader() {
  // The timer goes first so that no tick can reach timerTick while the window is being released.
  timer_.reset();
  window_.reset();  // posted steps are dropped from here on
}

void ZozAutoUpgrader::SetAutoCheck(bool on) {
  autoCheck_ = on;
  updateTimer();
}

void ZozAutoUpgrader::SetAutoCheckDelay(uint32_t ms) {
  autoCheckDelay_ = ms;
  updateTimer();
}

void ZozAutoUpgrader::SetRestartParams(const std::string& params) { restartParams_ = params.empty() ? " " : params; }

std::string ZozAutoUpgrader::ProgramFolder() const { return folderOf(ProgramPath); }

std::string ZozAutoUpgrader::CurrentFileName() const { return URLToFileName(URL); }

void ZozAutoUpgrader::Loaded(const std::vector<std::string>& args) {
  if (OnAfterRestart && !args.empty() && args[0] == restartParams_) OnAfterRestart();
}

// Without a window nothing is queued, so steps posted during or after destruction never run.
void ZozAutoUpgrader::post(std::function<void()> step) {
  if (window_) plat::PostCall(window_->id(), std::move(step));
}

// ---------------------------------------------------------------------------------------
// The check

bool ZozAutoUpgrader::CheckUpdate(bool wait) {
  // Clears aborted_ so an earlier Abort does not swallow this run's posted steps; quiet_ is
  // cleared so a manual check shows its boxes (timerTick sets it again afterwards).
  aborted_ = false;
  quiet_ = false;
  // While a transfer is running, the last known answer is returned and nothing is restarted.
  if (Started()) return updateAvailable_;  // a transfer of ours is running
  infoStage_ = true;
  updateAvailable_ = false;
  checkEnded_ = false;
  ZozCustomHTTP::CacheOptions = CacheOptions | coPragmaNoCache;
  URL = InfoFileURL;
  // With no output file the body arrives in onDone as a memory stream of at most 1 MiB.
  OutputFileName.clear();
  MemoryBodyCap = kInfoFileCap;
  // If the request cannot even start, the check ends here, so a waiting caller never pumps
  // forever.
  if (!Read(false)) {
    infoStage_ = false;
    checkEnded_ = true;
    return false;
  }
  if (wait) {
    // sync_ makes onInfoFile stop right after OnBeginUpgrade: with wait, nothing is asked and
    // nothing is downloaded.
    sync_ = true;
    auto ended = [this] { return checkEnded_; };
    if (UI)
      UI->waitUntil(ended);
    else
      PumpUntil(ended, 0);
    sync_ = false;
  }
  return updateAvailable_;
}

void ZozAutoUpgrader::onDone(const std::string* stream) {
  if (infoStage_) {
    infoStage_ = false;
    // A missing stream is parsed as empty text.
    onInfoFile(stream ? *stream : std::string());
    // endCheck comes after onInfoFile, so a waiting CheckUpdate reads an updateAvailable_ that is
    // already settled.
    endCheck();
    return;
  }
  onFileDone();
}

void ZozAutoUpgrader::onInfoFile(const std::string& text) {
  const ZozUpgradeInfoFile info = ParseUpgradeInfoFile(text);
  urls_ = info.urls;
  sha256_ = info.sha256;
  // byNumber counts as newer only when VersionCheck is positive, for example file "8.3.0" against
  // own "8.2.7"; byDate compares the two dates instead.
  const bool newer = VersionControl == ZozAutoUpgraderVersionControl::byNumber
                         ? VersionCheck(info.version, VersionNumber) > 0
                         : IsLaterDate(info.date, VersionDate);
  // At least one address is required, because openFirstAddress and doUpgrade read urls_ unchecked.
  updateAvailable_ = newer && !urls_.empty();
  if (!updateAvailable_) {
    if (OnNoUpdateAvailable) OnNoUpdateAvailable();
    if ((ShowMessages & mNoUpdateAvailable) && !quiet_)
      showBox(txWizardCaption, UpgraderText(txNoNewerVersion), ZozAutoUpgraderUI::Icon::Information);
    return;
  }
  method_ = info.upgradeMethod();
  // Starts true, so OnBeginUpgrade can only veto the upgrade.
  bool canUpgrade = updateAvailable_;
  if (OnBeginUpgrade) OnBeginUpgrade(info.message, method_, urls_, canUpgrade);
  if (sync_) return;
  // The upgrade is declined on a veto, or when asking is on and the UI is missing or answers no.
  if (!canUpgrade || ((ShowMessages & mAskUpgrade) && !(UI && UI->askUpgrade(info.message)))) {
    if (OnLaterUpgrade) OnLaterUpgrade();
  } else if (method_ == TacUpgradeMethod::umRedirectToURL) {
    openFirstAddress();
  } else {
    // Posted, so the downloads begin only after the client has left the information file's
    // callback.
    post([this] { doUpgrade(true); });
  }
}

void ZozAutoUpgrader::openFirstAddress() {
  const std::string& url = urls_.front();
  if (!isWebAddress(url)) {
    showBox(txError, "The address \"" + url + "\" is not a web address (http or https) and was not opened.",
            ZozAutoUpgraderUI::Icon::Error);
    return;
  }
  if (UI) UI->openURL(url);
}

// ---------------------------------------------------------------------------------------
// The download

void ZozAutoUpgrader::doUpgrade(bool first) {
  // Steps posted before an Abort arrive here and do nothing.
  if (aborted_) return;
  if (first) {
    infoStage_ = false;
    downloading_ = true;
    finished_ = false;
    ZozCustomHTTP::CacheOptions = CacheOptions;
    MemoryBodyCap = bodyCap_;
    fileIndex_ = 0;
    if (Wizard.Enabled && UI) UI->showWizard(*this);
  } else {
    ++fileIndex_;
  }
  // Each call handles one index; past the last one it either waits for the wizard or finishes.
  if (fileIndex_ < urls_.size()) {
    const std::string& url = urls_[fileIndex_];
    URL = url;
    localFile_.clear();
    const std::string name = URLToFileName(url);
    if (UI && UI->wizardShown())
      UI->wizardSetFile(url, FormatUpgraderText(txDownloadingNofM, static_cast<int>(fileIndex_ + 1),
                                                static_cast<int>(urls_.size())));
    // An empty, "." or ".." name would point localFile_ at a folder, so it is treated as a lost
    // file.
    if (name.empty() || name == "." || name == "..") {
      lostFile(0);  // no file name to store it under
      return;
    }
    // For example, name "app.dat" with folder "/opt/app/" gives "/opt/app/app.dat.uTMP".
    localFile_ = ProgramFolder() + name + kTemporarySuffix;
    OutputFileName = localFile_;
    // Reset so the previous file's time is never applied to this one.
    lastModified_ = 0;
    if (!Read(false)) lostFile(0);
    return;
  }
  if (UI && UI->wizardShown()) {
    // finishUpgrade is deferred until WizardClosed reports that the wizard has shut.
    waitingForWizard_ = true;
    UI->wizardFinish();
    return;
  }
  finishUpgrade();
}

void ZozAutoUpgrader::WizardClosed() {
  // Closes that wizardFinish did not cause are ignored.
  if (!waitingForWizard_) return;
  waitingForWizard_ = false;
  finishUpgrade();
}

void ZozAutoUpgrader::finishUpgrade() {
  if (aborted_) return;
  downloading_ = false;
  finished_ = true;
  // Starts true; if OnEndUpgrade sets it false, finished_ is already true, so a later
  // RestartApplication keeps the .uTMP files.
  bool restart = true;
  if (OnEndUpgrade) OnEndUpgrade(restart);
  if (restart) RestartApplication({});
}

void ZozAutoUpgrader::onHeaderInfo(const ZozHTTPHeaderInfo& info, bool& continueDownload) {
  if (infoStage_) return;
  lastModified_ = info.LastModified;
  if (UI && UI->wizardShown())
    UI->wizardSetFileSize(FormatUpgraderText(txFileSize, static_cast<double>(info.ContentLength) / 1024.0));
  if (MiscFilesUpgrade == TacMiscFilesUpgradeBehavior::mfuOnlyIfSizeDifferent && info.ContentLength != 0 &&
      urls_.size() > 1) {
    // Strips ".uTMP" to get the file that would be replaced.
    const std::string target = localFile_.substr(0, localFile_.size() - std::strlen(kTemporarySuffix));
    const int64_t size = ExtractFileSize(target);
    // The running program is always downloaded, and so is a missing target (size below 0); a
    // 5120-byte target against Content-Length 5120 skips the download.
    if (upper(target) != upper(ProgramPath) && size >= 0) continueDownload = size != info.ContentLength;
  }
  bool canUpgrade = continueDownload;
  if (OnFileStart) OnFileStart(URL, info.ContentLength, info.LastModified, canUpgrade);
  continueDownload = canUpgrade;
}

void ZozAutoUpgrader::onFileDone() {
  // Gives the download the server's modification time when a header supplied one.
  if (lastModified_ != 0) SetFileTimes(localFile_, lastModified_, lastModified_, -1);
  // Digests pair with addresses by index; a missing or empty digest skips the check.
  const std::string& expected = fileIndex_ < sha256_.size() ? sha256_[fileIndex_] : std::string();
  // Digest text that is not valid SHA-256 counts as a mismatch.
  if (!expected.empty() && (!IsSha256Text(expected) || FileSha256Hex(localFile_) != expected)) {
    abortWithMessage("The file " + CurrentFileName() +
                     " does not match the SHA-256 digest of the upgrade information. The upgrade was "
                     "cancelled and nothing was replaced.");
    return;
  }
  if (OnFileDone) OnFileDone(localFile_);
  post([this] { doUpgrade(false); });
}

void ZozAutoUpgrader::onProgress(const ZozHTTPProgress& p) {
  if (infoStage_) return;
  // At least 1, so an empty list never divides by zero.
  const int count = static_cast<int>(std::max<size_t>(urls_.size(), 1));
  // The current file's percent is integer-divided: 50 percent of the second of three files adds 16
  // to the share of the finished files.
  const int total = PercentsOf(static_cast<double>(fileIndex_), count) + p.PercentsDone / count;
  if (OnProgress)
    OnProgress(URL, p.DataSize, p.BytesRead, p.ElapsedTime, p.EstimatedTimeLeft, p.PercentsDone, total,
               p.TransferRate);
  if (UI && UI->wizardShown()) {
    // Seconds are split for display: 3725 gives 1 hour, 2 minutes and 5 seconds.
    const int64_t left = p.EstimatedTimeLeft;
    UI->wizardSetProgress(p.PercentsDone, total, FormatUpgraderText(txTransferRate, static_cast<double>(p.TransferRate)),
                          FormatUpgraderText(txTimeLeft, static_cast<int>(left / 3600), static_cast<int>(left / 60 % 60),
                                             static_cast<int>(left % 60)));
  }
}

// ---------------------------------------------------------------------------------------
// Failures

void ZozAutoUpgrader::onHTTPError(int errorCode) {
  // An HTTP error while checking means there is no information file; endCheck runs first so a
  // waiting caller returns.
  if (infoStage_) {
    infoStage_ = false;
    endCheck();
    if (OnNoInfoFile) OnNoInfoFile();
    if (ShowMessages & mNoInfoFile) showBox(txWizardCaption, UpgraderText(txNoInfoFile), ZozAutoUpgraderUI::Icon::Error);
    return;
  }
  lostFile(errorCode);
}

void ZozAutoUpgrader::lostFile(int errorCode) {
  // Starts false, so the upgrade aborts unless the handler or the user chooses to continue.
  bool continueUpgrade = false;
  if (OnLostFile) OnLostFile(URL, errorCode, continueUpgrade);
  if ((ShowMessages & mLostFile) && UI &&
      UI->messageBox(UpgraderText(txError) + " #" + std::to_string(errorCode),
                     FormatUpgraderText(txFileNotFound, CurrentFileName().c_str()), ZozAutoUpgraderUI::Icon::Warning,
                     true))
    continueUpgrade = true;
  if (continueUpgrade) {
    // The partial download is deleted before moving on, so it is never installed.
    if (!localFile_.empty()) ::unlink(localFile_.c_str());
    post([this] { doUpgrade(false); });
  } else {
    Abort(false);
  }
}

void ZozAutoUpgrader::onConnLost() {
  // Read now because safeTerminate clears downloading_.
  const bool wasDownloading = downloading_;
  if (OnConnLost) OnConnLost();
  if (ShowMessages & mConnLost) showBox(txWizardCaption, UpgraderText(txConnectionLost), ZozAutoUpgraderUI::Icon::Error);
  safeTerminate(false);
  if (wasDownloading) DeleteTemporaryFiles();
}

void ZozAutoUpgrader::onHostUnreachable() {
  const bool wasDownloading = downloading_;
  const std::string host = GetHostName();
  if (OnHostUnreachable) OnHostUnreachable(URL, host);
  // During an automatic check no box is shown; clearing autoCheckRunning_ lets updateTimer arm the
  // timer again for a later try.
  if (quiet_) {
    autoCheckRunning_ = false;
    updateTimer();
  } else if (ShowMessages & mHostUnreachable) {
    showBox(txWizardCaption, FormatUpgraderText(txHostUnreachable, host.c_str()), ZozAutoUpgraderUI::Icon::Error);
  }
  safeTerminate(false);
  if (wasDownloading) DeleteTemporaryFiles();
}

void ZozAutoUpgrader::onPasswordRequest(const std::string& realm, bool& tryAgain) {
  if (OnPasswordRequest) OnPasswordRequest(realm, tryAgain);
  // The handler's yes, or disabled asking, ends the matter here; otherwise the UI decides, and
  // without a UI the upgrade aborts.
  if (tryAgain || !(ShowMessages & mPasswordRequest)) return;
  tryAgain = UI && UI->askPassword(*this);
  if (!tryAgain) Abort(false);
}

void ZozAutoUpgrader::safeTerminate(bool immediately) {
  // Ends the check so a waiting CheckUpdate returns, clears every stage flag but aborted_, stops
  // the transfer and closes the wizard.
  endCheck();
  infoStage_ = false;
  downloading_ = false;
  waitingForWizard_ = false;
  ZozCustomHTTP::Abort(false, immediately);
  if (UI && UI->wizardShown()) UI->wizardClose();
}

void ZozAutoUpgrader::Abort(bool immediately) {
  // Set before anything else so that steps already queued do nothing.
  aborted_ = true;
  safeTerminate(immediately);
  DeleteTemporaryFiles();
  if (OnAborted) OnAborted();
}

void ZozAutoUpgrader::abortWithMessage(const std::string& text) {
  Abort(false);
  showBox(txError, text, ZozAutoUpgraderUI::Icon::Error);
}

void ZozAutoUpgrader::showBox(int captionText, const std::string& text, ZozAutoUpgraderUI::Icon icon) {
  if (UI) UI->messageBox(UpgraderText(captionText), text, icon, false);
}

void ZozAutoUpgrader::DeleteTemporaryFiles() {
  const std::string folder = ProgramFolder();
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  while (dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    // Deletes every *.uTMP in the program's folder, not just this run's; a file named only ".uTMP"
    // is left alone.
    if (name.size() > std::strlen(kTemporarySuffix) && endsWith(name, kTemporarySuffix))
      ::unlink((folder + name).c_str());
  }
  ::closedir(dir);
}

// ---------------------------------------------------------------------------------------
// Hand-over

void ZozAutoUpgrader::RestartApplication(const std::string& params) {
  // Before finishUpgrade has run, the leftovers are partial and are deleted; after it, they are
  // kept for the helper to install.
  if (!finished_) DeleteTemporaryFiles();
  // By default, RestartParams is followed by the method's number.
  relaunch(params.empty() ? restartParams_ + std::to_string(static_cast<int>(method_)) : params);
}

void ZozAutoUpgrader::relaunch(const std::string& params) {
  std::string why;
  const std::string copy = copyHelper(HelperPath, why);
  if (copy.empty()) {
    abortWithMessage("The upgrade program could not be prepared (" + why +
                     "). The upgrade was cancelled and nothing was replaced.");
    return;
  }
  // The helper receives the pid to wait for, its own copy to remove, the program's path and the
  // parameters behind a "+".
  const std::vector<std::string> argv = {copy,        "--wait-pid", std::to_string(::getpid()), "--remove-self",
                                         ProgramPath, "+" + params};
  if (!plat::SpawnDetached(copy, argv, &why)) {
    // A copy that never started is removed here, since no helper will remove it.
    removeHelperCopy(copy);
    abortWithMessage("The upgrade program could not be started (" + why +
                     "). The upgrade was cancelled and nothing was replaced.");
    return;
  }
  // The program closes only after the helper has started.
  if (OnDoOwnCloseAppMethod)
    OnDoOwnCloseAppMethod();
  else
    ShutdownApplication();
}

// ---------------------------------------------------------------------------------------
// Automatic check

void ZozAutoUpgrader::updateTimer() {
  if (!timer_) return;
  // Disabled first, so each settings change restarts the countdown; it is re-armed only when auto
  // check is on, no automatic check is running and the delay is above 0.
  timer_->setEnabled(false);
  if (autoCheck_ && !autoCheckRunning_ && autoCheckDelay_ > 0) {
    timer_->setInterval(std::chrono::milliseconds(autoCheckDelay_));
    timer_->setEnabled(true);
  }
}

void ZozAutoUpgrader::timerTick() {
  // Offline or switched off, the tick does nothing and the timer stays armed.
  if (!IsOnline() || !autoCheck_) return;
  autoCheckRunning_ = true;
  // With autoCheckRunning_ set, updateTimer leaves the timer off; in this file only an unreachable
  // host clears that flag again.
  updateTimer();
  CheckUpdate(false);
  // Set after CheckUpdate has cleared it, so the later events of this check suppress the no-update
  // and unreachable-host boxes.
  quiet_ = true;
}

}  // namespace zoz
