// HttpAdminTransport: the program's AdminTransport, one HTTP POST per request through
// the shared HTTP client (ZozHTTP) with the agent "Quillmark" and the component's own
// time-outs (connect 30 s; 60 s without a byte moving), which end a hung engine's
// request as unreachable instead of blocking the program for good.
//
// The component's results reach the main thread through its plat loop, which
// QtLoopDriver runs inside Qt's loop: a QtLoopDriver must exist while requests run.
//
// Owner: AdminClient, on the main thread.
#pragma once

#include <memory>

#include "gui/shell/AdminTransport.h"

namespace zoz {
class ZozHTTP;
}

namespace bv::gui {

class HttpAdminTransport : public AdminTransport {
 public:
  HttpAdminTransport();
  ~HttpAdminTransport() override;

  bool post(const std::string& url, const std::string& body,
            std::function<void(AdminReply)> done) override;
  bool busy() const override;
  void cancel() override;

 private:
  void finish(AdminReply reply);

  std::unique_ptr<zoz::ZozHTTP> m_http;
  std::function<void(AdminReply)> m_done;
};

}  // namespace bv::gui
