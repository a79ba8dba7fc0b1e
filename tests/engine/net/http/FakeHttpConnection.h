// A connection without a socket for the HTTP component's tests and fuzz targets: bytes
// fed in arrive as if received, what the connection sends is collected, and the socket
// drains after every send (or, with manualDrain, only when Drain() is called). It has
// no sendfile, so documents go through the block path. Every answer must start with
// "HTTP/": a connection that sends anything else aborts the process.
#pragma once

#include <algorithm>
#include <functional>
#include <string>
#include <string_view>

#include "engine/net/http/HttpConnection.h"

namespace bv::net::test {

// Server events as plain functions; unset ones do nothing.
struct FakeHttpLink : THttpServerLink {
  std::function<void(THttpConnectionBase*, THttpGetFlag&)> onGet;
  std::function<void(THttpConnectionBase*, std::string&)> onPassword;
  TAuthenticationType authType = atNone;
  TAuthDigestMethod digestMethod = daAuth;
  std::string realm = "realm";
  int authResults = 0;

  void TriggerGetDocument(THttpConnectionBase* c, THttpGetFlag& f) override {
    if (onGet) onGet(c, f);
  }
  void TriggerHeadDocument(THttpConnectionBase* c, THttpGetFlag& f) override {
    if (onGet) onGet(c, f);
  }
  void TriggerPostDocument(THttpConnectionBase*, THttpGetFlag&) override {}
  void TriggerPostedData(THttpConnectionBase*, uint16_t) override {}
  void TriggerHttpRequestDone(THttpConnectionBase*) override {}
  void TriggerBeforeProcessRequest(THttpConnectionBase*) override {}
  void GetAuthSettings(TAuthenticationType& t, std::string& r, TAuthDigestMethod& m) const override {
    t = authType;
    r = realm;
    m = digestMethod;
  }
  void TriggerAuthGetPassword(THttpConnectionBase* c, std::string& p) override {
    if (onPassword) onPassword(c, p);
  }
  void TriggerAuthResult(THttpConnectionBase*, bool) override { ++authResults; }
};

class FakeHttpConnection : public THttpConnectionBase {
 public:
  explicit FakeHttpConnection(THttpServerLink& link, std::string docDir = "/nonexistent") {
    HttpServer = &link;
    DocDir = std::move(docDir);
    InitReader();
  }
  // Delivers bytes (draining the socket after each answer unless manualDrain) until the
  // input is used or the connection waits.
  void Feed(std::string_view bytes) {
    input_.append(bytes);
    for (int guard = 0; open_ && guard < 100000; ++guard) {
      const std::size_t before = inputHead_;
      const std::size_t sentBefore = out_.size();
      OnSocketData();
      if (Answering() && !manualDrain) {
        Drain();
        continue;
      }
      if (inputHead_ == before && out_.size() == sentBefore) break;
    }
  }
  // The peer has taken everything sent so far.
  void Drain() {
    drained_ = true;
    OnSocketDrained();
    if (!Answering()) answerStart_ = true;
  }
  bool manualDrain = false;
  std::time_t now = 0;  // the clock of the nonce checks, 0: the real one
  const std::string& sent() const { return out_; }
  bool open() const { return open_; }
  std::string PeerAddress() override { return "127.0.0.1"; }
  void AbortConnection() override { open_ = false; }
  void CloseConnection() override { open_ = false; }

 protected:
  void SendBytes(std::string_view bytes) override {
    if (!open_ || bytes.empty()) return;
    if (answerStart_ && bytes.substr(0, 5) != "HTTP/") __builtin_trap();
    answerStart_ = false;
    drained_ = false;
    out_.append(bytes);
    if (out_.size() > (64u << 20)) out_.clear();  // long fuzz runs
  }
  bool SendBufferEmpty() const override { return drained_ || !manualDrain; }
  bool SocketOpen() const override { return open_; }
  int ReadSocket(char* buffer, int length) override {
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(length), input_.size() - inputHead_);
    if (n == 0) return -1;
    std::copy_n(input_.data() + inputHead_, n, buffer);
    inputHead_ += n;
    return static_cast<int>(n);
  }
  void PostRequestDone() override {}
  std::string ServerPort() const override { return "80"; }
  std::time_t AuthNow() const override { return now ? now : std::time(nullptr); }

 private:
  std::string input_, out_;
  std::size_t inputHead_ = 0;
  bool open_ = true;
  bool drained_ = true;
  bool answerStart_ = true;
};

}  // namespace bv::net::test
