// Fuzz target: the socket-bound HTTP connection (THttpConnectionBase) handling requests (request line, header lines, body
// framing, keep-alive, refusals) fed through a fake connection with no socket. The input
// is cut into reads: each read is led by one byte giving its length (0 = the peer drains
// the answer sent so far).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/net/http/HttpConnection.h"
#include "tests/engine/net/http/FakeHttpConnection.h"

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FakeLink link;
  test::FakeHttpConnection conn(link);
  conn.manualDrain = true;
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
