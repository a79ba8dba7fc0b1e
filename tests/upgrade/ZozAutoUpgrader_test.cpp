// The auto-upgrader: information-file rules and texts as tables, then the component
// against a loopback web server of a scratch folder (tests/upgrade/file_server.py).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <deque>
#include <map>

#include "HttpFixtures.h"
#include "platform/ChildProcess.h"
#include "upgrade/ZozAutoUpgrader.h"
#include "upgrade/ZozFileDigest.h"

namespace zoz {
namespace {

using zoztest::Exists;
using zoztest::PumpFor;
using zoztest::PumpUntil;
using zoztest::ReadFile;
using zoztest::ScriptServer;
using zoztest::TempDir;
using zoztest::WriteFile;
using namespace std::chrono_literals;

// ---------------------------------------------------------------------------------------
// Information file

TEST(UpgradeInfoFile, AddressesVersionsAndMessage) {
  // Each row pairs an information-file text with what the parser must return for it. It reads keys
  // without regard to case, and a line ends at \n or \r\n. The first #version wins, so 1.5 and not
  // 9. #method reads its leading digits: "1x" gives the external setup, and an unknown 7 falls
  // back to self-upgrade. A plain value stops at a tab, so "3.1 beta" keeps its space. A braced
  // message may span lines, and if it is never closed it runs to the end. An HTML error page
  // yields nothing.
  struct Row {
    const char* text;
    std::vector<std::string> urls;
    std::string version, message;
    TacUpgradeMethod method;
  } rows[] = {
      {"#url=a\n#url2=b\n", {"a", "b"}, "", "", TacUpgradeMethod::umSelfUpgrade},
      {"#url=a\n#url1=b\n", {"a"}, "", "", TacUpgradeMethod::umSelfUpgrade},  // url1 is never read after url
      {"#url1=b\n#url2=c\n#url4=d", {"b", "c"}, "", "", TacUpgradeMethod::umSelfUpgrade},
      {"#url=a\n#url0=z\n#url2=x\n#url3=c", {"a", "z", "c"}, "", "", TacUpgradeMethod::umSelfUpgrade},
      {"#url=\n#url1=b", {"b"}, "", "", TacUpgradeMethod::umSelfUpgrade},  // an empty url is not taken
      {"#URL=http://h/A\r\n#VERSION=2.0\r\n#Method=2\r\n", {"http://h/A"}, "2.0", "", TacUpgradeMethod::umRedirectToURL},
      {"#version=1.5\n#version=9\n#method=1x", {}, "1.5", "", TacUpgradeMethod::umUseExternalSetup},
      {"junk#version=3.1 beta\tmore\n", {}, "3.1 beta", "", TacUpgradeMethod::umSelfUpgrade},
      {"#message={First line\nsecond line}\n#method=7", {}, "", "First line\nsecond line",
       TacUpgradeMethod::umSelfUpgrade},
      {"#message=plain words\nnext", {}, "", "plain words", TacUpgradeMethod::umSelfUpgrade},
      {"#message={never closed", {}, "", "never closed", TacUpgradeMethod::umSelfUpgrade},
      {"<html><body>404 Not Found</body></html>", {}, "", "", TacUpgradeMethod::umSelfUpgrade},
  };
  // SCOPED_TRACE puts the row's text on every failure inside the loop, so a failing expectation
  // names its row.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    const ZozUpgradeInfoFile info = ParseUpgradeInfoFile(r.text);
    EXPECT_EQ(info.urls, r.urls);
    EXPECT_EQ(info.version, r.version);
    EXPECT_EQ(info.message, r.message);
    EXPECT_EQ(info.upgradeMethod(), r.method);
    // The digest list always has one slot per address, even when no #sha256 key is given, so a
    // digest is found by the index of its address.
    EXPECT_EQ(info.sha256.size(), info.urls.size());
  }
}

// "#sha256=" belongs to the first address and "#SHA2563=" to the third; the key ignores case. A
// digest is lowercased, so 64 'A's come back as 64 'a's. The second address has no digest and gets
// "". IsSha256Text needs exactly 64 hex characters, so 63 fails and a 'g' fails.
TEST(UpgradeInfoFile, DigestPerAddress) {
  const std::string d1(64, 'A'), d2(64, '0');
  const auto info = ParseUpgradeInfoFile("#url=a\n#sha256=" + d1 + "\n#url2=b\n#url3=c\n#SHA2563=" + d2 + "\n");
  ASSERT_EQ(info.urls, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(info.sha256, (std::vector<std::string>{std::string(64, 'a'), "", d2}));
  EXPECT_TRUE(IsSha256Text(info.sha256[0]));
  EXPECT_FALSE(IsSha256Text(std::string(63, 'a')));
  EXPECT_FALSE(IsSha256Text(std::string(63, 'a') + "g"));
}

// Dates are month/day/year. 2/29 is valid in 2024 but not in 2023, month 13 is refused, and two
// parts are not enough. Spaces around each part are allowed, as the last row shows.
TEST(UpgradeInfoFile, Dates) {
  struct Row {
    const char* text;
    bool ok;
    int y, m, d;
  } rows[] = {{"12/31/2024", true, 2024, 12, 31}, {"2/29/2024", true, 2024, 2, 29}, {"02/29/2023", false, 0, 0, 0},
              {"13/01/2024", false, 0, 0, 0},     {"1/2", false, 0, 0, 0},          {"a/b/c", false, 0, 0, 0},
              {" 3 / 4 / 2021", true, 2021, 3, 4}};
  for (const Row& r : rows) {
    int y = 0, m = 0, d = 0;
    EXPECT_EQ(ReadMonthDayYear(r.text, y, m, d), r.ok) << r.text;
    if (r.ok) {
      EXPECT_EQ(std::tie(y, m, d), std::tie(r.y, r.m, r.d)) << r.text;
    }
  }
  // IsLaterDate is strict, so the same day is not later.
  EXPECT_TRUE(IsLaterDate("01/02/2025", "01/01/2025"));
  EXPECT_FALSE(IsLaterDate("01/01/2025", "01/01/2025"));
  EXPECT_FALSE(IsLaterDate("12/31/2024", "01/01/2025"));
  // An unreadable date is taken as today. So it is not later than today, but it is later than
  // 01/01/2000.
  EXPECT_FALSE(IsLaterDate("not a date", TodayMonthDayYear()));  // unreadable counts as today
  EXPECT_TRUE(IsLaterDate("not a date", "01/01/2000"));
}

TEST(UpgraderTexts, NumbersLanguagesAndEnglishTable) {
  // Each language has its own base number for text numbers. English starts at 41000, automatic at
  // 40950 and Norwegian at 42350.
  EXPECT_EQ(UpgraderTextBase(ZozAutoUpgraderLanguage::wlEnglish), 41000);
  EXPECT_EQ(UpgraderTextBase(ZozAutoUpgraderLanguage::wlAuto), 40950);
  EXPECT_EQ(UpgraderTextBase(ZozAutoUpgraderLanguage::wlNorwegian), 42350);
  // Text 23 of English (41023) and text 23 of Norwegian (42373) are the same string.
  EXPECT_EQ(UpgraderStringTable(41023), UpgraderStringTable(42350 + 23));  // every language: English
  EXPECT_EQ(UpgraderStringTable(kTitlePlaceholderId), "<AppTitle>");
  // 41031 has no text and gives an empty string.
  EXPECT_EQ(UpgraderStringTable(41031), "");
  struct Row {
    const char* locale;
    ZozAutoUpgraderLanguage language;
  } rows[] = {{"pt_BR.UTF-8", ZozAutoUpgraderLanguage::wlPortugueseBrazilian},
              {"pt_PT", ZozAutoUpgraderLanguage::wlPortuguese},
              {"zh_CN.UTF-8", ZozAutoUpgraderLanguage::wlChineseSimplified},
              {"zh_TW", ZozAutoUpgraderLanguage::wlChineseTraditional},
              {"de_AT@euro", ZozAutoUpgraderLanguage::wlGerman},
              {"nb_NO", ZozAutoUpgraderLanguage::wlNorwegian},
              {"C", ZozAutoUpgraderLanguage::wlEnglish},
              {"xx_YY", ZozAutoUpgraderLanguage::wlEnglish}};
  // The region picks between the Portuguese and the Chinese variants, and the @modifier and the
  // region are ignored for German. nb maps to Norwegian, while "C" and an unknown locale fall back
  // to English.
  for (const Row& r : rows) EXPECT_EQ(PickUpgraderLanguage(LanguageIdFromLocale(r.locale)), r.language) << r.locale;

  // Even with German set, the texts asked for below come out in English; '&' marks the accelerator
  // letter.
  SetUpgraderLanguage(ZozAutoUpgraderLanguage::wlGerman);
  EXPECT_EQ(UpgraderText(txLater), "&Later");
  // The arguments fill the numbers: 2 and 5 give "2 of 5", and 1, 2, 3 give "1:02:03" with minutes
  // and seconds padded to two digits.
  EXPECT_EQ(FormatUpgraderText(txDownloadingNofM, 2, 5), "Downloading 2 of 5");
  EXPECT_EQ(FormatUpgraderText(txTimeLeft, 1, 2, 3), "Estimated time left: 1:02:03");
  // A name holding "%s" is inserted as plain text and is not read as a format.
  EXPECT_EQ(FormatUpgraderText(txFileNotFound, "100%s.bin").substr(0, 15), "File 100%s.bin ");
  // This resets the language to automatic so that later tests see the default.
  SetUpgraderLanguage(ZozAutoUpgraderLanguage::wlAuto);
  EXPECT_EQ(UpgraderText(txCancel), "&Cancel");
}

// ---------------------------------------------------------------------------------------
// The component against a web server

// Records what the component shows and answers it as told.
struct FakeUI : ZozAutoUpgraderUI {
  // Every call to the UI adds one entry of the form "kind text", and has() matches on the prefix.
  std::vector<std::string> log;
  // These are the answers to yes/no boxes, used in order. A plain box, or an empty queue, answers
  // false.
  std::deque<bool> yesNo;
  bool upgradeNow = true;
  bool passwordOk = true;
  bool shown = false;

  bool messageBox(const std::string& caption, const std::string& text, Icon, bool isYesNo) override {
    log.push_back("box " + caption + ": " + text);
    if (!isYesNo || yesNo.empty()) return false;
    const bool a = yesNo.front();
    yesNo.pop_front();
    return a;
  }
  bool askUpgrade(const std::string& message) override {
    log.push_back("ask " + message);
    return upgradeNow;
  }
  // This sets the credentials on the upgrader itself before it answers true.
  // ProtectedFileAsksForThePassword then expects the protected file to arrive.
  bool askPassword(ZozAutoUpgrader& up) override {
    log.push_back("password " + up.CurrentFileName());
    if (!passwordOk) return false;
    up.HTTPUsername = "user";
    up.HTTPPassword = "pw";
    return true;
  }
  bool openURL(const std::string& url) override {
    log.push_back("open " + url);
    return true;
  }
  std::string applicationTitle() const override { return "Test"; }
  void showWizard(ZozAutoUpgrader& up) override {
    shown = true;
    // The upgrader is kept so that wizardFinish can report the close back to it.
    upgrader = &up;
    log.push_back("wizard");
  }
  bool wizardShown() const override { return shown; }
  void wizardSetFile(const std::string& url, const std::string& all) override { log.push_back("file " + url + " " + all); }
  void wizardSetFileSize(const std::string&) override {}
  void wizardSetProgress(int, int total, const std::string&, const std::string&) override { lastTotal = total; }
  // The user presses Finish at once.
  void wizardFinish() override {
    log.push_back("finish");
    shown = false;
    // WizardClosed is posted instead of called, so it runs after wizardFinish returns, from the
    // event loop that check() and PumpFor drive.
    plat::PostCall(plat::EventLoop::ForThisThread().id(), [u = upgrader] { u->WizardClosed(); });
  }
  void wizardClose() override {
    shown = false;
    log.push_back("wizard closed");
  }
  bool has(const std::string& prefix) const {
    for (const auto& l : log)
      if (l.rfind(prefix, 0) == 0) return true;
    return false;
  }
  ZozAutoUpgrader* upgrader = nullptr;
  // This stays -1 until some progress is reported.
  int lastTotal = -1;
};

// The installed program is "old program" in the app folder. The information file and the downloads
// are served from the site folder, and the component's callbacks are turned into the events list.
class UpgraderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.ok());
    up.UI = &ui;
    up.ProgramPath = app.file("app");
    WriteFile(up.ProgramPath, "old program");
    up.InfoFileURL = server.url("/info.txt");
    up.VersionControl = ZozAutoUpgraderVersionControl::byNumber;
    up.VersionNumber = "2.0";
    up.OnBeginUpgrade = [this](const std::string& msg, TacUpgradeMethod, const std::vector<std::string>& files, bool&) {
      events.push_back("begin");
      message = msg;
      this->files = files;
    };
    up.OnNoUpdateAvailable = [this] { events.push_back("no update"); };
    up.OnNoInfoFile = [this] { events.push_back("no info file"); };
    up.OnLaterUpgrade = [this] { events.push_back("later"); };
    up.OnAborted = [this] { events.push_back("aborted"); };
    // Only the part after the last '/' is kept, so a download beside the program is logged as
    // "done app.uTMP".
    up.OnFileDone = [this](const std::string& f) { events.push_back("done " + f.substr(f.rfind('/') + 1)); };
    up.OnEndUpgrade = [this](bool& restart) {
      events.push_back("end");
      // If restart stayed true, the component would hand over to the upgrade program and end this
      // test process.
      restart = false;  // no hand-over inside the test process
    };
  }
  void info(const std::string& text) { WriteFile(site.file("info.txt"), text); }
  std::string url(const std::string& name) { return server.url("/" + name); }
  // Runs one check to its end (the question answered, the downloads over).
  void check() {
    up.CheckUpdate(false);
    ASSERT_TRUE(PumpUntil([&] { return !up.Checking() && !up.Downloading(); }, 15s));
    PumpFor(30ms);
  }
  bool contains(const std::string& e) const { return std::find(events.begin(), events.end(), e) != events.end(); }

  // Members are built in declaration order, so site exists before server takes its path, and ui
  // before the upgrader that points at it.
  TempDir site, app;
  ScriptServer server{"file_server.py", site.path()};
  FakeUI ui;
  ZozAutoUpgrader up;
  std::vector<std::string> events, files;
  std::string message;
};

