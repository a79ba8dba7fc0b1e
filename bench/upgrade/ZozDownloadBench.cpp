// Downloads one URL through ZozHTTP into a file (or memory) and prints the
// time taken: "seconds=<s> bytes=<n> ok=<0|1>". Peak memory is measured by the
// caller (run_download_bench.py) from the process's resource usage.
//
//   bench_zoz_download URL OUTFILE     body streamed to OUTFILE
//   bench_zoz_download URL -           body kept in memory (cap raised)
#include <chrono>
#include <cstdio>
#include <string>

#include "platform/EventLoop.h"
#include "upgrade/ZozHTTP.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s URL OUTFILE|-\n", argv[0]);
    return 2;
  }
  plat::EventLoop loop;
  zoz::ZozHTTP http;
  http.URL = argv[1];
  http.Proxy.AccessType = zoz::ZozHTTPAccessType::atDirect;
  std::string out = argv[2];
  if (out == "-")
    http.MemoryBodyCap = 1ull << 31;
  else
    http.OutputFileName = out;
  bool ok = false;
  int64_t bytes = 0;
  http.OnDone = [&](const std::string&, int64_t size, const std::string*) {
    ok = true;
    bytes = size;
  };
  auto start = std::chrono::steady_clock::now();
  http.Read(true);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("seconds=%.6f bytes=%lld ok=%d\n", seconds, static_cast<long long>(bytes), ok ? 1 : 0);
  return ok ? 0 : 1;
}
