// HttpOptionsPage: the Options page of a web server tab, in two halves. The server half
// (listening address and port, connection limit) is the whole server's: "Apply & Save &
// Restart" sends it and runs the Status page's restart step (which asks first when
// clients are connected, and starts a stopped server). The domain half (user names in
// uploaded file names, the largest POST body given to scripts) is the selected
// domain's: "Apply & Save" sends it and starts the server only when it is stopped; a
// running server takes it without a restart.
//
// Checked on the page before anything is sent: the listening port (1 to 65535), which
// the engine would refuse.
//
// Owner: the frame's page control, main thread.
#pragma once

#include <memory>

#include "gui/pages/ServerPage.h"

namespace Ui {
class HttpOptionsPage;
}

namespace bv::gui {

class HttpOptionsPage : public ServerPage {
  Q_OBJECT

 public:
  explicit HttpOptionsPage(ServerPageHost& host, QWidget* parent = nullptr);
  ~HttpOptionsPage() override;

  void initialize() override;

  bool applyServerSettings();
  bool applyDomainSettings();

  Ui::HttpOptionsPage& ui() const { return *m_ui; }

 private:
  std::unique_ptr<Ui::HttpOptionsPage> m_ui;
};

}  // namespace bv::gui
