// Fuzzes the Authorization value: the credentials parser on its own, then the value in
// a request to a connection that asks for Basic and one that asks for Digest. Checks the
// parser's promises (lower-case names, no name twice, at most kMaxAuthParams), that no
// made-up value gets in (a nonce cannot be forged), and that every request is answered.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/net/http/HttpAuth.h"
#include "tests/engine/net/http/FakeHttpConnection.h"

using namespace bv::net;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string value(reinterpret_cast<const char*>(data), size);
  HttpAuth::TCredentials c;
  if (HttpAuth::ParseCredentials(value, c)) {
    check(!c.Scheme.empty() && c.Params.size() <= HttpAuth::kMaxAuthParams);
    for (std::size_t i = 0; i < c.Params.size(); ++i) {
      const std::string& name = c.Params[i].first;
      check(!name.empty() && name.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ=\" ,") == std::string::npos);
      for (std::size_t j = 0; j < i; ++j) check(c.Params[j].first != name);
    }
    if (const std::string* nonce = c.Find("nonce"))
      check(HttpAuth::CheckNonce(*nonce, 1709211909) == HttpAuth::TNonceState::Invalid);
  }
  // The value as a header line of a request (line ends would end the line).
  for (char& ch : value)
    if (ch == '\r' || ch == '\n') ch = ' ';
  for (const TAuthenticationType type : {atBasic, atDigest}) {
    test::FakeHttpLink link;
    link.authType = type;
    link.digestMethod = daBoth;
    link.onPassword = [](THttpConnectionBase* conn, std::string& p) {
      if (conn->AuthUserName == "joe") p = "secret";
    };
    bool served = false;
    link.onGet = [&served](THttpConnectionBase* conn, THttpGetFlag& f) {
      if (f != hgSendDoc) return;
      served = true;
      conn->AnswerString(f, "", "text/plain", "", "ok");
    };
    test::FakeHttpConnection conn(link);
    conn.Feed("GET /a HTTP/1.1\r\nHost: h\r\nAuthorization: " + value + "\r\n\r\n");
    check(conn.sent().rfind("HTTP/1.1 ", 0) == 0);
    // Basic credentials joe:secret may be guessed; nothing else may pass.
    if (served) check(type == atBasic && conn.AuthUserName == "joe" && conn.AuthPassword == "secret");
  }
  return 0;
}
