// The HTTP server components on loopback: events and answers of the single-threaded
// form, the overload answer, listener restarts on a new port, the idle timeout, and the
// multi-threaded form serving on worker threads and stopping with live clients.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "engine/net/http/HttpMTServer.h"
#include "engine/net/sockets/TWSocketWorkerPool.h"
#include "tests/engine/net/NetTestUtil.h"

namespace bv::net {
namespace {

using test::PumpUntil;

// Reads what the peer sent until the connection ends or `until` appears, while the
// calling thread's loop (the server's) keeps running.
std::string ReadPumping(int fd, std::string_view until = {}, int timeoutMs = 10000) {
  std::string s;
  bool end = false;
  PumpUntil([&] {
    char buf[4096];
    for (;;) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n > 0) {
        s.append(buf, static_cast<size_t>(n));
        continue;
      }
      if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) end = true;
      break;
    }
    return end || (!until.empty() && s.find(until) != std::string::npos);
  }, timeoutMs);
  return s;
}

bool PeerSeesEnd(int fd, int timeoutMs = 10000) {
  int result = -1;
  PumpUntil([&] {
    char buf[256];
    const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n == 0) result = 1;
    else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) result = 1;  // reset
    return result >= 0;
  }, timeoutMs);
  return result == 1;
}

const std::string kPost =
    "POST /x HTTP/1.1\r\nHost: h\r\nConnection: keep-alive\r\nContent-Length: 5\r\n\r\nhello";

// An echo application: GET and HEAD are forbidden, a POST body comes back in the answer.
void BindEcho(THttpServerBase& srv, std::string& lastBody) {
  srv.OnGetDocument = [](THttpServerBase*, THttpConnectionBase*, THttpGetFlag& f) { f = hg403; };
  srv.OnHeadDocument = [](THttpServerBase*, THttpConnectionBase*, THttpGetFlag& f) { f = hg403; };
  srv.OnPostDocument = [&lastBody](THttpServerBase*, THttpConnectionBase* c, THttpGetFlag& f) {
    c->Tag = std::make_shared<std::string>();
    f = hgAcceptData;
  };
  srv.OnPostedData = [&lastBody](THttpServerBase*, THttpConnectionBase* c, uint16_t) {
    auto body = std::static_pointer_cast<std::string>(c->Tag);
    char buf[4];  // small reads: the body arrives over several events
    const int n = c->ReceiveBody(buf, sizeof buf);
    if (n > 0) body->append(buf, static_cast<size_t>(n));
    if (body->size() < static_cast<size_t>(c->RequestContentLength)) return;
    c->PostedDataReceived();
    lastBody = *body;
    THttpGetFlag f = hgWillSendMySelf;
    c->AnswerString(f, "", "text/plain", "X-Echo: 1\r\n", "got " + *body);
  };
}

TEST(HttpServer, EventsAnswersAndKeepAlive) {
  THttpServer srv;
  std::string lastBody;
  BindEcho(srv, lastBody);
  int started = 0, stopped = 0, creates = 0, connects = 0, disconnects = 0, done = 0;
  srv.OnClientCreate = [&](THttpServerBase*, THttpConnectionBase* c) {
    ++creates;
    EXPECT_EQ(c->HttpServer, nullptr);  // not configured yet
  };
  srv.OnServerStarted = [&](THttpServerBase*) { ++started; };
  srv.OnServerStopped = [&](THttpServerBase*) { ++stopped; };
  srv.OnClientConnect = [&](THttpServerBase*, THttpConnectionBase* c, uint16_t) {
    ++connects;
    EXPECT_EQ(c->DocDir, "/srv/b");  // copied from the server at connect
    EXPECT_TRUE(srv.IsClient(c));
    EXPECT_EQ(srv.GetClient(0), c);
  };
  srv.OnClientDisconnect = [&](THttpServerBase*, THttpConnectionBase*, uint16_t) { ++disconnects; };
  srv.OnHttpRequestDone = [&](THttpServerBase*, THttpConnectionBase*) { ++done; };
  srv.SetDocDir("/srv/./a/../b/");
  EXPECT_EQ(srv.DocDir, "/srv/b");
  srv.SetAddr("127.0.0.1");
  srv.SetPortValue("0");
  srv.Start();
  ASSERT_TRUE(srv.Listening());
  EXPECT_EQ(started, 1);
  const uint16_t port = static_cast<uint16_t>(srv.BoundPort());

  const int fd = test::ConnectPlain(port);
  test::WriteAll(fd, kPost);
  std::string got = ReadPumping(fd, "got hello");
  EXPECT_EQ(got,
            "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: Keep-Alive\r\n"
            "Content-Length: 9\r\nX-Echo: 1\r\n\r\ngot hello");
  EXPECT_EQ(lastBody, "hello");
  ASSERT_TRUE(PumpUntil([&] { return done == 1; }));  // after the stream answer left
  // The same connection serves the next request; a GET gets the 403 page and the
  // connection stays open (kept alive).
  test::WriteAll(fd, "GET /a HTTP/1.1\r\nHost: h\r\nConnection: keep-alive\r\n\r\n");
  got = ReadPumping(fd, "</HTML>\r\n");
  EXPECT_EQ(got.rfind("HTTP/1.1 403 Forbidden\r\n", 0), 0u) << got;
  EXPECT_EQ(got.find("Connection: Close"), std::string::npos) << got;
  test::WriteAll(fd, kPost);
  EXPECT_NE(ReadPumping(fd, "got hello").find("got hello"), std::string::npos);
  // Without a Connection line the answer closes the connection.
  test::WriteAll(fd, "HEAD / HTTP/1.1\r\nHost: h\r\n\r\n");
  got = ReadPumping(fd);
  EXPECT_EQ(got.rfind("HTTP/1.1 403 Forbidden\r\n", 0), 0u) << got;
  EXPECT_NE(got.find("Connection: Close\r\n"), std::string::npos) << got;
  ::close(fd);
  ASSERT_TRUE(PumpUntil([&] { return disconnects == 1 && srv.GetClientCount() == 0; }));
  EXPECT_EQ(creates, 1);
  EXPECT_EQ(connects, 1);
  EXPECT_EQ(stopped, 0);
  EXPECT_EQ(srv.GetClient(0), nullptr);
  EXPECT_EQ(srv.GetSrcVersion(), "1.40");
}

