#include "platform/ChildProcess.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

using namespace std::chrono_literals;

namespace plat {
namespace {

namespace fs = std::filesystem;

const char* kSh = "/bin/sh";
const char* kPerl = "/usr/bin/perl";

// A temporary folder with script files, removed with the fixture.
class ChildProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/bv-child-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string script(const std::string& name, const std::string& text) {
    std::string path = dir_ + "/" + name;
    std::ofstream(path) << text;
    ::chmod(path.c_str(), 0755);
    return path;
  }

  static ChildProcessPlan shell(const std::string& command) {
    ChildProcessPlan plan;
    plan.program = kSh;
    plan.arguments = {kSh, "-c", command};
    plan.timeout = 20s;
    return plan;
  }

  std::string dir_;
};

// No child of this process is left, running or as a zombie.
void ExpectNoChildren() {
  errno = 0;
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

// Processes of the group that are still alive (zombies of other parents excluded).
int LiveProcessesInGroup(pid_t group) {
  int live = 0;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    long ppid = 0, pgrp = 0;
    rest >> state >> ppid >> pgrp;
    if (pgrp == group && state != 'Z') ++live;
  }
  return live;
}

TEST_F(ChildProcessTest, EchoOfStdinLargerThanAPipeBothWays) {
  // 3 MiB in and out: written and read in one loop, or a child blocked on a full
  // stdout while we block on a full stdin would hang both.
  std::string input(3 << 20, 'x');
  for (size_t i = 0; i < input.size(); i += 4099) input[i] = static_cast<char>('a' + i % 26);
  struct Case {
    const char* interpreter;
    const char* text;
  } cases[] = {{kSh, "exec cat\n"}, {kPerl, "binmode STDIN; binmode STDOUT; local $/; print <STDIN>;\n"}};
  for (const auto& c : cases) {
    ChildProcessPlan plan;
    plan.program = c.interpreter;
    plan.arguments = {c.interpreter, script("echo", c.text)};
    plan.input = input;
    plan.timeout = 20s;
    ChildProcessResult r = RunChildProcess(plan);
    EXPECT_EQ(r.outcome, ChildOutcome::Exited) << c.interpreter;
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.output == input) << c.interpreter << " gave " << r.output.size() << " bytes";
  }
  ExpectNoChildren();
}

TEST_F(ChildProcessTest, EnvironmentArgumentsAndFolderAreExactlyTheGivenOnes) {
  std::string sub = dir_ + "/work dir";
  fs::create_directory(sub);
  // Arguments reach the program as they are: no shell sees "$(...)", "*" or quotes.
  const std::string tricky = "a b $(touch pwned) * \"q\" ;";
  struct Case {
    const char* interpreter;
    const char* text;
  } cases[] = {
      {kSh, "pwd; for a in \"$@\"; do echo \"[$a]\"; done; env | sort\n"},
      {kPerl, "use Cwd; print getcwd(), \"\\n\"; print \"[$_]\\n\" for @ARGV; print \"$_=$ENV{$_}\\n\" for sort keys %ENV;\n"},
  };
  for (const auto& c : cases) {
    ChildProcessPlan plan;
    plan.program = c.interpreter;
    plan.arguments = {c.interpreter, script("env", c.text), tricky, ""};
    plan.environment = {"QUERY_STRING=a=1&b=2", "REQUEST_METHOD=GET", "EMPTY="};
    plan.workingDirectory = sub;
    plan.timeout = 20s;
    ChildProcessResult r = RunChildProcess(plan);
    ASSERT_EQ(r.outcome, ChildOutcome::Exited) << r.errorText;
    std::string expected = sub + "\n[" + tricky + "]\n[]\n";
    // sh adds PWD (and perl sees nothing else): the rest is exactly what we gave.
    if (std::string(c.interpreter) == kSh) expected += "EMPTY=\nPWD=" + sub + "\nQUERY_STRING=a=1&b=2\nREQUEST_METHOD=GET\n";
    else expected += "EMPTY=\nQUERY_STRING=a=1&b=2\nREQUEST_METHOD=GET\n";
    EXPECT_EQ(r.output, expected) << c.interpreter;
    EXPECT_FALSE(fs::exists(sub + "/pwned"));
  }
}

TEST_F(ChildProcessTest, ExitStatusStderrAndSignals) {
  ChildProcessResult r = RunChildProcess(shell("echo oops >&2; exit 3"));
  EXPECT_EQ(r.outcome, ChildOutcome::Exited);
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_EQ(r.output, "");
  EXPECT_EQ(r.errorOutput, "oops\n");
  EXPECT_FALSE(r.ok());

  r = RunChildProcess(shell("kill -TERM $$"));
  EXPECT_EQ(r.outcome, ChildOutcome::Signalled);
  EXPECT_EQ(r.signal, SIGTERM);

  // The engine ignores SIGPIPE; the child must not inherit that: "yes | head" ends.
  ChildProcessResult piped = RunChildProcess(shell("yes | head -c 5"));
  EXPECT_EQ(piped.outcome, ChildOutcome::Exited);
  EXPECT_EQ(piped.output, "y\ny\ny");
  ExpectNoChildren();
}

