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

// The line as the web connection makes and writes it (httpServerClientLog.cpp).
void writeLine(httpDomainPermissions& domain, const W3CFieldFlags& fields, const Request& r) {
  thread_local std::string line;
  line.clear();
  W3CRequestFacts facts;
  facts.clientIP = r.peerAddr;
  facts.clientPort = r.peerPort;
  facts.userName = r.account;
  facts.siteName = r.site;
  facts.serverIP = r.localAddr;
  facts.serverPort = r.localPort;
  facts.method = r.method == 0 ? "GET" : "-";
  facts.uriStem = r.path;
  facts.uriQuery = r.params;
  facts.logData = r.isapiLogData;
  facts.status = r.status;
  facts.version = r.version;
  facts.host = r.host;
  facts.userAgent = r.userAgent;
  facts.cookie = r.cookie;
  facts.referer = r.referer;
  facts.bytesSent = r.bytesSent;
  facts.bytesReceived = r.bytesReceived;
  facts.start = r.start;
  AppendW3CLine(line, fields, facts, LogClockAt(::time(nullptr)));
  domain.WriteW3CLogLine(line, r.site);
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
