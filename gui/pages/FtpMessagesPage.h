// FtpMessagesPage: the Messages page of an FTP server tab: the welcome banner, the lines
// sent after login and the goodbye message. Loaded when shown; "Apply & Save" sends all
// three (the engine stores them and then restarts the server, which drops its clients;
// when the server cannot start again the page says that the messages were stored, the
// Status page shows the server stopped, and the page shows what the engine holds).
//
// Checked on the page: no text holds a control character (a tab would start a reply
// line of its own) and none is longer than the engine stores.
//
// Owner: the frame's page control, main thread.
#pragma once

#include <memory>

#include "gui/pages/ServerPage.h"

namespace Ui {
class FtpMessagesPage;
}

namespace bv::gui {

class FtpMessagesPage : public ServerPage {
  Q_OBJECT

 public:
  explicit FtpMessagesPage(ServerPageHost& host, QWidget* parent = nullptr);
  ~FtpMessagesPage() override;

  void initialize() override;
  bool saveSettings() override;

  Ui::FtpMessagesPage& ui() const { return *m_ui; }
  // The memo's lines as the page sends them.
  QStringList loginLines() const;

 private:
  std::unique_ptr<Ui::FtpMessagesPage> m_ui;
};

}  // namespace bv::gui
