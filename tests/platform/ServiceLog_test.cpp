#include "platform/ServiceLog.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

// Standard error goes to a file of its own while the object lives; Text() is what was
// written there.
class CapturedStandardError {
 public:
  CapturedStandardError() {
    path_ = ::testing::TempDir() + "servicelog-" + std::to_string(::getpid());
    fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    saved_ = ::dup(STDERR_FILENO);
    ::dup2(fd_, STDERR_FILENO);
  }
  ~CapturedStandardError() {
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    ::close(fd_);
    ::unlink(path_.c_str());
    ::unsetenv("JOURNAL_STREAM");
  }
  // "device:inode" of the file, as systemd names the journal's stream.
  std::string Stream() const {
    struct stat st {};
    ::fstat(fd_, &st);
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
  }
  std::string Text() const {
    std::string out;
    char buf[256];
    ssize_t n;
    for (off_t at = 0; (n = ::pread(fd_, buf, sizeof buf, at)) > 0; at += n) out.append(buf, static_cast<size_t>(n));
    return out;
  }

 private:
  std::string path_;
  int fd_ = -1;
  int saved_ = -1;
};

// Under the journal every line of a text carries its level; anywhere else (no variable,
// or one inherited from a parent whose standard error was the journal) the text stands
// alone. The text itself never changes.
TEST(ServiceLog, EachLineCarriesItsLevelOnlyWhenStandardErrorIsTheJournal) {
  enum class Stream { None, Ours, Another, Garbled };
  const struct {
    Stream stream;
    plat::LogLevel level;
    const char* text;
    const char* written;
  } cases[] = {
      {Stream::Ours, plat::LogLevel::Error, "not started", "<3>not started\n"},
      {Stream::Ours, plat::LogLevel::Warning, "warning: x", "<4>warning: x\n"},
      {Stream::Ours, plat::LogLevel::Info, "listening", "<6>listening\n"},
      {Stream::Ours, plat::LogLevel::Error, "first\nsecond\nthird", "<3>first\n<3>second\n<3>third\n"},
      {Stream::Ours, plat::LogLevel::Warning, "ends with its line end\n", "<4>ends with its line end\n"},
      {Stream::None, plat::LogLevel::Error, "first\nsecond", "first\nsecond\n"},
      {Stream::Another, plat::LogLevel::Error, "not started", "not started\n"},
      {Stream::Garbled, plat::LogLevel::Warning, "warning: x", "warning: x\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    CapturedStandardError captured;
    switch (c.stream) {
      case Stream::None: ::unsetenv("JOURNAL_STREAM"); break;
      case Stream::Ours: ::setenv("JOURNAL_STREAM", captured.Stream().c_str(), 1); break;
      case Stream::Another: ::setenv("JOURNAL_STREAM", (captured.Stream() + "1").c_str(), 1); break;
      case Stream::Garbled: ::setenv("JOURNAL_STREAM", (captured.Stream() + "x").c_str(), 1); break;
    }
    plat::StandardErrorLine(c.text, c.level);
    EXPECT_EQ(captured.Text(), c.written);
  }
}

TEST(ServiceLog, TheEngineNameStartsTheFirstLineAfterTheLevel) {
  CapturedStandardError captured;
  ::setenv("JOURNAL_STREAM", captured.Stream().c_str(), 1);
  plat::SetServiceLogName("Engine");
  plat::ServiceLog("cannot listen\non 127.0.0.1:21", plat::LogLevel::Error);
  plat::ServiceLog("listening");
  plat::SetServiceLogName("BrisvelServerEngine");
  EXPECT_EQ(captured.Text(), "<3>Engine: cannot listen\n<3>on 127.0.0.1:21\n<6>Engine: listening\n");
}

}  // namespace
