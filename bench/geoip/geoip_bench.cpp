// Country lookups per second: the lookup itself (parse + search) and the whole
// late-bound call through the object broker with an owned result, on 1 and 8
// threads. items_per_second is lookups per second per benchmark row.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "geoip/BuiltInTable.h"
#include "geoip/Country.h"
#include "platform/ObjectBroker.h"

namespace {

// 4096 addresses built once from a Mersenne Twister seeded with 7, so every run looks up the same
// list.
const std::vector<std::string>& addresses() {
  static const std::vector<std::string> list = [] {
    std::mt19937 rng(7);
    std::vector<std::string> v;
    for (int i = 0; i < 4096; ++i) {
      uint32_t a = rng();
      v.push_back(std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 255) + "." +
                  std::to_string((a >> 8) & 255) + "." + std::to_string(a & 255));
    }
    return v;
  }();
  return list;
}

void BM_LookUpFullName(benchmark::State& state) {
  static const geolocus::Country country(geolocus::builtInTable());
  const auto& list = addresses();
  // Each thread starts 97 entries further on, so the 8 threads do not walk the list in step; i &
  // 4095 wraps the index over the 4096 entries.
  size_t i = static_cast<size_t>(state.thread_index()) * 97;
  for (auto _ : state) {
    benchmark::DoNotOptimize(country.LookUpFullName(list[i++ & 4095]));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LookUpFullName)->Threads(1)->Threads(8)->UseRealTime();

// The object is created once, on the first call, from the libraries searched in BV_BENCH_BIN_DIR;
// on failure the error is printed and nullptr is kept, which the benchmark reports as an error.
bv::BrokerObject* brokerCountry() {
  static std::unique_ptr<bv::BrokerObject> obj = [] {
    auto& b = bv::ObjectBroker::instance();
    b.addSearchDirectory(BV_BENCH_BIN_DIR);
    std::string error;
    auto o = b.create("Geolocus.Country", &error);
    if (!o) fprintf(stderr, "cannot create Geolocus.Country: %s\n", error.c_str());
    return o;
  }();
  return obj.get();
}

void BM_BrokerLookUpFullName(benchmark::State& state) {
  bv::BrokerObject* obj = brokerCountry();
  if (obj == nullptr) {
    state.SkipWithError("library not found");
    return;
  }
  // The method id is looked up once, before the loop, so only the call itself is timed.
  const int id = obj->methodId("LookUpFullName");
  const auto& list = addresses();
  size_t i = static_cast<size_t>(state.thread_index()) * 97;
  // out is declared once per thread and filled again by every call.
  bv::OwnedString out;
  for (auto _ : state) {
    obj->call(id, {list[i++ & 4095]}, out);
    benchmark::DoNotOptimize(out.c_str());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BrokerLookUpFullName)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
