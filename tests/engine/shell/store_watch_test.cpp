// The configuration writes' record: the folder check leaves no name in the folder, and a
// journal puts back every file a change wrote or made.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/shell/IniFile.h"
#include "engine/shell/ServerIni.h"
#include "engine/shell/StoreWatch.h"

namespace fs = std::filesystem;
using namespace bv::shell;

namespace {

struct TempDir {
  fs::path path;
  TempDir() {
    char tmpl[] = "/tmp/bv-store-watch-XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path); }
};

void writeFile(const fs::path& p, const std::string& text, fs::perms mode = fs::perms(0600)) {
  std::ofstream(p, std::ios::binary) << text;
  fs::permissions(p, mode);
}

// name -> "mode bytes" (folders: "folder") of everything in the folder.
std::map<std::string, std::string> contents(const fs::path& folder) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) {
    if (e.is_directory()) {
      out[e.path().filename()] = "folder";
      continue;
    }
    std::ifstream f(e.path(), std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    out[e.path().filename()] = std::to_string(static_cast<unsigned>(e.status().permissions())) + " " + s.str();
  }
  return out;
}

void saveIni(const fs::path& p, const std::string& key, const std::string& value) {
  IniFile ini;
  ASSERT_TRUE(ini.Load(p));
  ini.WriteString("Data", key, value);
  ASSERT_TRUE(ini.UpdateFile());
}

}  // namespace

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

TEST(StoreJournal, PutsBackWhatAChangeWroteAndRemovesWhatItMade) {
  TempDir dir;
  writeFile(dir.path / "main.ini", "[Data]\nkeep=1\n", fs::perms(0640));
  writeFile(dir.path / "bob.fcf", "/home/bob/\tRL\r\n");
  fs::create_directory(dir.path / "carol.fcf");  // a folder where a file would go
  const auto before = contents(dir.path);
  {
    StoreJournal journal;
    saveIni(dir.path / "main.ini", "keep", "2");
    saveIni(dir.path / "main.ini", "more", "3");  // a second write of the same file
    saveIni(dir.path / "new.ini", "made", "1");
    NoteStoreWrite(dir.path / "bob.fcf");  // as the account files' removal does
    ASSERT_EQ(::unlink((dir.path / "bob.fcf").c_str()), 0);
    NoteStoreWrite(dir.path / "carol.fcf");  // a write that failed: nothing to put back
    ASSERT_NE(contents(dir.path), before);

    std::string why;
    bool changed = false;
    EXPECT_TRUE(journal.Restore(&why, &changed)) << why;
    EXPECT_TRUE(changed);
    EXPECT_EQ(contents(dir.path), before);
    EXPECT_TRUE(journal.Restore(&why, &changed));
    EXPECT_FALSE(changed);  // already as it was: nothing is written again
  }
  // Closed: later writes are nobody's to put back.
  saveIni(dir.path / "main.ini", "keep", "4");
  StoreJournal empty;
  EXPECT_TRUE(empty.Restore(nullptr));
  EXPECT_NE(contents(dir.path), before);
}

TEST(StoreJournal, AFileThatCannotBePutBackIsNamed) {
  TempDir dir;
  writeFile(dir.path / "a.ini", "[Data]\nx=1\n");
  StoreJournal journal;
  saveIni(dir.path / "a.ini", "x", "2");
  saveIni(dir.path / "b.ini", "y", "1");
  // Something stands where the file goes back: a folder with a file in it.
  fs::remove(dir.path / "a.ini");
  fs::create_directories(dir.path / "a.ini" / "inside");
  std::string why;
  EXPECT_FALSE(journal.Restore(&why));
  EXPECT_NE(why.find("cannot put back " + (dir.path / "a.ini").string() + ": "), std::string::npos) << why;
  EXPECT_FALSE(fs::exists(dir.path / "b.ini"));  // the rest still goes back
}
