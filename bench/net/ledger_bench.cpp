// The admission ledger's cost per connection (no sockets: the kernel look is a stub).
//
//   BM_LedgerBelowLimit/<live>  Admit, a request's phases (Waiting, Busy, Idle) and Leave
//                               of one connection while <live> others from 64 addresses
//                               are busy: the accept path of a server with room
//   BM_LedgerAtLimitIdle/<limit>    Admit of a newcomer at a full server of <limit>
//                                   idle keep-alive connections, each from an address of
//                                   its own (the rule's walk and pick), then the
//                                   victim's Leave
//   BM_LedgerAtLimitUnread/<limit>  the same with downloads their clients took nothing of
//                                   for their rest (the look at the kernel before the
//                                   doom is a stub here)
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

// A full server of `limit` connections, each from an address of its own as the clients
// of a crowd come, in `resting` (an idle keep-alive connection, or a download whose
// client took nothing); each newcomer takes the place of one unused for long, which
// leaves.
void atLimit(benchmark::State& state, ConnectionLedger::Phase resting) {
  const auto limit = static_cast<uint32_t>(state.range(0));
  int64_t now = 1000000;
  ConnectionLedger ledger(limitsOf(limit), [&now] { return now; }, [](int, uint64_t) { return int64_t{-1}; });
  std::vector<ConnectionLedger::Entry*> byHandle;
  auto enter = [&] {
    auto a = ledger.Admit(static_cast<uint32_t>(byHandle.size()), byHandle.size());
    ledger.SetPhase(a.entry, ConnectionLedger::Phase::Busy);
    ledger.SetPhase(a.entry, resting);
    byHandle.push_back(a.entry);
    return a.victims;
  };
  for (uint32_t i = 0; i < limit; ++i) enter();
  for (auto _ : state) {
    now += bv::net::kTransferRest.count() + 1;  // every connection surely unused
    for (const auto& v : enter())
      if (v.reason != ConnectionLedger::Reason::RefusedAllBusy) ledger.Leave(byHandle[v.handle]);
  }
}

void BM_LedgerAtLimitIdle(benchmark::State& state) { atLimit(state, ConnectionLedger::Phase::Idle); }
BENCHMARK(BM_LedgerAtLimitIdle)->Arg(256)->Arg(4000);

void BM_LedgerAtLimitUnread(benchmark::State& state) { atLimit(state, ConnectionLedger::Phase::Transfer); }
BENCHMARK(BM_LedgerAtLimitUnread)->Arg(256)->Arg(4000);

}  // namespace

BENCHMARK_MAIN();
