// The upgrade program's rules: its arguments, and how downloads replace files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "HttpFixtures.h"
#include "upgrade/upgrader/UpgradeHelper.h"

namespace zoz::helper {
namespace {

using zoztest::Exists;
using zoztest::ReadFile;
using zoztest::TempDir;
using zoztest::WriteFile;

// ParseHelperArgs accepts an optional --wait-pid <number> and --remove-self, then the program path
// and a restart parameter that must start with '+'. The parameter's last character is not kept in
// params, and in these rows setup mode is on only when that character is '1'. A missing '+', a
// non-numeric pid and an extra argument are each rejected.
TEST(UpgradeHelperArgs, Forms) {
  struct Row {
    std::vector<std::string> args;
    bool ok;
    int pid;
    bool removeSelf;
    std::string program, params;
    bool setup;
  } rows[] = {
      {{"/opt/a b/prog", "+/afterupgrade0"}, true, 0, false, "/opt/a b/prog", "/afterupgrade", false},
      {{"--wait-pid", "42", "--remove-self", "/x+y/p", "+/afterupgrade1"}, true, 42, true, "/x+y/p", "/afterupgrade", true},
      {{"/p", "+ 2"}, true, 0, false, "/p", "", false},  // a blank restart parameter gives none
      {{"/p", "+"}, true, 0, false, "/p", "", false},
      {{}, false, 0, false, "", "", false},
      {{"/p"}, false, 0, false, "", "", false},
      {{"/p", "/afterupgrade0"}, false, 0, false, "", "", false},
      {{"--wait-pid", "x", "/p", "+0"}, false, 0, false, "", "", false},
      {{"/p", "+0", "extra"}, false, 0, false, "", "", false},
  };
  for (const Row& r : rows) {
    HelperArgs a;
    // Each row is labelled by its last argument, or "(none)".
    SCOPED_TRACE(r.args.empty() ? std::string("(none)") : r.args.back());
    ASSERT_EQ(ParseHelperArgs(r.args, a), r.ok);
    // After a refused parse the outputs are not checked.
    if (!r.ok) continue;
    EXPECT_EQ(a.waitPid, r.pid);
    EXPECT_EQ(a.removeSelf, r.removeSelf);
    EXPECT_EQ(a.programPath, r.program);
    EXPECT_EQ(a.params, r.params);
    EXPECT_EQ(a.setupMode, r.setup);
  }
}

// Gives the program and a readme different modes, so the tests can see whether replacing a file
// keeps its permissions.
class InstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile(program(), "old");
    ::chmod(program().c_str(), 0750);
    WriteFile(dir.file("readme.txt"), "old readme");
    ::chmod(dir.file("readme.txt").c_str(), 0600);
  }
  std::string program() const { return dir.file("prog"); }
  static unsigned mode(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
  }
  TempDir dir;
};

// Each name.uTMP download replaces name. Existing targets keep their mode, while a file that did
// not exist before gets 0644.
TEST_F(InstallTest, ReplacesTargetsKeepingTheirPermissions) {
  WriteFile(dir.file("prog.uTMP"), "new");
  WriteFile(dir.file("readme.txt.uTMP"), "new readme");
  WriteFile(dir.file("plugin.so.uTMP"), "\x7f" "ELF new library");  // the program is already replaced
  const InstallResult r = InstallDownloads(program(), false);
  EXPECT_TRUE(r.failed.empty());
  EXPECT_EQ(r.installed.size(), 3u);
  EXPECT_EQ(ReadFile(program()), "new");
  EXPECT_EQ(mode(program()), 0750u);
  EXPECT_EQ(ReadFile(dir.file("readme.txt")), "new readme");
  EXPECT_EQ(mode(dir.file("readme.txt")), 0600u);
  EXPECT_EQ(ReadFile(dir.file("plugin.so")), "\x7f" "ELF new library");
  EXPECT_EQ(mode(dir.file("plugin.so")), 0644u);
  EXPECT_TRUE(r.setupProgram.empty());
}

// Here prog-9.1.uTMP replaces the program itself and leaves no prog-9.1 file, while other
// downloads are installed under their own names.
TEST_F(InstallTest, FirstProgramFileStandsForTheProgram) {
  WriteFile(dir.file("notes.txt.uTMP"), "notes");
  WriteFile(dir.file("prog-9.1.uTMP"), "#!/bin/sh\necho new\n");
  const InstallResult r = InstallDownloads(program(), false);
  EXPECT_EQ(ReadFile(program()), "#!/bin/sh\necho new\n");
  EXPECT_FALSE(Exists(dir.file("prog-9.1")));
  EXPECT_EQ(ReadFile(dir.file("notes.txt")), "notes");
}

// In setup mode, a download that is not the program is installed as executable 0755 and reported
// as setupProgram, and the program stays untouched.
TEST_F(InstallTest, SetupModeInstallsTheSetupProgramBesideIt) {
  WriteFile(dir.file("setup.exe.uTMP"), "setup");
  const InstallResult r = InstallDownloads(program(), true);
  EXPECT_EQ(r.setupProgram, dir.file("setup.exe"));
  EXPECT_EQ(ReadFile(program()), "old");
  EXPECT_EQ(mode(dir.file("setup.exe")), 0755u);

  // A setup download that carries the program's own name replaces the program; the
  // program is never run as a setup program (and so never deleted afterwards).
  WriteFile(dir.file("prog.uTMP"), "\x7f" "ELF v2");
  // In setup mode, the program's own download replaces it, and setupProgram is left empty.
  const InstallResult again = InstallDownloads(program(), true);
  EXPECT_TRUE(again.setupProgram.empty());
  EXPECT_EQ(ReadFile(program()), "\x7f" "ELF v2");
}

// The child exits after 100 ms without being reaped, so the first wait must return on a zombie.
TEST(UpgradeHelperWait, ReturnsForEndedProcesses) {
  const pid_t child = ::fork();
  if (child == 0) {
    ::usleep(100 * 1000);
    ::_exit(0);
  }
  WaitForProcessEnd(child);  // a zombie counts as ended
  int status = 0;
  // Reaping with WNOHANG succeeds only if the child had already exited when the wait returned.
  EXPECT_EQ(::waitpid(child, &status, WNOHANG), child);
  WaitForProcessEnd(child);  // gone: returns at once
  WaitForProcessEnd(0);
}

}  // namespace
}  // namespace zoz::helper
