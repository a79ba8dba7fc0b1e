// FolderEntries: a folder's names read once by a check are taken by the listing that
// follows, only while the folder is the one read and unchanged, and only once.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "engine/shell/FolderEntries.h"
#include "engine/shell/serverCache.h"

namespace fs = std::filesystem;
using namespace bv::shell;

namespace {

class FolderNamesTest : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/bv-shell-names-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
  }
  void TearDown() override {
    OfferFolderNames("", FolderNames{});  // no offer outlives the test
    fs::remove_all(dir_);
  }
  std::string make(const std::string& folder, std::initializer_list<const char*> files) {
    fs::create_directories(dir_ / folder);
    for (const char* f : files) std::ofstream(dir_ / folder / f) << f;
    // Older than a time grain: a change from now on moves the folder's time.
    timespec times[2] = {};
    ::clock_gettime(CLOCK_REALTIME, &times[1]);
    times[1].tv_sec -= 100;
    times[0] = times[1];
    EXPECT_EQ(::utimensat(AT_FDCWD, (dir_ / folder).c_str(), times, 0), 0);
    return (dir_ / folder).string();
  }
  // The folder's names, each read made as a listing makes it.
  static std::vector<std::string> listed(const std::string& folder) {
    std::vector<std::string> names;
    for (const FolderEntry& e : ReadFolderEntries(folder, FolderReadOptions{})) names.push_back(e.name);
    std::sort(names.begin(), names.end());
    return names;
  }
  // What a check read of folder, less `drop`: a listing that shows it lacking `drop`
  // took the offer rather than reading the folder again.
  static FolderNames readLess(const std::string& folder, const std::string& drop) {
    FolderNames n;
    EXPECT_TRUE(ReadFolderNames(folder, n));
    const auto at = std::find(n.names.begin(), n.names.end(), drop);
    EXPECT_NE(at, n.names.end());
    n.types.erase(n.types.begin() + (at - n.names.begin()));
    n.names.erase(at);
    return n;
  }
  fs::path dir_;
};

TEST_F(FolderNamesTest, AListingTakesTheOfferOnceAndOnlyOfTheUnchangedFolder) {
  const std::string d = make("d", {"a.txt", "b.txt"});
  const std::string e = make("e", {"x.txt"});
  const std::vector<std::string> all{"a.txt", "b.txt"}, lessB{"a.txt"};

  OfferFolderNames(d, readLess(d, "b.txt"));
  EXPECT_EQ(listed(e), std::vector<std::string>{"x.txt"});  // another folder: read, the offer stays
  EXPECT_EQ(listed(d + "/"), lessB);                         // taken (a trailing '/' names the same folder)
  EXPECT_EQ(listed(d), all);                                 // once

  OfferFolderNames(d, readLess(d, "b.txt"));
  std::ofstream(dir_ / "d" / "c.txt") << "c";  // changed since the check read it
  EXPECT_EQ(listed(d), (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));

  // Replaced by a folder of the same name made anew (another identity).
  OfferFolderNames(d, readLess(d, "b.txt"));
  fs::rename(d, dir_ / "old");
  fs::create_directory(d);
  std::ofstream(fs::path(d) / "n.txt") << "n";
  EXPECT_EQ(listed(d), std::vector<std::string>{"n.txt"});

  FolderNames none;
  EXPECT_FALSE(ReadFolderNames((dir_ / "missing").string(), none));
  // An offer of nothing withdraws the one kept.
  fs::remove_all(d);
  const std::string again = make("d", {"a.txt", "b.txt"});
  OfferFolderNames(again, readLess(again, "b.txt"));
  OfferFolderNames(again, std::move(none));
  EXPECT_EQ(listed(again), all);
}

// The cache's search for a tagged page reads the whole folder; a listing right after it
// shows what the folder holds then, also when a file came in between.
TEST_F(FolderNamesTest, ATaggedPageSearchLeavesTheListingAsTheFolderIs) {
  const std::string d = make("site", {"page.html", "logo@bob.png"});
  const auto search = [&d] {
    serverCache cache;  // a cache of its own: it has kept no tagged names yet, so it reads
    std::string key = d + "/index.html";
    bool isFolder = true, exists = true;
    int64_t size = 1;
    cache.GetPathInfo(key, isFolder, exists, size);
    EXPECT_FALSE(exists);
  };
  search();
  EXPECT_EQ(listed(d), (std::vector<std::string>{"logo@bob.png", "page.html"}));
  search();
  std::ofstream(fs::path(d) / "new.html") << "n";
  EXPECT_EQ(listed(d), (std::vector<std::string>{"logo@bob.png", "new.html", "page.html"}));
}

}  // namespace
