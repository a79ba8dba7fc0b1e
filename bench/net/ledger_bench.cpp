// The admission ledger's cost per connection (no sockets: the kernel look is a stub).
//
//   BM_LedgerBelowLimit/<live>  Admit, a request's phases (Waiting, Busy, Idle) and Leave
//                               of one connection while <live> others from 64 addresses
//                               are busy: the accept path of a server with room
//   BM_LedgerAtLimit/<limit>    Admit of a newcomer from a new address at a full server
//                               of <limit> idle keep-alive connections (the rule's walk
//                               and pick), then the victim's Leave
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "engine/net/sockets/ConnectionLedger.h"

using bv::net::ConnectionLedger;

namespace {

constexpr uint32_t kAddresses = 64;

ConnectionLedger::Limits limitsOf(uint32_t max) {
  ConnectionLedger::Limits l;
  l.maxConnections = max;
  l.maxStalledPerAddress = 0;  // the rule alone
  return l;
}

void BM_LedgerBelowLimit(benchmark::State& state) {
  const auto live = static_cast<uint32_t>(state.range(0));
  int64_t now = 1000000;
  ConnectionLedger ledger(limitsOf(live + 1000), [&now] { return now; }, [](int, uint64_t) { return int64_t{-1}; });
  std::vector<ConnectionLedger::Entry*> held;
  for (uint32_t i = 0; i < live; ++i) {
    held.push_back(ledger.Admit(i % kAddresses, i).entry);
    ledger.SetPhase(held.back(), ConnectionLedger::Phase::Busy);
  }
  uint64_t handle = live;
  for (auto _ : state) {
    auto a = ledger.Admit(static_cast<uint32_t>(handle % kAddresses), handle);
    ledger.SetPhase(a.entry, ConnectionLedger::Phase::Busy);
    ledger.SetPhase(a.entry, ConnectionLedger::Phase::Idle);
    ledger.Leave(a.entry);
    ++handle;
    ++now;
  }
  for (auto* e : held) ledger.Leave(e);
}
BENCHMARK(BM_LedgerBelowLimit)->Arg(64)->Arg(4000);

void BM_LedgerAtLimit(benchmark::State& state) {
  const auto limit = static_cast<uint32_t>(state.range(0));
  int64_t now = 1000000;
  ConnectionLedger ledger(limitsOf(limit), [&now] { return now; }, [](int, uint64_t) { return int64_t{-1}; });
  std::vector<ConnectionLedger::Entry*> byHandle;
  auto enter = [&](uint32_t addr) {
    auto a = ledger.Admit(addr, byHandle.size());
    ledger.SetPhase(a.entry, ConnectionLedger::Phase::Busy);
    ledger.SetPhase(a.entry, ConnectionLedger::Phase::Idle);
    byHandle.push_back(a.entry);
    return a.victims;
  };
  for (uint32_t i = 0; i < limit; ++i) enter(i % kAddresses);
  for (auto _ : state) {
    now += 3000;  // every idle connection past its rest
    // A newcomer from an address of its own, as the clients of a crowd come.
    for (const auto& v : enter(kAddresses + static_cast<uint32_t>(byHandle.size())))
      if (v.reason != ConnectionLedger::Reason::RefusedAllBusy) ledger.Leave(byHandle[v.handle]);
  }
}
BENCHMARK(BM_LedgerAtLimit)->Arg(256)->Arg(4000);

}  // namespace

BENCHMARK_MAIN();