// Each request of a kept-alive connection shows its own header values: none of the
// last request's stays behind when the next one has fewer fields.
TEST(HttpServer, EachRequestOfAConnectionShowsOnlyItsOwnFields) {
  THttpServer srv;
  std::vector<std::string> seen;
  srv.OnGetDocument = [&seen](THttpServerBase*, THttpConnectionBase* c, THttpGetFlag& f) {
    seen.push_back(c->RequestContentType + "|" + c->RequestAccept + "|" + c->RequestReferer + "|" +
                   c->RequestAcceptLanguage + "|" + c->RequestAcceptEncoding + "|" + c->RequestUserAgent + "|" +
                   c->RequestAuth + "|" + c->RequestCookies + "|" + c->Params);
    f = hg403;
  };
  srv.SetAddr("127.0.0.1");
  srv.SetPortValue("0");
  srv.Start();
  ASSERT_TRUE(srv.Listening());
  const int fd = test::ConnectPlain(static_cast<uint16_t>(srv.BoundPort()));
  const struct {
    const char* target;
    const char* fields;
    const char* shown;
  } requests[] = {
      {"/a?q", "Content-Type: t\r\nAccept: a\r\nReferer: r\r\nAccept-Language: l\r\nAccept-Encoding: e\r\n"
       "User-Agent: u\r\nAuthorization: Basic x\r\nCookie: c=1\r\n",
       "t|a|r|l|e|u|Basic x|c=1|q"},
      {"/a", "", "||||||||"},
      {"/a?q", "Cookie: c=2\r\nReferer: r2\r\n", "||r2|||||c=2|q"},
      {"/a", "User-Agent: u3\r\n", "|||||u3|||"},
      {"/a?q", "", "||||||||q"},
  };
  for (size_t i = 0; i < std::size(requests); ++i) {
    test::WriteAll(fd, std::string("GET ") + requests[i].target + " HTTP/1.1\r\nHost: h\r\nConnection: keep-alive\r\n" +
                           requests[i].fields + "\r\n");
    const std::string got = ReadPumping(fd, "</HTML>\r\n");
    ASSERT_EQ(got.rfind("HTTP/1.1 403", 0), 0u) << got;
    ASSERT_EQ(seen.size(), i + 1);
    EXPECT_EQ(seen[i], requests[i].shown) << "request " << i;
  }
  ::close(fd);
  ASSERT_TRUE(PumpUntil([&] { return srv.GetClientCount() == 0; }));
}

