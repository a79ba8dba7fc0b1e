// A connection without a socket for the HTTP component's tests: bytes fed in arrive as
// if received, what the connection sends is collected, and the socket "drains" when the
// test says so. It has no sendfile, so documents go through the block path.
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
  explicit FakeHttpConnection(FakeHttpLink& link, std::string docDir = "/nonexistent") {
    HttpServer = &link;
    DocDir = std::move(docDir);
    InitReader();
  }
  // Delivers bytes, draining the socket after each answer, until the input is used.
  void Feed(std::string_view bytes) {
    input_.append(bytes);
    for (int guard = 0; open_ && guard < 100000; ++guard) {
      const std::size_t before = inputHead_;
      const std::size_t sentBefore = out_.size();
      OnSocketData();
      if (Answering()) {
        OnSocketDrained();
        continue;
      }
      if (inputHead_ == before && out_.size() == sentBefore) break;
    }
  }
  std::time_t now = 0;  // the clock of the nonce checks, 0: the real one
  const std::string& sent() const { return out_; }
  bool open() const { return open_; }
  std::string PeerAddress() override { return "127.0.0.1"; }
  void AbortConnection() override { open_ = false; }
  void CloseConnection() override { open_ = false; }

 protected:
  void SendBytes(std::string_view bytes) override {
    if (open_) out_.append(bytes);
  }
  bool SendBufferEmpty() const override { return true; }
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
};

}  // namespace bv::net::test
