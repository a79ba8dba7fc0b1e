// Child-process runs (the CGI runner's platform layer): a trivial program and a
// small sh script with input and output through the runner, beside a bare
// fork/exec/wait written here as the floor.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/ChildProcess.h"

namespace {

void BM_RunTrue(benchmark::State& state) {
  plat::ChildProcessPlan plan;
  plan.program = "/bin/true";
  plan.timeout = std::chrono::seconds(10);
  for (auto _ : state) {
    plat::ChildProcessResult r = plat::RunChildProcess(plan);
    if (!r.ok()) state.SkipWithError("run failed");
  }
}
BENCHMARK(BM_RunTrue)->UseRealTime();

void BM_RunShScript(benchmark::State& state) {
  plat::ChildProcessPlan plan;
  plan.program = "/bin/sh";
  plan.arguments = {"/bin/sh", "-c", "echo Content-Type: text/plain; echo; cat"};
  plan.environment = {"REQUEST_METHOD=POST", "CONTENT_LENGTH=1024"};
  plan.input.assign(1024, 'x');
  plan.timeout = std::chrono::seconds(10);
  for (auto _ : state) {
    plat::ChildProcessResult r = plat::RunChildProcess(plan);
    if (!r.ok() || r.output.size() != 1024 + 26) state.SkipWithError("run failed");
  }
}
BENCHMARK(BM_RunShScript)->UseRealTime();

void BM_BareForkExecTrue(benchmark::State& state) {
  for (auto _ : state) {
    pid_t pid = ::fork();
    if (pid == 0) {
      ::execl("/bin/true", "/bin/true", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
}
BENCHMARK(BM_BareForkExecTrue)->UseRealTime();

}  // namespace
