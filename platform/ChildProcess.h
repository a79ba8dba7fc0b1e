// ChildProcess: runs one program as a child process, feeds it its standard input
// and collects its standard output and error, all on the calling thread.
//
// API summary
//   plat::ChildProcessPlan plan;
//   plan.program = "/usr/bin/perl";                  // run as is: no shell, no PATH search
//   plan.arguments = {"/usr/bin/perl", "/srv/cgi/env.pl"};   // argv, argv[0] included
//   plan.environment = {"GATEWAY_INTERFACE=CGI/1.1", "QUERY_STRING=a=1"};
//   plan.workingDirectory = "/srv/cgi";              // chdir in the child; "" keeps ours
//   plan.input = body;                               // written to stdin, then stdin closed
//   plan.timeout = std::chrono::seconds(30);         // kNoTimeout: wait as long as it takes
//   plan.maxOutput = 16 << 20; plan.maxErrorOutput = 64 << 10;
//   plat::ChildProcessResult r = plat::RunChildProcess(plan);
//   switch (r.outcome) { case plat::ChildOutcome::Exited: use(r.exitCode, r.output); ... }
//
//   plat::SpawnDetached(program, arguments)          start and forget (a desktop helper)
//
// Rules of a run
//   - The child gets exactly three descriptors: 0 (a pipe fed with `input`), 1 and 2
//     (pipes read by the caller). Every other descriptor is closed in the child, so
//     a child never holds another run's pipe ends and concurrent runs (one per
//     thread) never wait on each other's end of file. Our own pipe ends are
//     close-on-exec from their creation.
//   - argv is `arguments` exactly (no shell, no quoting); the environment is exactly
//     `environment` (empty: an empty environment); signal dispositions and the mask
//     are reset to the defaults in the child.
//   - The child leads a process group of its own. On time-out, and when an output
//     passes its bound, the whole group is killed (SIGKILL) before the child is
//     reaped, so the group id cannot have been reused. Every child is reaped before
//     RunChildProcess returns; processes the child left in its group after a normal
//     exit are the script's business and are not killed.
//   - stdin is written, and stdout and stderr are read, in one poll loop with one
//     deadline; a child that stops reading its input does not block the loop (what
//     it did not take is dropped, and SIGPIPE never reaches this process).
//   - The run ends when the child has exited and both outputs have reached end of
//     file, or at the deadline, or when an output passes its bound. Output beyond a
//     bound is dropped; the result keeps the first maxOutput / maxErrorOutput bytes.
//
// Threads: RunChildProcess may be called from any number of threads at once; it
// blocks its caller for at most about `timeout`. The result belongs to the caller.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace plat {

inline constexpr std::chrono::milliseconds kNoTimeout = std::chrono::milliseconds::max();

struct ChildProcessPlan {
  std::string program;                   // absolute (or cwd-relative) path of the program
  std::vector<std::string> arguments;    // argv; empty: {program}
  std::vector<std::string> environment;  // "NAME=value" entries, exactly these
  std::string workingDirectory;          // chdir in the child; empty: the caller's folder
  std::string input;                     // standard input; closed after the last byte
  std::chrono::milliseconds timeout = kNoTimeout;
  size_t maxOutput = 16u << 20;          // bound of standard output, bytes
  size_t maxErrorOutput = 1u << 20;      // bound of standard error, bytes
};

enum class ChildOutcome {
  Exited,          // the child ended by itself: exitCode holds its status
  Signalled,       // the child was ended by a signal it did not get from us: signal holds it
  TimedOut,        // the deadline passed: the group was killed, outputs hold what came
  OutputOverflow,  // an output passed its bound: the group was killed, outputs cut there
  StartFailed,     // the program could not be started: startError / errorText say why
};

struct ChildProcessResult {
  ChildOutcome outcome = ChildOutcome::StartFailed;
  int exitCode = -1;   // Exited only
  int signal = 0;      // Signalled only
  int pid = 0;         // the child's process id, also its process group's (0: not started)
  int startError = 0;  // errno of the failed start (ENOENT, EACCES, a failed chdir ...)
  std::string errorText;  // StartFailed: "cannot start <program>: <reason>"
  std::string output;
  std::string errorOutput;
  std::chrono::milliseconds elapsed{0};

  bool ok() const { return outcome == ChildOutcome::Exited && exitCode == 0; }
};

ChildProcessResult RunChildProcess(const ChildProcessPlan& plan);

// Starts program with arguments in a session of its own, standard descriptors on
// /dev/null, and does not wait for it (a helper thread reaps it when it ends).
// False with errorText set when it could not be started.
bool SpawnDetached(const std::string& program, const std::vector<std::string>& arguments,
                   std::string* errorText = nullptr);

// Readable name of an outcome ("exited", "timed out", ...), for logs.
const char* ChildOutcomeName(ChildOutcome outcome);

}  // namespace plat
