// Fuzz target: what the web server reads from others: an upload form's multipart body
// (MultipartFormReader) and a CGI program's output (SplitCgiOutput). The first byte
// picks the block size the body is fed in; a multipart body must give the same result
// in any cutting (status, file name, content), and the content a body gives is never
// longer than the body. A CGI output's body is always its tail.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/web/MultipartFormReader.h"
#include "engine/web/TICSCGI.h"

namespace {

using bv::web::MultipartFormReader;

struct Result {
  MultipartFormReader::Status status;
  std::string name, content;
  bool operator==(const Result&) const = default;
};

Result readBody(std::string_view body, size_t step) {
  Result r;
  MultipartFormReader reader("XyZ");
  reader.OnFileStart = [&](const std::string&, const std::string& name) {
    r.name = name;
    return name != "stop";
  };
  reader.OnFileData = [&](const char* p, size_t n) {
    r.content.append(p, n);
    return true;
  };
  r.status = MultipartFormReader::Status::More;
  for (size_t i = 0; i < body.size() && r.status == MultipartFormReader::Status::More; i += step)
    r.status = reader.Feed(body.substr(i, step));
  if (r.status == MultipartFormReader::Status::More) r.status = reader.Finish();
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  const size_t step = 1 + data[0] % 97;
  const Result whole = readBody(body, body.size() + 1);
  const Result cut = readBody(body, step);
  // Content passed on before a failure may differ by where the body was cut; a result
  // that completed must be the same.
  if (whole.status == MultipartFormReader::Status::Done || cut.status == MultipartFormReader::Status::Done) {
    if (!(whole == cut)) __builtin_trap();
  }
  if (whole.content.size() > body.size() || cut.content.size() > body.size()) __builtin_trap();

  const bv::web::CgiAnswer a = bv::web::SplitCgiOutput(std::string(body));
  if (a.body.size() > body.size() || body.substr(body.size() - a.body.size()) != a.body) __builtin_trap();
  if (a.headerBlock.find("\r\n\r\n") != std::string::npos) __builtin_trap();
  return 0;
}
