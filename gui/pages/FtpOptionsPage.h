// FtpOptionsPage: the Options page of an FTP server tab: listening address and port,
// connection limit, passive mode (manual port range, external or WAN address) and the
// feature switches. Loaded when shown; "Apply & Save" sends everything at once (the
// engine stores it and restarts the server) and then runs the Status page's restart
// step (which asks first when clients are connected). When the server cannot start on
// the new options (a port another program holds), a box says that the options were
// stored and the server could not start, the Status page shows it stopped, and the page
// shows the options the engine holds; no restart step follows.
//
// Checked on the page before anything is sent: the passive port range's order (End not
// below Begin, empty counting as 1024), the listening port (1 to 65535) and, with manual
// passive mode, the range bounds (0 to 65535) - the engine refuses the last two.
//
// Owner: the frame's page control, main thread.
#pragma once

#include <memory>

#include "gui/pages/ServerPage.h"

namespace Ui {
class FtpOptionsPage;
}

namespace bv::gui {

class FtpOptionsPage : public ServerPage {
  Q_OBJECT

 public:
  explicit FtpOptionsPage(ServerPageHost& host, QWidget* parent = nullptr);
  ~FtpOptionsPage() override;

  void initialize() override;
  bool saveSettings() override;

  Ui::FtpOptionsPage& ui() const { return *m_ui; }

 private:
  void manualPasvClicked();
  void wanIpClicked();
  bool inputAccepted();

  std::unique_ptr<Ui::FtpOptionsPage> m_ui;
};

}  // namespace bv::gui
