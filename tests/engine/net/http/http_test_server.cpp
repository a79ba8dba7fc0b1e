// Test-only HTTP server: the HTTP component alone (THttpMTServer, connections on worker
// threads) with its default handlers: documents with byte ranges, directory lists,
// Basic or Digest authentication, and one page of the page producer.
//
//   http_test_server --root DIR [--port N] [--workers N] [--dirlist] [--outside]
//                    [--auth none|basic|digest] [--realm TEXT] [--qop auth|auth-int|both]
//                    [--user NAME:PASSWORD]... [--protect PREFIX] [--templates DIR]
//                    [--hide PREFIX] [--nodelay]
//                    [--cert PEM --key PEM [--ca PEM] [--ssl-dir DIR] [--handshake-timeout MS]]
//
// Prints "PORT <n>" once it listens on 127.0.0.1. Ends when killed.
// With --cert and --key the server is the component's TLS form (TSslHttpMTServer):
//   --ca PEM          every client must present a certificate issued by that authority
//   --ssl-dir DIR     the TLS libraries are looked for in DIR; when they cannot be used the
//                     reason goes to stderr ("TLS off: ...") and the server serves plain HTTP
//   /whoami           answers the subject of the client's certificate ("none")
//   /renegotiate      renegotiates (TLS 1.2) or updates the keys (TLS 1.3), answers "renegotiating"
//   --protect PREFIX  only paths starting with PREFIX ask for credentials (OnAuthGetType)
//   --hide PREFIX     directory lists leave out names starting with PREFIX (OnFilterDirEntry)
//   /_page/NAME?K=V&rows=N  answers the template NAME with the tags K=V (all pairs) and a
//                     table "ITEMS" of N rows (tags N, NAME), each with a nested table
//                     "SUB" of as many rows as its row number (tag M)
// A request header "X-Clock-Skew: S" on a request with credentials makes its nonce
// check (and the nonce of its challenge) run S seconds later than now: stale nonces
// without waiting.
#include <stdlib.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "engine/net/http/HttpMTServer.h"
#include "engine/net/tls/Icslibeay.h"
#include "engine/net/tls/TSslHttpServer.h"
#include "engine/net/sockets/TWSocketWorkerPool.h"
#include "engine/shell/TextHelpers.h"
#include "platform/EventLoop.h"

using namespace bv::net;

namespace {

class TestConnection : public THttpMTConnection {
 public:
  using THttpMTConnection::THttpMTConnection;

