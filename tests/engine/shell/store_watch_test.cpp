// The configuration writes' record: the folder check leaves no name in the folder, and
// what a crash left half-written goes at the next start.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <sys/inotify.h>
#include <unistd.h>

#include "engine/shell/ServerIni.h"
#include "engine/shell/StoreWatch.h"
#include "tests/engine/shell/folder_fixtures.h"

namespace fs = std::filesystem;
using namespace bv::shell;
using namespace bv::shell::test;

TEST(StoreWatch, TheFolderCheckNeverNamesItsFile) {
  TempDir dir;
  // Any name the check gave its file, however briefly, would be seen here: a folder that
  // turns read-only at that moment would keep it.
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, dir.path.c_str(), IN_CREATE | IN_MOVED_TO), 0);
  std::string why;
  EXPECT_TRUE(FolderTakesNewFiles(dir.path, 256 * 1024, &why)) << why;
  EXPECT_TRUE(FolderTakesNewFiles(dir.path.string() + "/", 0, &why)) << why;
  char events[4096];
  EXPECT_LT(::read(watch, events, sizeof events), 0) << "the check named a file in the folder";
  ::close(watch);
  EXPECT_TRUE(contents(dir.path).empty());
  EXPECT_FALSE(FolderTakesNewFiles((dir.path / "missing").string(), 10, &why));
  EXPECT_NE(why.find("cannot create a file in"), std::string::npos) << why;
}

TEST(StoreWatch, LeftoversOfACrashAreRemovedAtStart) {
  TempDir dir;
  // (name, removed)
  const std::pair<const char*, bool> rows[] = {
      {".store-check.Ab12Cd", true},   {"BrisvelServer.ini.tmp.x1Y2z3", true},
      {"FTP - user - Main - bob.fcf.tmp4242.7", true}, {"BrisvelServer.ini", false},
      {".store-check.notes", false},   {"notes.txt.tmp.x1Y2z3", false},
  };
  for (const auto& [name, removed] : rows) writeFile(dir.path / name, "x");
  EXPECT_EQ(RemoveLeftoverTempFiles(dir.path), 3);
  for (const auto& [name, removed] : rows) EXPECT_EQ(fs::exists(dir.path / name), !removed) << name;
}