TEST(HttpServer, OverloadAnswerAndListenerRestarts) {
  THttpServer srv;
  std::string lastBody;
  BindEcho(srv, lastBody);
  int started = 0, stopped = 0;
  srv.OnServerStarted = [&](THttpServerBase*) { ++started; };
  srv.OnServerStopped = [&](THttpServerBase*) { ++stopped; };
  srv.MaxClients = 1;
  srv.SetAddr("127.0.0.1");
  test::PlainListener probe;  // find a free port, then let it go
  const std::string firstPort = std::to_string(probe.port);
  ::close(probe.fd);
  probe.fd = -1;
  srv.SetPortValue(firstPort);
  srv.Start();
  ASSERT_TRUE(srv.Listening());

  const int a = test::ConnectPlain(static_cast<uint16_t>(srv.BoundPort()));
  ASSERT_TRUE(PumpUntil([&] { return srv.GetClientCount() == 1; }));
  const int b = test::ConnectPlain(static_cast<uint16_t>(srv.BoundPort()));
  EXPECT_EQ(ReadPumping(b), HttpBannerTooBusy() + "\n");  // then closed
  EXPECT_EQ(HttpBannerTooBusy(),
            "HTTP/1.0 503 Service Unavailable\r\nContent-type: text/plain\r\nContent-length: 33"
            "\r\n\r\nServer overloaded. Retry later.\r\n");
  ::close(b);

  // The same port again: nothing happens. Another port: the listener moves, the client
  // already connected stays served.
  srv.SetPortValue(firstPort);
  EXPECT_EQ(stopped, 0);
  EXPECT_EQ(started, 1);
  srv.SetPortValue("0");
  EXPECT_TRUE(srv.Listening());
  EXPECT_EQ(started, 2);
  ASSERT_TRUE(PumpUntil([&] { return stopped == 1; }));
  EXPECT_NE(std::to_string(srv.BoundPort()), firstPort);
  EXPECT_EQ(test::ConnectPlain(static_cast<uint16_t>(std::stoi(firstPort))), -1);
  test::WriteAll(a, kPost);
  EXPECT_NE(ReadPumping(a, "got hello").find("got hello"), std::string::npos);

  // StopListening lets open connections drain; Stop aborts them.
  srv.StopListening();
  EXPECT_FALSE(srv.Listening());
  test::WriteAll(a, kPost);
  EXPECT_NE(ReadPumping(a, "got hello").find("got hello"), std::string::npos);
  srv.Stop();
  EXPECT_TRUE(PeerSeesEnd(a));
  ::close(a);
}

TEST(HttpServer, IdleConnectionsAreClosed) {
  THttpServer srv;
  std::string lastBody;
  BindEcho(srv, lastBody);
  srv.IdleTimeoutMs = 300;
  srv.SetAddr("127.0.0.1");
  srv.SetPortValue("0");
  srv.Start();
  const uint16_t port = static_cast<uint16_t>(srv.BoundPort());
  const int quiet = test::ConnectPlain(port);        // says nothing at all
  const int halfway = test::ConnectPlain(port);      // stops in the middle of a head
  test::WriteAll(halfway, "POST / HTTP/1.1\r\nHost: h\r\nContent-Le");
  EXPECT_TRUE(PeerSeesEnd(quiet));
  EXPECT_TRUE(PeerSeesEnd(halfway));
  ::close(quiet);
  ::close(halfway);
  ASSERT_TRUE(PumpUntil([&] { return srv.GetClientCount() == 0; }));
}

TEST(HttpMTServer, ServesOnWorkersAndStopsWithLiveClients) {
  THttpMTServer srv;
  std::mutex mu;
  std::set<std::thread::id> threads;
  std::atomic<int> answered{0};
  srv.OnPostDocument = [&](THttpServerBase*, THttpConnectionBase*, THttpGetFlag& f) { f = hgAcceptData; };
  srv.OnPostedData = [&](THttpServerBase*, THttpConnectionBase* c, uint16_t) {
    char buf[64];
    while (c->ReceiveBody(buf, sizeof buf) > 0) {
    }
    c->PostedDataReceived();
    {
      std::lock_guard<std::mutex> g(mu);
      threads.insert(std::this_thread::get_id());
    }
    ++answered;  // before the answer goes out: the client may read it before this thread runs on
    THttpGetFlag f = hgWillSendMySelf;
    c->AnswerString(f, "", "text/plain", "", "ok");
  };
  TWSocketWorkerPool pool(srv.WSocketServer(), [&](TCustomWSocketMTServer* o) -> TWSocketMTClient* {
    return srv.ClientClass(o);
  });
  pool.Start(4);
  srv.OnCreateClient = [&](TSocket h) { pool.HandOff(h); };
  srv.ListenBacklog = 64;  // the listening thread accepts only once the clients are connected
  srv.SetAddr("127.0.0.1");
  srv.SetPortValue("0");
  srv.Start();
  const uint16_t port = static_cast<uint16_t>(srv.BoundPort());

  std::vector<int> fds;
  for (int i = 0; i < 16; ++i) {
    fds.push_back(test::ConnectPlain(port));
    test::WriteAll(fds.back(), kPost);
  }
  for (int fd : fds) EXPECT_NE(ReadPumping(fd, "\r\n\r\nok").find("\r\n\r\nok"), std::string::npos);
  EXPECT_EQ(answered.load(), 16);
  EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);  // never on the listening thread
  EXPECT_GT(threads.size(), 1u);
  ASSERT_TRUE(PumpUntil([&] { return srv.GetClientCount() == 16; }));

  srv.Stop();  // each client is aborted on its own worker
  for (int fd : fds) {
    EXPECT_TRUE(PeerSeesEnd(fd));
    ::close(fd);
  }
  ASSERT_TRUE(PumpUntil([&] { return srv.GetClientCount() == 0; }));
  pool.Stop();
}

}  // namespace
}  // namespace bv::net
