/*
 * Runs IPv4 look-ups on a pool of detached worker threads and posts each answer to a window.
 * submit gives a request a nonzero handle that is not live, records it in live_ and queues it; a
 * worker skips cancelled handles, resolves through ResolveNameNow or ResolveAddrNow (hook or
 * system resolver) and posts a call that delivers only if take still finds the handle. Cancel,
 * take and a failed post all erase from live_ under mu_, so each handle either replies once or is
 * cancelled, never both. The pool starts its threads on the first submit.
 */
#include "platform/Resolver.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "platform/Window.h"
#include "platform/WinsockError.h"

namespace plat {
namespace {

constexpr int kPoolThreads = 3;

std::string Dotted(uint32_t addrNet) {
  char buf[INET_ADDRSTRLEN] = {};
  in_addr a{};
  a.s_addr = addrNet;
  inet_ntop(AF_INET, &a, buf, sizeof buf);
  return buf;
}

// After a successful look-up (err 0): out.dotted lists out.addrs as text. Returns err.
int WithDotted(int err, HostEntry& out) {
  if (err == 0) {
    out.dotted.clear();
    for (uint32_t a : out.addrs) out.dotted.push_back(Dotted(a));
  }
  return err;
}

int SystemByName(const std::string& host, HostEntry& out) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_CANONNAME;
  addrinfo* res = nullptr;
  int rc = getaddrinfo(host.c_str(), nullptr, &hints, &res);
  // getaddrinfo codes are turned into Winsock numbers by WsaFromGai.
  if (rc != 0) return WsaFromGai(rc);
  out.name = (res && res->ai_canonname) ? res->ai_canonname : host;
  for (addrinfo* p = res; p; p = p->ai_next) {
    if (p->ai_family != AF_INET) continue;
    uint32_t a = reinterpret_cast<sockaddr_in*>(p->ai_addr)->sin_addr.s_addr;
    // Each IPv4 address is listed once, in the order first returned.
    if (std::find(out.addrs.begin(), out.addrs.end(), a) == out.addrs.end()) out.addrs.push_back(a);
  }
  freeaddrinfo(res);
  // A name with no IPv4 address fails with kWsaNoData.
  if (out.addrs.empty()) return kWsaNoData;
  return 0;
}

int SystemByAddr(uint32_t addrNet, HostEntry& out) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = addrNet;
  char host[NI_MAXHOST] = {};
  // NI_NAMEREQD makes an address without a name an error rather than a numeric answer.
  int rc = getnameinfo(reinterpret_cast<sockaddr*>(&sa), sizeof sa, host, sizeof host, nullptr, 0, NI_NAMEREQD);
  if (rc != 0) return WsaFromGai(rc);
  out.name = host;
  out.addrs.push_back(addrNet);
  return 0;
}

struct Request {
  uint32_t handle;
  bool byAddr;
  std::string host;
  uint32_t addr;
  WindowId wnd;
  MsgId msg;
};

// Process-wide pool. Never destroyed: its threads live as long as the process,
// so a look-up blocked in the system resolver never delays exit.
class Pool {
 public:
  uint32_t submit(Request r) {
    std::lock_guard<std::mutex> lk(mu_);
    // Checked under mu_, so the threads are started only once.
    if (threads_ == 0) start();
    do {
      r.handle = nextHandle_++;
    } while (r.handle == 0 || live_.count(r.handle));
    // Only the key's presence counts; the bool is never read.
    live_.emplace(r.handle, true);
    uint32_t h = r.handle;
    queue_.push_back(std::move(r));
    cv_.notify_one();
    return h;
  }

  bool cancel(uint32_t handle) {
    std::lock_guard<std::mutex> lk(mu_);
    return live_.erase(handle) > 0;
  }

  // Takes the request's reply right: false if it was cancelled.
  bool take(uint32_t handle) {
    std::lock_guard<std::mutex> lk(mu_);
    return live_.erase(handle) > 0;
  }

  bool isLive(uint32_t handle) {
    std::lock_guard<std::mutex> lk(mu_);
    return live_.count(handle) > 0;
  }

  void setHooks(ResolverHooks h) {
    std::lock_guard<std::mutex> lk(mu_);
    hooks_ = std::move(h);
  }

  ResolverHooks hooks() {
    std::lock_guard<std::mutex> lk(mu_);
    return hooks_;
  }

 private:
  void start() {
    for (int i = 0; i < kPoolThreads; ++i) {
      // The threads capture this; the Pool is never deleted, so the pointer stays valid.
      std::thread([this] { run(); }).detach();
      ++threads_;
    }
  }

  void run() {
    for (;;) {
      Request r;
      {
        std::unique_lock<std::mutex> lk(mu_);
        cv_.wait(lk, [this] { return !queue_.empty(); });
        r = std::move(queue_.front());
        queue_.pop_front();
        // A request cancelled while queued is dropped without a look-up.
        if (!live_.count(r.handle)) continue;  // cancelled before it started
      }
      auto entry = std::make_shared<HostEntry>();
      int err = r.byAddr ? ResolveAddrNow(r.addr, *entry) : ResolveNameNow(r.host, *entry);
      // A failed look-up replies with an empty HostEntry, whatever the look-up had written.
      if (err) *entry = HostEntry{};
      uint32_t handle = r.handle;
      WindowId wnd = r.wnd;
      MsgId msg = r.msg;
      bool posted = PostCall(wnd, [this, handle, wnd, msg, err, entry]() mutable {
        // Runs on the window's side; take decides here whether a cancel came first.
        if (!take(handle)) return;  // cancelled while the answer was queued
        Message m;
        m.msg = msg;
        m.wParam = handle;
        m.lParam = MakeLookupLParam(static_cast<uint32_t>(err));
        m.payload = std::static_pointer_cast<void>(entry);
        Window::DeliverNow(wnd, m);
      });
      // Erasing the handle keeps an undeliverable request from staying live.
      if (!posted) cancel(handle);
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Request> queue_;
  std::unordered_map<uint32_t, bool> live_;
  uint32_t nextHandle_ = 1;
  int threads_ = 0;
  ResolverHooks hooks_;
};

Pool& ThePool() {
  // Allocated and never freed, so the detached threads never outlive it.
  static auto* p = new Pool;
  return *p;
}

}  // namespace

uint32_t ResolveByName(WindowId wnd, MsgId msg, std::string host) {
  Request r{0, false, std::move(host), 0, wnd, msg};
  return ThePool().submit(std::move(r));
}

uint32_t ResolveByAddr(WindowId wnd, MsgId msg, uint32_t addr) {
  Request r{0, true, {}, addr, wnd, msg};
  return ThePool().submit(std::move(r));
}

bool CancelResolve(uint32_t handle) {
  // 0 is never issued, so it is rejected without taking the lock.
  return handle != 0 && ThePool().cancel(handle);
}

int ResolveNameNow(const std::string& host, HostEntry& out) {
  out = HostEntry{};
  // The hooks are copied under mu_, so the look-up itself runs without the lock held.
  auto hooks = ThePool().hooks();
  int err = hooks.byName ? hooks.byName(host, out) : SystemByName(host, out);
  return WithDotted(err, out);
}

int ResolveAddrNow(uint32_t addr, HostEntry& out) {
  out = HostEntry{};
  auto hooks = ThePool().hooks();
  int err = hooks.byAddr ? hooks.byAddr(addr, out) : SystemByAddr(addr, out);
  return WithDotted(err, out);
}

void SetResolverHooks(ResolverHooks hooks) {
  ThePool().setHooks(std::move(hooks));
}

}  // namespace plat