 protected:
  std::time_t AuthNow() const override {
    if (RequestAuth.empty()) return std::time(nullptr);
    for (const std::string_view line : RequestHeader) {
      if (bv::shell::StartsWithText(line, "X-Clock-Skew:"))
        return std::time(nullptr) + bv::shell::StrToInt64Def(line.substr(13), 0);
    }
    return std::time(nullptr);
  }
};

// The outer row being produced, so that the nested table knows how many rows it has.
struct PageRows {
  int rows = 0;
  int outer = 0;
};

void answerPage(THttpConnectionBase* c, THttpGetFlag& flags) {
  THttpTags tags;
  int rows = 0;
  std::string_view q = c->Params;
  while (!q.empty()) {
    const std::size_t amp = q.find('&');
    const std::string_view pair = q.substr(0, amp);
    const std::size_t eq = pair.find('=');
    const std::string name(pair.substr(0, eq));
    const std::string value = eq == std::string_view::npos ? std::string() : Httpsrv::UrlDecode(pair.substr(eq + 1));
    if (name == "rows")
      rows = static_cast<int>(bv::shell::StrToInt64Def(value, 0));
    else if (!name.empty())
      tags.insert(tags.end(), {THttpTagValue(name), THttpTagValue(value)});
    if (amp == std::string_view::npos) break;
    q.remove_prefix(amp + 1);
  }
  PageRows state{rows, 0};
  c->OnGetRowData = [](THttpConnectionBase*, const std::string& table, int row, TStringIndex& data, bool& more,
                       void* user) {
    auto* s = static_cast<PageRows*>(user);
    if (table == "ITEMS" && row <= s->rows) {
      s->outer = row;
      data.Add("N", std::to_string(row));
      data.Add("NAME", "item " + std::to_string(row));
      more = true;
    } else if (table == "SUB" && row <= s->outer) {
      data.Add("M", std::to_string(row));
      more = true;
    }
  };
  c->AnswerPage(flags, "", "", Httpsrv::UrlDecode(c->Path.substr(7)), &state, tags);
  c->OnGetRowData = nullptr;
}

// The TLS paths: who the client's certificate names, and a renegotiation.
bool answerTls(THttpConnectionBase* c, THttpGetFlag& flags) {
  auto* socket = dynamic_cast<THttpMTConnection*>(c);
  if (!socket || !socket->SslEnable) return false;
  if (c->Path == "/whoami") {
    std::string who = "none";
    for (int i = 0; i < socket->PeerCertificates.Count(); ++i)
      if (socket->PeerCertificates[i]->VerifyDepth == 0) who = socket->PeerCertificates[i]->SubjectOneLine();
    c->AnswerString(flags, "", "text/plain", "", who + "\n");
    return true;
  }
  if (c->Path == "/renegotiate") {
    c->AnswerString(flags, "", "text/plain", "", socket->SslStartRenegotiation() ? "renegotiating\n" : "refused\n");
    return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  std::string root, port = "0", auth = "none", realm = "realm", qop = "auth", protect, templates, hide;
  std::string cert, key, ca, sslDir;
  int handshakeTimeout = 0;
  std::map<std::string, std::string> users;
  int workers = 2;
  THttpOptions options = 0;
  bool nodelay = false;
  for (int i = 1; i < argc; ++i) {
    const std::string k = argv[i];
    const std::string v = i + 1 < argc ? argv[i + 1] : "";
    if (k == "--dirlist") {
      options |= hoAllowDirList;
      continue;
    }
    if (k == "--outside") {
      options |= hoAllowOutsideRoot;
      continue;
    }
    if (k == "--nodelay") {
      nodelay = true;
      continue;
    }
    ++i;
    if (k == "--root") root = v;
    else if (k == "--port") port = v;
    else if (k == "--workers") workers = std::atoi(v.c_str());
    else if (k == "--auth") auth = v;
    else if (k == "--realm") realm = v;
    else if (k == "--qop") qop = v;
    else if (k == "--protect") protect = v;
    else if (k == "--templates") templates = v;
    else if (k == "--hide") hide = v;
    else if (k == "--user") users[v.substr(0, v.find(':'))] = v.substr(v.find(':') + 1);
    else if (k == "--cert") cert = v;
    else if (k == "--key") key = v;
    else if (k == "--ca") ca = v;
    else if (k == "--ssl-dir") sslDir = v;
    else if (k == "--handshake-timeout") handshakeTimeout = std::atoi(v.c_str());
  }
  char real[PATH_MAX];
  if (root.empty() || !::realpath(root.c_str(), real)) {
    std::fprintf(stderr, "usage: http_test_server --root DIR [options]\n");
    return 2;
  }
  std::signal(SIGPIPE, SIG_IGN);

  plat::EventLoop loop;
  if (!sslDir.empty()) GSSL_DLL_DIR = sslDir;
  TSslContext context;
  TSslHttpMTServer server;  // with TLS off on its listener: the plain component
  bool tls = !cert.empty() && !key.empty();
  if (tls) {
    context.SetSslCertFile(cert);
    context.SetSslPrivKeyFile(key);
    if (!ca.empty()) {
      context.SetSslCAFile(ca);
      context.SetSslVerifyPeer(true);
      context.SetSslVerifyPeerModes(SslSet(SslVerifyMode_PEER) | SslSet(SslVerifyMode_FAIL_IF_NO_PEER_CERT));
    }
    try {
      context.InitContext();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "TLS off: %s\n", e.what());
      tls = false;
    }
  }
  server.SetSslContext(&context);
  server.WSocketServer().SslEnable = tls;
  if (handshakeTimeout > 0) server.SetSslHandshakeTimeoutMs(handshakeTimeout);
  server.SetDocDir(real);
  server.TemplateDir = templates;
  server.Options = options;
  server.ListenBacklog = 1024;
  server.AuthType = auth == "basic" ? atBasic : auth == "digest" ? atDigest : atNone;
  server.AuthRealm = realm;
  server.AuthDigestMethod = qop == "auth-int" ? daAuthInt : qop == "both" ? daBoth : daAuth;
  server.ClientClass = [nodelay](TCustomWSocketMTServer* owner) {
    auto* c = new TestConnection(owner);
    if (nodelay) c->ComponentOptions |= wsoTcpNoDelay;
    return c;
  };
  server.OnAuthGetType = [&protect](THttpServerBase*, THttpConnectionBase* c) {
    if (!protect.empty() && c->Path.compare(0, protect.size(), protect) != 0) c->AuthType = atNone;
  };
  server.OnAuthGetPassword = [&users](THttpServerBase*, THttpConnectionBase* c, std::string& password) {
    const auto it = users.find(c->AuthUserName);
    if (it != users.end()) password = it->second;
  };
  server.OnFilterDirEntry = [&hide](THttpServerBase*, THttpConnectionBase*, THttpDirEntry& e) {
    if (!hide.empty() && e.Name.compare(0, hide.size(), hide) == 0) e.Visible = false;
  };
  server.OnGetDocument = [](THttpServerBase*, THttpConnectionBase* c, THttpGetFlag& flags) {
    if (answerTls(c, flags)) return;
    if (flags == hgSendDoc && c->Path.rfind("/_page/", 0) == 0) answerPage(c, flags);
  };

  TWSocketWorkerPool pool(server.WSocketServer(),
                          [&server](TCustomWSocketMTServer* o) -> TWSocketMTClient* { return server.ClientClass(o); });
  pool.OnError = [](const std::exception& e) { std::fprintf(stderr, "client refused: %s\n", e.what()); };
  pool.Start(workers < 1 ? 1 : workers);
  server.OnCreateClient = [&pool](TSocket h) { pool.HandOff(h); };
  server.SetAddr("127.0.0.1");
  server.SetPortValue(port);
  try {
    server.Start();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "listen failed: %s\n", e.what());
    return 1;
  }
  std::printf("PORT %d\n", server.BoundPort());
  std::fflush(stdout);
  return loop.Run();
}
