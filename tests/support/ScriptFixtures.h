// Test helpers shared by several test programs: a scratch folder and a helper script's
// loopback server.
#pragma once

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace bvtest {

// A fresh folder /tmp/<prefix>-XXXXXX, removed afterwards.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix) {
    std::string tmpl = "/tmp/" + prefix + "-XXXXXX";
    path_ = ::mkdtemp(tmpl.data()) ? tmpl : "";
  }
  ~TempDir() {
    if (!path_.empty()) std::system(("rm -rf '" + path_ + "'").c_str());
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A helper script's server: the shell command is started by the constructor (its first line
// of output is "PORT <port> PID <pid>") and the process stopped by the destructor.
class ScriptProcess {
 public:
  explicit ScriptProcess(const std::string& command) {
    pipe_ = ::popen(command.c_str(), "r");
    if (!pipe_) return;
    char line[128] = {0};
    if (std::fgets(line, sizeof line, pipe_)) std::sscanf(line, "PORT %d PID %d", &port_, &pid_);
  }
  ~ScriptProcess() {
    if (pid_ > 0) ::kill(pid_, SIGTERM);
    if (pipe_) ::pclose(pipe_);
  }
  ScriptProcess(const ScriptProcess&) = delete;
  ScriptProcess& operator=(const ScriptProcess&) = delete;
  bool ok() const { return port_ > 0; }
  int port() const { return port_; }

 private:
  FILE* pipe_ = nullptr;
  int port_ = 0, pid_ = 0;
};

}  // namespace bvtest
