// Parse time of the largest request the administration endpoint accepts (1 MiB) on the
// service thread: HTTP framing of the bytes as they arrive in 16 KiB reads, then the
// dispatcher (envelope, authentication, handler). The body is a CHECK_CONNECTION whose
// data element carries ~1 MiB of elements the reader walks past, the costliest shape.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "engine/admin/AdminDispatcher.h"
#include "engine/admin/AdminPermissions.h"
#include "engine/admin/AdminServer.h"
#include "engine/net/http/HttpRequestReader.h"
#include "engine/shell/ServerIni.h"

namespace {

using bv::net::HttpRequestReader;

constexpr std::size_t kMiB = 1024 * 1024;
constexpr std::size_t kRead = 16384;

std::string body1MiB(std::string_view password) {
  std::string data;
  while (data.size() < kMiB - 400) data += "<x>y</x>";
  const std::string_view head =
      "<?xml version=\"1.0\"?>\r\n<message><type>request</type><adminlogindata><username>root"
      "</username><password>@</password></adminlogindata><requestType>CHECK_CONNECTION"
      "</requestType><data>@</data></message>\r\n";
  const std::size_t pw = head.find('@'), dt = head.find('@', pw + 1);
  return std::string(head.substr(0, pw)).append(password).append(head.substr(pw + 1, dt - pw - 1))
      .append(data).append(head.substr(dt + 1));
}

std::string request1MiB(std::string_view password) {
  const std::string body = body1MiB(password);
  return "POST / HTTP/1.1\r\nHost: 127.0.0.1:30000\r\nConnection: Keep-Alive\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Feeds the request in reads of kRead bytes and collects the body as the endpoint does.
std::string frame(const std::string& request) {
  HttpRequestReader reader("30000");
  std::string pending, body;
  std::size_t offset = 0;
  for (;;) {
    if (offset < request.size()) {
      const std::size_t n = std::min(kRead, request.size() - offset);
      pending.append(request, offset, n);
      offset += n;
    }
    std::string_view view(pending);
    bool more = true;
    while (more) {
      const HttpRequestReader::Step s = reader.feed(view);
      switch (s.event) {
        case HttpRequestReader::Event::Head:
          body.reserve(static_cast<std::size_t>(reader.request().RequestContentLength));
          reader.acceptBody();
          break;
        case HttpRequestReader::Event::Body: body.append(s.body); break;
        case HttpRequestReader::Event::BodyEnd: return body;
        case HttpRequestReader::Event::Error: return {};
        case HttpRequestReader::Event::NeedMore: more = false; break;
      }
      view.remove_prefix(s.consumed);
    }
    pending.assign(view);
  }
}

struct Endpoint {
  Endpoint() {
    char tmpl[] = "/tmp/bv-parse-bench-XXXXXX";
    dir = ::mkdtemp(tmpl);
    bv::shell::SetConfigFolder(dir);
    bv::admin::AdminServer::RegisterOwnHandlers();
    admins = std::make_unique<bv::admin::AdminPermissions>();
    admins->ChangePassword("root", "s3cret");
    dispatcher = std::make_unique<bv::admin::AdminDispatcher>(*admins, nullptr, nullptr);
  }
  ~Endpoint() { std::filesystem::remove_all(dir); }
  std::string dir;
  std::unique_ptr<bv::admin::AdminPermissions> admins;
  std::unique_ptr<bv::admin::AdminDispatcher> dispatcher;
};

Endpoint& endpoint() {
  static Endpoint e;
  return e;
}

void BM_Framing_1MiBPost(benchmark::State& state) {
  const std::string request = request1MiB("s3cret");
  for (auto _ : state) benchmark::DoNotOptimize(frame(request));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * request.size()));
}
BENCHMARK(BM_Framing_1MiBPost)->Unit(benchmark::kMillisecond);

void run(benchmark::State& state, std::string_view password, bool expectAnswer) {
  Endpoint& e = endpoint();
  const std::string request = request1MiB(password);
  for (auto _ : state) {
    const std::string body = frame(request);
    bv::admin::DispatchResult r = e.dispatcher->HandleRequest(body, "127.0.0.1");
    if (!r.answer || r.authFailed == expectAnswer) state.SkipWithError("unexpected answer");
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * request.size()));
}

// Framing + envelope + authentication + CHECK_CONNECTION (no container: no save step).
void BM_FramingAndDispatch_1MiB(benchmark::State& state) { run(state, "s3cret", true); }
BENCHMARK(BM_FramingAndDispatch_1MiB)->Unit(benchmark::kMillisecond);

// The same body with a wrong password: what an unauthenticated sender costs.
void BM_FramingAndDispatch_1MiB_WrongPassword(benchmark::State& state) { run(state, "nope", false); }
BENCHMARK(BM_FramingAndDispatch_1MiB_WrongPassword)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