// 2.1 is newer than 2.0. 2.0 is equal, and 1.9.9 is older. 10.0 is newer but lists no address, and
// that alone makes no update.
TEST_F(UpgraderTest, VersionsDecideAndOnlyAddressesCount) {
  struct Row {
    std::string text;
    bool available;
  } rows[] = {
      {"#version=2.1\n#url=" + url("a.bin") + "\n#method=2", true},
      {"#version=2.0\n#url=" + url("a.bin") + "\n#method=2", false},
      {"#version=1.9.9\n#url=" + url("a.bin"), false},
      {"#version=10.0\n", false},  // newer but nothing to fetch
      {"garbage without keys", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    info(r.text);
    events.clear();
    ui.log.clear();
    // With true, the call waits and returns the result itself.
    EXPECT_EQ(up.CheckUpdate(true), r.available);  // waiting: nothing is asked, nothing opened
    EXPECT_EQ(contains("no update"), !r.available);
    EXPECT_TRUE(ui.log.empty());
  }
}

TEST_F(UpgraderTest, RedirectOpensTheFirstWebAddressOnly) {
  // With mNoUpdateAvailable set, the last case below shows a box.
  up.ShowMessages |= mNoUpdateAvailable;
  info("#Version=3.0\r\n#URL=" + url("page.html") + "\r\n#url2=" + url("second") + "\r\n#METHOD=2\r\n" +
       "#message={A newer engine.\nIt is faster.}\r\n");
  check();
  // Only the first address is opened, after the user has been asked with the braced message; the
  // second address still reaches OnBeginUpgrade in the file list.
  EXPECT_EQ(ui.log, (std::vector<std::string>{"ask A newer engine.\nIt is faster.", "open " + url("page.html")}));
  EXPECT_EQ(files, (std::vector<std::string>{url("page.html"), url("second")}));
  EXPECT_EQ(message, "A newer engine.\nIt is faster.");

  ui.log.clear();
  info("#version=3.0\n#url=file:///etc/passwd\n#method=2");
  check();
  // The entries are the question and then the error box; a file: address is not opened.
  ASSERT_EQ(ui.log.size(), 2u);
  EXPECT_EQ(ui.log[1].rfind("box Error: The address \"file:///etc/passwd\" is not a web address", 0), 0u) << ui.log[1];

  ui.log.clear();
  // Answering "later" fires OnLaterUpgrade and opens nothing.
  ui.upgradeNow = false;
  info("#version=3.0\n#url=" + url("page.html") + "\n#method=2");
  check();
  EXPECT_TRUE(contains("later"));
  EXPECT_FALSE(ui.has("open"));

  ui.log.clear();
  info("#version=2.0\n#url=" + url("page.html") + "\n#method=2");
  check();
  EXPECT_EQ(ui.log, (std::vector<std::string>{"box Application update wizard: " + UpgraderText(txNoNewerVersion)}));
}

TEST_F(UpgraderTest, MissingInformationFile) {
  // Without mNoInfoFile the 404 only fires OnNoInfoFile; with it set, the second check also shows
  // a box.
  check();  // info.txt does not exist: 404
  EXPECT_EQ(events, (std::vector<std::string>{"no info file"}));
  EXPECT_TRUE(ui.log.empty());
  up.ShowMessages |= mNoInfoFile;
  check();
  EXPECT_EQ(ui.log, (std::vector<std::string>{"box Application update wizard: " + UpgraderText(txNoInfoFile)}));
}

// Every address is downloaded into the program's folder with a .uTMP suffix. Only app carries a
// digest, and it matches; data.txt has none and is taken as it is. The events keep the download
// order.
TEST_F(UpgraderTest, DownloadsEveryFileBesideTheProgram) {
  WriteFile(site.file("app"), "new program");
  WriteFile(site.file("data.txt"), std::string(100000, 'd'));
  const std::string digest = FileSha256Hex(site.file("app"));
  info("#version=2.0.1\n#url=" + url("app") + "\n#sha256=" + digest + "\n#url2=" + url("data.txt") + "\n");
  check();
  EXPECT_EQ(events, (std::vector<std::string>{"begin", "done app.uTMP", "done data.txt.uTMP", "end"}));
  EXPECT_EQ(ReadFile(app.file("app.uTMP")), "new program");
  EXPECT_EQ(ReadFile(app.file("data.txt.uTMP")), std::string(100000, 'd'));
  EXPECT_EQ(ReadFile(app.file("app")), "old program");  // replaced by the upgrade program only
  EXPECT_TRUE(ui.has("wizard"));
  // The wizard names the second file with "Downloading 2 of 2".
  EXPECT_TRUE(ui.has("file " + url("data.txt") + " Downloading 2 of 2"));
  EXPECT_TRUE(ui.has("finish"));
}

// The digest is given for the second address (#sha2562). lib.so is fetched first, then app fails
// its check. The upgrade is aborted, and the lib.so.uTMP that was already downloaded is deleted
// too.
TEST_F(UpgraderTest, WrongDigestRefusesTheUpgrade) {
  WriteFile(site.file("app"), "tampered program");
  WriteFile(site.file("lib.so"), "library");
  info("#version=3\n#url=" + url("lib.so") + "\n#url2=" + url("app") + "\n#sha2562=" + std::string(64, 'e') + "\n");
  check();
  EXPECT_EQ(events, (std::vector<std::string>{"begin", "done lib.so.uTMP", "aborted"}));
  EXPECT_FALSE(Exists(app.file("lib.so.uTMP")));
  EXPECT_FALSE(Exists(app.file("app.uTMP")));
  EXPECT_EQ(ReadFile(app.file("app")), "old program");
  EXPECT_TRUE(ui.has("box Error: The file app does not match the SHA-256 digest"));
  EXPECT_TRUE(ui.has("wizard closed"));
}

// The 404 of the middle file asks a yes/no question. Yes skips it and goes on to the third file.
TEST_F(UpgraderTest, LostFileIsSkippedOrAborts) {
  WriteFile(site.file("one"), "1");
  WriteFile(site.file("three"), "3");
  info("#version=3\n#url=" + url("one") + "\n#url2=" + url("missing") + "\n#url3=" + url("three"));
  ui.yesNo = {true};  // skip the missing file
  check();
  EXPECT_EQ(events, (std::vector<std::string>{"begin", "done one.uTMP", "done three.uTMP", "end"}));
  EXPECT_TRUE(ui.has("box Error #404: File missing not found or inaccessible."));

  events.clear();
  // No aborts. The finished one.uTMP is deleted, and three is never fetched.
  ui.yesNo = {false};
  check();
  EXPECT_EQ(events, (std::vector<std::string>{"begin", "done one.uTMP", "aborted"}));
  EXPECT_FALSE(Exists(app.file("one.uTMP")));
  EXPECT_FALSE(Exists(app.file("three.uTMP")));
}

// A broken download leaves no .uTMP file behind for a later upgrade to install.
TEST_F(UpgraderTest, LostConnectionDeletesTheDownloads) {
  // Fetching the broken/ path breaks off, as the expected "connection lost" box shows. Unlike the
  // other failures, neither "aborted" nor "end" is fired here.
  WriteFile(site.file("one"), "1");
  info("#version=3\n#url=" + url("one") + "\n#url2=" + url("broken/app"));
  check();
  EXPECT_EQ(events, (std::vector<std::string>{"begin", "done one.uTMP"}));
  EXPECT_TRUE(ui.has("box Application update wizard: Connection with remote server lost."));
  EXPECT_FALSE(Exists(app.file("one.uTMP")));
  EXPECT_FALSE(Exists(app.file("app.uTMP")));
  EXPECT_TRUE(ui.has("wizard closed"));
}

// With mfuOnlyIfSizeDifferent a file of the same size is not fetched again; the program
// itself always is.
TEST_F(UpgraderTest, SameSizedFilesAreSkipped) {
  // app has the same size as the installed program, yet it is fetched. same.dat has 5 bytes like
  // the local copy and is skipped; other.dat has 6 against 5 and is fetched.
  WriteFile(site.file("app"), "old program");  // same size as the installed one
  WriteFile(site.file("same.dat"), "12345");
  WriteFile(site.file("other.dat"), "123456");
  WriteFile(app.file("same.dat"), "abcde");
  WriteFile(app.file("other.dat"), "abcde");
  up.MiscFilesUpgrade = TacMiscFilesUpgradeBehavior::mfuOnlyIfSizeDifferent;
  info("#version=3\n#url=" + url("app") + "\n#url2=" + url("same.dat") + "\n#url3=" + url("other.dat"));
  check();
  EXPECT_EQ(events, (std::vector<std::string>{"begin", "done app.uTMP", "done other.dat.uTMP", "end"}));
  EXPECT_FALSE(Exists(app.file("same.dat.uTMP")));
}

TEST_F(UpgraderTest, ProtectedFileAsksForThePassword) {
  // Files under private/ need a login, as the password question below shows.
  ASSERT_EQ(::mkdir(site.file("private").c_str(), 0700), 0);
  WriteFile(site.file("private/app"), "registered build");
  info("#version=3\n#url=" + url("private/app"));
  check();
  EXPECT_TRUE(ui.has("password app"));
  EXPECT_EQ(ReadFile(app.file("app.uTMP")), "registered build");

  events.clear();
  // This time the credentials are cleared and the password question is refused, so the download is
  // aborted and leaves no .uTMP.
  ui.passwordOk = false;
  up.HTTPUsername.clear();
  up.HTTPPassword.clear();
  check();
  EXPECT_TRUE(contains("aborted"));
  EXPECT_FALSE(Exists(app.file("app.uTMP")));
}

TEST_F(UpgraderTest, RestartParameterAndHelperThatCannotBeWritten) {
  // An empty switch is stored as a single space.
  up.SetRestartParams("");
  EXPECT_EQ(up.RestartParams(), " ");
  up.SetRestartParams("/afterupgrade");
  int restarts = 0;
  up.OnAfterRestart = [&] { ++restarts; };
  // Of the three calls only the first fires OnAfterRestart. The switch in second place does not,
  // and neither do no arguments.
  up.Loaded({"/afterupgrade"});
  up.Loaded({"/other", "/afterupgrade"});
  up.Loaded({});
  EXPECT_EQ(restarts, 1);

  // The upgrade program cannot be copied: the upgrade stops with a message, the program
  // keeps running (nothing asks it to close) and no download stays behind.
  WriteFile(site.file("app"), "new");
  info("#version=3\n#url=" + url("app"));
  // This path does not exist, so the upgrade program cannot be copied from it.
  up.HelperPath = app.file("no-such-helper");
  bool closed = false;
  up.OnDoOwnCloseAppMethod = [&] { closed = true; };
  // restart keeps its initial value here, so the hand-over is tried.
  up.OnEndUpgrade = [](bool&) {};  // restart at once
  check();
  EXPECT_TRUE(contains("aborted"));
  EXPECT_FALSE(closed);
  EXPECT_TRUE(ui.has("box Error: The upgrade program could not be prepared"));
  EXPECT_FALSE(Exists(app.file("app.uTMP")));
  EXPECT_EQ(ReadFile(app.file("app")), "old program");
}

// ---------------------------------------------------------------------------------------
// A real self-upgrade: a copy of upgrade_test_app beside a copy of the upgrade program

class SelfUpgradeTest : public ::testing::Test {
 protected:
  // The binaries come from BV_BIN_DIR, or else from build/bin under the source tree. The test app
  // and the upgrade program are copied into the app folder, and the test app gets 0750 so that the
  // test can check the replacement keeps it.
  void SetUp() override {
    ASSERT_TRUE(server.ok());
    const char* bin = std::getenv("BV_BIN_DIR");
    const std::string bins = bin ? bin : std::string(BV_TEST_SOURCE_DIR) + "/build/bin";
    const std::string appSource = bins + "/../tests/upgrade_test_app";
    WriteFile(app.file("TestApp"), ReadFile(appSource));
    WriteFile(app.file("Vozoraze3"), ReadFile(bins + "/Vozoraze3"));
    ::chmod(app.file("TestApp").c_str(), 0750);
    ::chmod(app.file("Vozoraze3").c_str(), 0755);
    // The new version: the same program with bytes of its own at the end.
    newVersion = ReadFile(appSource) + "\nversion 2.0 of the test program\n";
    WriteFile(site.file("TestApp"), newVersion);
  }
  // Runs the old version until it has ended; its temporary folder is ours.
  void runOldVersion() {
    // TMPDIR points at tmp, so the upgrade program's private copy lands in a folder the test can
    // inspect. The old version must exit by itself within 20 s.
    plat::ChildProcessPlan child;
    child.program = app.file("TestApp");
    // The first argument repeats the program path as argv[0]; then come the information file
    // address and the installed version 1.0.
    child.arguments = {child.program, server.url("/info.txt"), "1.0"};
    child.environment = {"TMPDIR=" + tmp.path(), "PATH=/usr/bin:/bin"};
    child.timeout = 20s;
    const auto r = plat::RunChildProcess(child);
    ASSERT_EQ(r.outcome, plat::ChildOutcome::Exited) << r.errorText;
  }

  TempDir site, app, tmp;
  ScriptServer server{"file_server.py", site.path()};
  std::string newVersion;
};

TEST_F(SelfUpgradeTest, DownloadHandOverReplaceAndRestart) {
  // The digest is that of the served file, so the check passes.
  WriteFile(site.file("info.txt"), "#version=2.0\n#url=" + server.url("/TestApp") +
                                        "\n#sha256=" + FileSha256Hex(site.file("TestApp")) + "\n");
  runOldVersion();
  // The restarted program writes its line when it closes the file: wait for the whole line.
  const auto restarted = [&] {
    const std::string s = ReadFile(app.file("restarted.txt"));
    return !s.empty() && s.back() == '\n';
  };
  // On failure, status.txt shows how far the old version got.
  ASSERT_TRUE(PumpUntil(restarted, 20s)) << ReadFile(app.file("status.txt"));
  // The upgrade program restarts the new version with the restart switch alone.
  EXPECT_EQ(ReadFile(app.file("restarted.txt")), "/afterupgrade\n");
  EXPECT_EQ(ReadFile(app.file("TestApp")), newVersion);
  struct stat st {};
  ASSERT_EQ(::stat(app.file("TestApp").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0750u);  // the program keeps its permissions
  EXPECT_FALSE(Exists(app.file("TestApp.uTMP")));
  // The status file shows the download and the hand-over, with no box.
  EXPECT_EQ(ReadFile(app.file("status.txt")), "downloaded " + app.file("TestApp.uTMP") + "\nhanding over\n");
  // The upgrade program's private copy removed itself.
  ASSERT_TRUE(PumpUntil([&] { return ::rmdir(tmp.path().c_str()) == 0 || errno != ENOTEMPTY; }, 20s));
}

TEST_F(SelfUpgradeTest, DigestMismatchReplacesNothing) {
  // No file has this digest, so the check must fail.
  WriteFile(site.file("info.txt"), "#version=2.0\n#url=" + server.url("/TestApp") + "\n#sha256=" +
                                        std::string(64, '0') + "\n");
  const std::string before = ReadFile(app.file("TestApp"));
  runOldVersion();
  // This gives a wrongful restart time to show up before the checks.
  PumpFor(300ms);
  EXPECT_FALSE(Exists(app.file("restarted.txt")));
  EXPECT_EQ(ReadFile(app.file("TestApp")), before);
  EXPECT_FALSE(Exists(app.file("TestApp.uTMP")));
  const std::string status = ReadFile(app.file("status.txt"));
  // OnAborted writes its line before the error box is noted.
  EXPECT_NE(status.find("aborted\nbox: The file TestApp does not match the SHA-256 digest"), std::string::npos) << status;
  EXPECT_EQ(::rmdir(tmp.path().c_str()), 0);  // no copy of the upgrade program was made
}

}  // namespace
}  // namespace zoz
