// One access-log line of a typical request (GET /1k, 200, 1024 bytes), made and written
// the way a web connection does when its request ends: W3C extended form with the
// default five fields and with all 22, into a domain whose log goes to a file (in the
// system's temporary folder, or BV_BENCH_DIR). With 4 threads the writers share the
// domain's log, as the carriers of one web server do.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "engine/accounts/AccessLogFormat.h"
#include "engine/accounts/httpDomainPermissions.h"

namespace fs = std::filesystem;
using namespace bv;
using namespace bv::accounts;

namespace {

struct Request {
  std::string peerAddr = "127.0.0.1", peerPort = "45416", account = "Guest", site = "Default";
  std::string localAddr = "127.0.0.1", localPort = "8080", path = "/1k", params, status = "200";
  std::string version = "HTTP/1.1", host = "127.0.0.1", userAgent = "wrk", cookie, referer, isapiLogData;
  int method = 0;
  uint64_t bytesSent = 1024, bytesReceived = 0;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
};

struct Log {
  fs::path dir;
  std::unique_ptr<httpDomainPermissions> domain;
  explicit Log(bool allFields) {
    const char* base = std::getenv("BV_BENCH_DIR");
    std::string tmpl = std::string(base ? base : "/tmp") + "/bv-bench-log-XXXXXX";
    dir = ::mkdtemp(tmpl.data());
    domain = std::make_unique<httpDomainPermissions>("Bench", "Default");
    domain->SetHTTPLogMode(2);
    if (allFields) domain->SetLogFields("true,true,true,true,true,true,true,true,true,true,true,true,true,true,true,true,true,true,true,true,true,true");
    domain->SetHTTPLogFileELFF((dir / "access.log").string());
    domain->SetFileLoggingEnabled(true);
  }
  ~Log() {
    domain.reset();
    fs::remove_all(dir);
  }
};

Log& logOf(bool allFields) {
  static Log five(false), all(true);
  return allFields ? all : five;
}

// The line as the web connection makes and writes it.
void writeLine(httpDomainPermissions& domain, const W3CFieldFlags& fields, const Request& r) {
  struct Stamp {
    time_t second = -1;
    std::string date, time;
  };
  thread_local Stamp stamp;
  if (const time_t now = ::time(nullptr); now != stamp.second) {
    const struct tm local = LocalTimeOf(now);
    stamp.date = LogDate(2, local);
    stamp.time = LogTime(local);
    stamp.second = now;
  }
  W3CFieldValues v;
  auto put = [&](W3CField field, auto&& make) {
    if (fields[field]) v[field] = make();
  };
  put(kW3CDate, [&] { return stamp.date; });
  put(kW3CTime, [&] { return stamp.time; });
  put(kW3CClientIP, [&] { return W3CValue(r.peerAddr); });
  put(kW3CClientPort, [&] { return W3CValue(r.peerPort); });
  put(kW3CUserName, [&] { return W3CValue(r.account); });
  put(kW3CSiteName, [&] { return W3CValue(r.site); });
  put(kW3CComputerName, [] { return std::string("-"); });
  put(kW3CServerIP, [&] { return W3CValue(r.localAddr); });
  put(kW3CServerPort, [&] { return W3CValue(r.localPort); });
  put(kW3CMethod, [&] { return std::string(r.method == 0 ? "GET" : "-"); });
  put(kW3CUriStem, [&] { return W3CValue(r.path); });
  put(kW3CUriQuery, [&] { return W3CValue(r.isapiLogData.empty() ? r.params : r.params + "|" + r.isapiLogData); });
  put(kW3CStatus, [&] { return W3CValue(r.status); });
  put(kW3CWin32Status, [] { return std::string("-"); });
  put(kW3CBytesSent, [&] { return std::to_string(r.bytesSent); });
  put(kW3CBytesReceived, [&] { return std::to_string(r.bytesReceived); });
  put(kW3CTimeTaken, [&] {
    const auto taken = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - r.start);
    return std::to_string(std::max<int64_t>(taken.count(), 0));
  });
  put(kW3CVersion, [&] { return W3CValue(r.version); });
  put(kW3CHost, [&] { return W3CValue(r.host); });
  put(kW3CUserAgent, [&] { return W3CValue(r.userAgent); });
  put(kW3CCookie, [&] { return W3CValue(r.cookie); });
  put(kW3CReferer, [&] { return W3CValue(r.referer); });
  domain.WriteW3CLogLine(BuildW3CLine(fields, v), r.site);
}

void BM_AccessLogLine(benchmark::State& state) {
  Log& log = logOf(state.range(0) != 0);
  const W3CFieldFlags fields = log.domain->GetLogFieldFlags();
  const Request request;
  for (auto _ : state) writeLine(*log.domain, fields, request);
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

// Argument: 0 the default five fields, 1 all 22.
BENCHMARK(BM_AccessLogLine)->Arg(0)->Arg(1);
BENCHMARK(BM_AccessLogLine)->Arg(0)->Threads(4)->UseRealTime();

BENCHMARK_MAIN();
