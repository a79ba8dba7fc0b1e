// The MD5 index pass over a temporary tree: digests against md5sum, walk rules, the
// index file, ordering across passes, stops that never publish a partial digest.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>

#include "engine/ftp/ftpIndexThread.h"

namespace bv::ftp {
namespace {

// Converts seconds since the epoch to broken-down UTC with gmtime_r, so the index's date text does
// not depend on the machine's time zone.
struct tm utcTime(int64_t t) {
  const time_t tt = static_cast<time_t>(t);
  struct tm out {};
  ::gmtime_r(&tt, &out);
  return out;
}

// Options for a quick, repeatable pass: pause set to zero, UTC as local time and a fixed "now", so
// DateText picks its form from that constant rather than the real clock. With blockSize at 1 <<
// 20, big.bin (3 * (1 << 20) + 17 bytes) spans four blocks, the last holding 17 bytes.
IndexThread::Options fastOptions() {
  IndexThread::Options o;
  o.pause = std::chrono::milliseconds(0);
  o.blockSize = 1 << 20;
  o.localTime = utcTime;
  o.now = 1781481600;  // 2026-06-15
  return o;
}

// Runs the system md5sum tool and keeps the first 32 characters of its output, the hex digest,
// upper-cased to match the index's form; if the command cannot start or prints nothing, the result
// is an empty string.
std::string md5sum(const std::string& path) {
  std::string out;
  if (FILE* p = ::popen(("md5sum '" + path + "'").c_str(), "r")) {
    char buf[128];
    if (std::fgets(buf, sizeof buf, p)) out.assign(buf, 32);
    ::pclose(p);
  }
  std::transform(out.begin(), out.end(), out.begin(), ::toupper);
  return out;
}

std::string readFile(const std::string& path) {
  std::stringstream ss;
  ss << std::ifstream(path, std::ios::binary).rdbuf();
  return ss.str();
}

struct Rec {
  std::string path, size, date, kind, digest;
};
// Splits an index record on '?': SplitRecord yields the path and digest, then size, date and the
// one-character kind are cut from the text after the path. Example: for "P?5?D?-..." the rest
// after the path is "5?D?-...", so size is "5", the rest becomes "D?-...", date is "D" and kind is
// "-".
Rec parse(const std::string& line) {
  Rec r;
  std::string digest;
  EXPECT_TRUE(ftpIndexLines::SplitRecord(line, r.path, r.digest)) << line;
  std::string rest = line.substr(r.path.size() + 1);
  r.size = rest.substr(0, rest.find('?'));
  rest = rest.substr(r.size.size() + 1);
  r.date = rest.substr(0, rest.find('?'));
  r.kind = rest.substr(r.date.size() + 1, 1);
  return r;
}

class IndexTree : public ::testing::Test {
 protected:
  // Builds the tree: folder a with a small file, an empty file, a random multi-block file, a
  // nested folder, a FIFO, a dangling link, a link to its parent ("loop") and a link to its own
  // subfolder; folder b with a file and a subfolder whose file must never be walked.
  void SetUp() override {
    std::string t = "/tmp/ftpindex_XXXXXX";
    root_ = ::mkdtemp(t.data());
    a_ = root_ + "/a";
    b_ = root_ + "/b";
    for (const std::string& d : {a_, a_ + "/sub", b_, b_ + "/bsub"}) ::mkdir(d.c_str(), 0755);
    std::ofstream(a_ + "/one.txt") << "hello";
    std::ofstream{a_ + "/empty.bin"};
    std::string big(3 * (1 << 20) + 17, '\0');
    // A fixed seed gives big.bin the same content on each run.
    std::mt19937 rng(5);
    for (char& c : big) c = static_cast<char>(rng());
    std::ofstream(a_ + "/big.bin", std::ios::binary) << big;
    std::ofstream(a_ + "/sub/deep.txt") << "deep";
    ::mkfifo((a_ + "/fifo").c_str(), 0644);
    ::symlink("/nonexistent/target", (a_ + "/dangling").c_str());
    ::symlink("..", (a_ + "/loop").c_str());
    ::symlink("sub", (a_ + "/insub").c_str());
    std::ofstream(b_ + "/b.txt") << "bee";
    std::ofstream(b_ + "/bsub/hidden.txt") << "not walked";
    index_ = IndexThread::IndexFileName(root_, "Main");
  }
  void TearDown() override { std::system(("rm -rf '" + root_ + "'").c_str()); }

