// Fuzz target: the socket-bound HTTP connection (THttpConnectionBase) handling requests (request line, header lines, body
// framing, keep-alive, refusals) fed through a fake connection with no socket. The input
// is cut into reads: each read is led by one byte giving its length (0 = the peer drains
// the answer sent so far).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/net/http/HttpConnection.h"

namespace {

using namespace bv::net;

class FakeLink : public THttpServerLink {
 public:
  void TriggerGetDocument(THttpConnectionBase*, THttpGetFlag& f) override { f = hg403; }
  void TriggerHeadDocument(THttpConnectionBase*, THttpGetFlag& f) override { f = hg403; }
  void TriggerPostDocument(THttpConnectionBase* c, THttpGetFlag& f) override {
    body.clear();
    if (c->RequestContentLength <= 4096) f = hgAcceptData;
  }
  void TriggerPostedData(THttpConnectionBase* c, uint16_t) override {
    char buf[512];
    const int n = c->ReceiveBody(buf, sizeof buf);
    if (n > 0) body.append(buf, static_cast<size_t>(n));
    if (body.size() > static_cast<size_t>(c->RequestContentLength)) __builtin_trap();
    if (body.size() == static_cast<size_t>(c->RequestContentLength)) {
      c->PostedDataReceived();
      THttpGetFlag f = hgWillSendMySelf;
      c->AnswerString(f, "", "application/xml", "", "<answer/>");
    }
  }
  void TriggerHttpRequestDone(THttpConnectionBase*) override {}
  void TriggerBeforeProcessRequest(THttpConnectionBase*) override {}
  std::string body;
};

class FakeConnection : public THttpConnectionBase {
 public:
  explicit FakeConnection(FakeLink& link) {
    HttpServer = &link;
    InitReader();
  }
  void Feed(std::string_view bytes) {
    input_.append(bytes);
    while (open_ && inputHead_ < input_.size()) {
      const std::size_t before = inputHead_;
      OnSocketData();
      if (inputHead_ == before) break;  // the connection waits (an answer in flight)
    }
  }
  void Drain() {
    if (open_ && !Answering()) return;
    sentDrained_ = true;
    OnSocketDrained();
    if (!Answering()) answerStart_ = true;
  }
  std::string PeerAddress() override { return "127.0.0.1"; }
  void AbortConnection() override { open_ = false; }
  void CloseConnection() override { open_ = false; }
  bool open() const { return open_; }
  std::size_t sent() const { return out_.size(); }

 protected:
  void SendBytes(std::string_view bytes) override {
    if (!open_ || bytes.empty()) return;
    if (answerStart_ && bytes.substr(0, 5) != "HTTP/") __builtin_trap();  // every answer starts so
    answerStart_ = false;
    out_.append(bytes);
    if (out_.size() > (1u << 20)) out_.clear();
  }
  bool SendBufferEmpty() const override { return sentDrained_; }
  bool SocketOpen() const override { return open_; }
  int ReadSocket(char* buffer, int length) override {
    sentDrained_ = false;
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(length), input_.size() - inputHead_);
    if (n == 0) return -1;
    std::copy_n(input_.data() + inputHead_, n, buffer);
    inputHead_ += n;
    return static_cast<int>(n);
  }
  void PostRequestDone() override {}
  std::string ServerPort() const override { return "30000"; }

 private:
  std::string input_, out_;
  std::size_t inputHead_ = 0;
  bool open_ = true;
  bool sentDrained_ = false;
  bool answerStart_ = true;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FakeLink link;
  FakeConnection conn(link);
  std::size_t i = 0;
  while (i < size && conn.open()) {
    const std::size_t len = data[i++];
    if (len == 0) {
      conn.Drain();
      continue;
    }
    const std::size_t n = std::min(len, size - i);
    conn.Feed(std::string_view(reinterpret_cast<const char*>(data) + i, n));
    i += n;
    conn.Drain();
  }
  return 0;
}
