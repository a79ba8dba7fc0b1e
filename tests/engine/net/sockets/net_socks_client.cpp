// Test-only SOCKS client: connects through a proxy with TWSocket, sends one line
// and prints what happens. Driven by tests/e2e/test_net_socks.py.
//
//   net_socks_client --proxy HOST:PORT --level 5|4|4A --target HOST:PORT
//                    [--user U --pass P] [--line TEXT]
//
// Prints: SOCKSCONNECTED <e>, AUTH <state>, CONNECTED <e>, BOUND <addr> <port>,
// LINE <text>, SOCKSERROR <code> <text>, CLOSED <e>. Exit code 0 when the line
// came back, 1 otherwise.
#include <cstdio>
#include <string>

#include "engine/net/sockets/TCustomSyncWSocket.h"
#include "platform/EventLoop.h"
#include "platform/Timer.h"

using namespace bv::net;

namespace {
void Emit(const std::string& s) {
  std::printf("%s\n", s.c_str());
  std::fflush(stdout);
}
std::pair<std::string, std::string> HostPort(const std::string& v) {
  auto i = v.rfind(':');
  return {v.substr(0, i), v.substr(i + 1)};
}
}  // namespace

int main(int argc, char** argv) {
  std::string proxy, level = "5", target, user, pass, line = "hello through the proxy";
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string k = argv[i], v = argv[i + 1];
    if (k == "--proxy") proxy = v;
    else if (k == "--level") level = v;
    else if (k == "--target") target = v;
    else if (k == "--user") user = v;
    else if (k == "--pass") pass = v;
    else if (k == "--line") line = v;
  }
  plat::EventLoop& loop = plat::EventLoop::ForThisThread();
  bool echoed = false;
  TWSocket s;
  s.OnSocksConnected = [](TCustomWSocket*, uint16_t e) { Emit("SOCKSCONNECTED " + std::to_string(e)); };
  s.OnSocksAuthState = [](TCustomWSocket*, TSocksAuthState a) { Emit("AUTH " + std::to_string(static_cast<int>(a))); };
  s.OnSocksError = [](TCustomWSocket*, int e, const std::string& m) { Emit("SOCKSERROR " + std::to_string(e) + " " + m); };
  s.OnSessionConnected = [&](TCustomWSocket*, uint16_t e) {
    Emit("CONNECTED " + std::to_string(e));
    if (e == 0) {
      if (!s.SocksBoundAddr().empty()) Emit("BOUND " + s.SocksBoundAddr() + " " + s.SocksBoundPort());
      s.SendLine(line);
    }
  };
  s.OnDataAvailable = [&](TCustomWSocket* x, uint16_t) {
    std::string got = x->ReceiveStr();
    while (!got.empty() && (got.back() == '\n' || got.back() == '\r')) got.pop_back();
    Emit("LINE " + got);
    echoed = echoed || got == line;
    x->CloseDelayed();
  };
  s.OnSessionClosed = [&](TCustomWSocket*, uint16_t e) {
    Emit("CLOSED " + std::to_string(e));
    plat::PostQuitMessage(0);
  };
  plat::Timer guard(std::chrono::seconds(20), [] {
    Emit("TIMEOUT");
    plat::PostQuitMessage(0);
  });
  try {
    auto [ph, pp] = HostPort(proxy);
    auto [th, tp] = HostPort(target);
    s.SetSocksServer(ph);
    s.SetSocksPort(pp);
    s.SetSocksLevel(level);
    if (!user.empty()) {
      s.SocksUsercode = user;
      s.SocksPassword = pass;
      s.SocksAuthentication = socksAuthenticateUsercode;
    }
    s.SetAddr(th);
    s.SetPort(tp);
    s.SetLineMode(true);
    s.Connect();
  } catch (const std::exception& e) {
    Emit(std::string("EXCEPTION ") + e.what());
    return 2;
  }
  loop.Run();
  return echoed ? 0 : 1;
}