TEST_F(ChildProcessTest, ChildThatIgnoresItsInputDoesNotBlockUs) {
  ChildProcessPlan plan = shell("echo done");
  plan.input.assign(8 << 20, 'z');  // far beyond what a pipe holds; nobody reads it
  ChildProcessResult r = RunChildProcess(plan);
  EXPECT_EQ(r.outcome, ChildOutcome::Exited);
  EXPECT_EQ(r.output, "done\n");
  EXPECT_LT(r.elapsed, 10s);
}

TEST_F(ChildProcessTest, StartFailuresSayWhy) {
  std::string plain = script("not-executable", "echo hi\n");
  ::chmod(plain.c_str(), 0644);
  struct Case {
    std::string program, folder;
    int error;
  } cases[] = {
      {dir_ + "/missing", "", ENOENT},
      {plain, "", EACCES},
      {kSh, dir_ + "/no-such-folder", ENOENT},
  };
  for (const auto& c : cases) {
    ChildProcessPlan plan;
    plan.program = c.program;
    plan.workingDirectory = c.folder;
    ChildProcessResult r = RunChildProcess(plan);
    EXPECT_EQ(r.outcome, ChildOutcome::StartFailed) << c.program;
    EXPECT_EQ(r.startError, c.error) << c.program;
    EXPECT_NE(r.errorText.find(c.program), std::string::npos) << r.errorText;
  }
  ExpectNoChildren();
}

TEST_F(ChildProcessTest, TimeOutKillsTheWholeGroupAndReapsTheChild) {
  // The script starts a second sleeper in its group and both hold stdout open.
  ChildProcessPlan plan = shell("sleep 30 & sleep 30");
  plan.timeout = 300ms;
  ChildProcessResult r = RunChildProcess(plan);
  EXPECT_EQ(r.outcome, ChildOutcome::TimedOut);
  EXPECT_GE(r.elapsed, 300ms);
  EXPECT_LT(r.elapsed, 5s);
  pid_t group = r.pid;
  ASSERT_GT(group, 0);
  int live = 0;
  for (int i = 0; i < 200 && (live = LiveProcessesInGroup(group)) != 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(live, 0);
  ExpectNoChildren();
}

TEST_F(ChildProcessTest, EndlessOutputStopsAtTheBound) {
  struct Case {
    const char* command;
    bool toStderr;
  } cases[] = {{"while :; do echo 0123456789abcdef; done", false}, {"yes error >&2", true}};
  for (const auto& c : cases) {
    ChildProcessPlan plan = shell(c.command);
    plan.maxOutput = 1 << 20;
    plan.maxErrorOutput = 64 << 10;
    ChildProcessResult r = RunChildProcess(plan);
    EXPECT_EQ(r.outcome, ChildOutcome::OutputOverflow) << c.command;
    if (c.toStderr)
      EXPECT_EQ(r.errorOutput.size(), plan.maxErrorOutput);
    else
      EXPECT_EQ(r.output.size(), plan.maxOutput);
    EXPECT_LT(r.elapsed, 10s);
  }
  ExpectNoChildren();
}

TEST_F(ChildProcessTest, OnlyTheThreeStandardDescriptorsReachTheChild) {
  int leaky = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
  ASSERT_GE(leaky, 0);
  ChildProcessResult r = RunChildProcess(shell("ls -1 /proc/$$/fd"));
  ::close(leaky);
  EXPECT_EQ(r.output, "0\n1\n2\n");
}

TEST_F(ChildProcessTest, FiftyConcurrentRunsNeverWaitForEachOther) {
  // Each child echoes its own input and needs end of file on stdin to finish: a
  // child holding a sibling's pipe end would keep that sibling running to its
  // time-out.
  constexpr int kRuns = 50;
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  auto started = std::chrono::steady_clock::now();
  for (int i = 0; i < kRuns; ++i) {
    threads.emplace_back([&, i] {
      ChildProcessPlan plan = shell("sleep 0.2; cat; echo end >&2");
      plan.input = "run " + std::to_string(i) + "\n";
      plan.timeout = 15s;
      ChildProcessResult r = RunChildProcess(plan);
      if (r.outcome == ChildOutcome::Exited && r.output == plan.input && r.errorOutput == "end\n") ++good;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), kRuns);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 12s);
  ExpectNoChildren();
}

}  // namespace
}  // namespace plat