  // The first character of each entry is a flag: "i" for a, which is walked into, and "-" for b,
  // whose subfolders are listed but not walked, as the assertions on bsub show.
  std::vector<std::string> folderList() const { return {"i" + a_, "-" + b_ + "/"}; }

  std::string root_, a_, b_, index_;
};

TEST_F(IndexTree, RecordsDigestsAndFile) {
  std::vector<std::string> sunk;
  IndexThread pass("Main", folderList(), index_, [&](const std::string& r) { sunk.push_back(r); },
                   fastOptions());
  ASSERT_TRUE(pass.RunPass());
  const std::vector<std::string> result = pass.Result();
  EXPECT_EQ(sunk, result);  // no previous file: all records are new, in walk order
  EXPECT_EQ(index_, root_ + "/Index.diz-Main");

  std::string joined;
  // The file holds each record followed by CRLF, in the same order as Result().
  for (const std::string& r : result) joined += r + "\r\n";
  EXPECT_EQ(readFile(index_), joined);

  std::map<std::string, int> count;
  std::map<std::string, Rec> byPath;
  for (const std::string& line : result) {
    const Rec r = parse(line);
    ++count[r.path];
    byPath[r.path] = r;
    ASSERT_EQ(r.digest.size(), 32u);
    EXPECT_EQ(r.digest.find_first_not_of("0123456789ABCDEF"), std::string::npos) << line;
  }
  // Each regular file's digest must equal md5sum's, including the empty file and the multi-block
  // big.bin.
  for (const char* f : {"/one.txt", "/empty.bin", "/big.bin", "/sub/deep.txt"}) {
    const std::string p = a_ + f;
    ASSERT_TRUE(byPath.count(p)) << p;
    EXPECT_EQ(byPath[p].digest, md5sum(p)) << p;
    EXPECT_EQ(byPath[p].kind, "-");
  }
  EXPECT_EQ(byPath[a_ + "/big.bin"].size, std::to_string(3 * (1 << 20) + 17));
  EXPECT_EQ(byPath[b_ + "/b.txt"].digest, md5sum(b_ + "/b.txt"));
  EXPECT_EQ(byPath[a_ + "/fifo"].digest, bv::shell::names::kEmptyDigest);  // not a regular file: never opened
  EXPECT_EQ(byPath[a_ + "/sub"].kind, "d");
  EXPECT_EQ(byPath[a_ + "/sub"].digest, bv::shell::names::kEmptyDigest);
  EXPECT_EQ(byPath[a_ + "/insub"].kind, "d");  // a linked folder is listed, not walked
  EXPECT_FALSE(count.count(a_ + "/loop"));     // a link that leads out is not indexed
  EXPECT_EQ(count[a_], 1);                    // an entry's root once
  EXPECT_EQ(count[a_ + "/sub"], 2);           // from its parent and from its own walk
  EXPECT_EQ(count[b_ + "/bsub"], 1);          // '-' entry: listed, not walked
  EXPECT_FALSE(count.count(b_ + "/bsub/hidden.txt"));
  EXPECT_FALSE(count.count(a_ + "/dangling"));
  for (const auto& [path, n] : count) EXPECT_EQ(path.find(a_ + "/loop/"), std::string::npos) << path;

  // Feeding the records to ftpIndexLines gives a lookup by exact path that returns "" for folders,
  // a path in other case and unknown paths.
  ftpIndexLines lines;
  for (const std::string& r : result) lines.Add(r);
  EXPECT_EQ(lines.DigestOf(a_ + "/one.txt"), md5sum(a_ + "/one.txt"));
  EXPECT_EQ(lines.DigestOf(a_ + "/sub/"), "");  // folders have no digest
  EXPECT_EQ(lines.DigestOf(a_ + "/ONE.TXT"), "");  // paths compare exactly
  EXPECT_EQ(lines.DigestOf(root_ + "/nothing"), "");
}

TEST_F(IndexTree, SecondPassPutsNewRecordsFirst) {
  IndexThread first("Main", folderList(), index_, nullptr, fastOptions());
  ASSERT_TRUE(first.RunPass());
  const std::vector<std::string> before = first.Result();

  // Saves a's times before adding new.txt, because creating a file changes its folder's
  // modification time; restoring them keeps a's record identical, so the multiset comparison below
  // can hold.
  struct stat st {};
  ::stat(a_.c_str(), &st);
  std::ofstream(a_ + "/new.txt") << "new";
  struct timespec keep[2] = {st.st_atim, st.st_mtim};
  ::utimensat(AT_FDCWD, a_.c_str(), keep, 0);  // the folder's record stays as it was

  IndexThread second("Main", folderList(), index_, nullptr, fastOptions());
  ASSERT_TRUE(second.RunPass());
  const std::vector<std::string> after = second.Result();
  ASSERT_EQ(after.size(), before.size() + 1);
  EXPECT_EQ(parse(after[0]).path, a_ + "/new.txt");
  // Compared as multisets because only the new record's position is asserted, not the order of the
  // others.
  EXPECT_EQ(std::multiset<std::string>(after.begin() + 1, after.end()),
            std::multiset<std::string>(before.begin(), before.end()));
}

TEST_F(IndexTree, StopNeverPublishesAPartialRecord) {
  // Stop after the first record: the pass ends inside the next hash, and that file's
  // record is dropped whole.
  std::vector<std::string> sunk;
  // The sink reaches the pass through this pointer, set after construction; the sink only runs
  // inside RunPass, which comes after the assignment.
  IndexThread* self = nullptr;
  IndexThread pass("Main", folderList(), index_, [&](const std::string& r) {
    sunk.push_back(r);
    self->RequestStop();
  }, fastOptions());
  self = &pass;
  // RunPass still returns true when it ends on a stop request.
  ASSERT_TRUE(pass.RunPass());
  ASSERT_EQ(sunk.size(), 1u);
  EXPECT_EQ(parse(sunk[0]).path, a_);  // the folder record of the walk's root
  // Only the one record handed to the sink reaches the index file.
  EXPECT_EQ(readFile(index_), sunk[0] + "\r\n");
  for (const std::string& r : sunk) EXPECT_EQ(parse(r).digest.size(), 32u);
}

TEST_F(IndexTree, DateTextForms) {
  IndexThread::Options o = fastOptions();
  // A time in the same year as Options::now prints as "Mon DD HH:MM"; any other year prints as
  // "Mon DD  YYYY", with two spaces before the year.
  EXPECT_EQ(IndexThread::DateText(1781100420, o), "Jun 10 14:07");  // this year
  EXPECT_EQ(IndexThread::DateText(1073298000, o), "Jan 05  2004");  // another year
}

TEST_F(IndexTree, RunsOnItsThreadAtIdlePriority) {
  ftpIndexLines lines;
  {
    IndexThread pass("Main", folderList(), index_, [&](const std::string& r) { lines.Add(r); }, fastOptions());
    EXPECT_EQ(pass.Priority(), plat::ThreadPriority::Idle);
    // Start runs the pass on its own thread; Join waits up to 60 seconds and must report that the
    // thread finished.
    ASSERT_TRUE(pass.Start());
    ASSERT_TRUE(pass.Join(std::chrono::seconds(60)));
  }
  EXPECT_EQ(lines.DigestOf(a_ + "/big.bin"), md5sum(a_ + "/big.bin"));
  EXPECT_FALSE(readFile(index_).empty());

  // A pass that would take long ends promptly when its owner frees it.
  IndexThread::Options slow = fastOptions();
  // A 200 ms pause makes the pass long enough that it is still running when reset destroys it.
  slow.pause = std::chrono::milliseconds(200);
  auto running = std::make_unique<IndexThread>("Main", folderList(), index_, nullptr, slow);
  ASSERT_TRUE(running->Start());
  running.reset();  // requests the stop and joins
  // The test passes once destruction returns; a destructor that did not stop the pass would hang
  // here.
  SUCCEED();
}

}  // namespace
}  // namespace bv::ftp
