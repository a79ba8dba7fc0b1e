// A server kind for tests: controllers that count what the container asks of them.
#pragma once

#include <memory>
#include <string>

#include "engine/shell/serverContainer.h"

namespace bv::admin::test {

// Counters shared by every FakeServer of one kind, which tests read to see how often the container
// called each hook; clientCount starts at -1 so a test can tell "never set" from a count of zero.
struct FakeStats {
  int loads = 0, shutdowns = 0, saves = 0, ticks = 0;
  uint32_t lastTick = 0;
  int clientCount = -1;
};

class FakeServer : public shell::ServerController {
 public:
  // runs decides whether LoadAndStart leaves the server running, which lets a test build a server
  // that never comes up.
  FakeServer(std::string name, FakeStats& stats, bool runs) : name_(std::move(name)), stats_(stats), runs_(runs) {}
  std::string Name() const override { return name_; }
  void LoadAndStart(shell::StoreJournal*) override {
    ++stats_.loads;
    // IsRunning stays false until LoadAndStart, and afterwards is true only when runs was given as
    // true.
    running_ = runs_;
  }
  void Shutdown(shell::StoreJournal*) override {
    ++stats_.shutdowns;
    running_ = false;
  }
  void SaveSettings(shell::StoreJournal*) override { ++stats_.saves; }
  bool IsRunning() const override { return running_; }
  void PostTick(uint32_t s) override {
    ++stats_.ticks;
    stats_.lastTick = s;
  }
  void SetClientCount(int n) override { stats_.clientCount = n; }

 private:
  std::string name_;
  // Refers to the owning FakeKind's stats, so that FakeKind has to outlive every server its
  // factory made.
  FakeStats& stats_;
  bool runs_;
  bool running_ = false;
};

// Registers the kind for the life of the object.
class FakeKind {
 public:
  explicit FakeKind(shell::ServerKind kind, bool runs = true) : kind_(kind) {
    // The factory captures this, so all servers it creates count into this object's stats; the
    // destructor unregisters the kind before stats is destroyed.
    shell::RegisterServerKind(kind, [this, runs](shell::serverContainer&, const std::string& name) {
      return std::make_unique<FakeServer>(name, stats, runs);
    });
  }
  ~FakeKind() { shell::UnregisterServerKind(kind_); }
  FakeStats stats;

 private:
  shell::ServerKind kind_;
};

}  // namespace bv::admin::test
