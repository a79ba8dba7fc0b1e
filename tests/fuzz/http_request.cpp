// Fuzzes the HTTP request reader through a fake connection: the input arrives in pieces
// whose sizes come from the input itself; POST bodies up to 1 MiB are accepted, others
// are discarded, every request is answered at once. Checks that the reader always makes
// progress, never hands out more body than announced, and that the path and URL helpers
// it feeds keep their promises.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/net/http/HttpRequestReader.h"
#include "engine/net/http/HttpSrvHelpers.h"

using namespace bv::net;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

void checkPath(const HttpRequest& r) {
  const std::string decoded = Httpsrv::UrlDecode(r.Path);
  check(decoded.find('\0') == std::string::npos);
  const std::string doc = Httpsrv::AbsolutisePath("/srv/www/" + decoded);
  check(doc.rfind("/", 0) == 0);  // stays absolute
  check(Httpsrv::AbsolutisePath(doc) == doc);
  check(doc.find("/../") == std::string::npos && doc.find("/./") == std::string::npos);
  std::string v;
  Httpsrv::ExtractURLEncodedValue(r.Params, "a", v);
  check(v.find('\0') == std::string::npos);
  Httpsrv::GetCookieValue(r.RequestCookies, "id", v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t piece = 1 + data[0] % 64;  // how the bytes arrive
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);

  HttpRequestReader::Limits limits;
  limits.maxHeadBytes = 4096;
  HttpRequestReader reader("80", limits);
  std::string pending;
  std::size_t offset = 0;
  std::int64_t bodyExpected = 0, bodySeen = 0;
  bool inBody = false;

  for (std::size_t rounds = 0;; ++rounds) {
    check(rounds < 4 * size + 16);  // progress on every round
    if (offset < input.size()) {
      const std::size_t n = std::min(piece, input.size() - offset);
      pending.append(input.substr(offset, n));
      offset += n;
    }
    const auto step = reader.feed(pending);
    check(step.consumed <= pending.size());
    const std::size_t bodySize = step.body.size();
    pending.erase(0, step.consumed);
    switch (step.event) {
      case HttpRequestReader::Event::Head: {
        const HttpRequest& r = reader.request();
        check(r.RequestContentLength >= 0 && r.RequestContentLength <= limits.maxContentLength);
        checkPath(r);
        if (r.Method == "POST" && r.RequestContentLength <= 1024 * 1024) {
          reader.acceptBody();
          bodyExpected = r.RequestContentLength;
          bodySeen = 0;
          inBody = true;
        } else {
          reader.discardBody();
          reader.nextRequest();
        }
        break;
      }
      case HttpRequestReader::Event::Body:
        check(inBody && bodySize == step.consumed && bodySize > 0);
        bodySeen += static_cast<std::int64_t>(bodySize);
        check(bodySeen <= bodyExpected);
        break;
      case HttpRequestReader::Event::BodyEnd:
        check(inBody && bodySeen == bodyExpected);
        inBody = false;
        reader.nextRequest();
        break;
      case HttpRequestReader::Event::Error:
        check(reader.errorStatus() == 400 || reader.errorStatus() == 411 || reader.errorStatus() == 431 ||
              reader.errorStatus() == 505);
        return 0;
      case HttpRequestReader::Event::NeedMore:
        if (offset >= input.size()) return 0;
        break;
    }
  }
}
