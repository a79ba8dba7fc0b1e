// TFtpServerFrame: the page of one FTP server tab of the main window: nine pages on its
// own page control (Status, Paths, Users, Options, Filter, Log, Actions, Messages,
// Compression) and their nodes under the server's node in the main tree. A delegated
// administrator gets only Paths and Users. The frame opens on Paths.
//
// Requests carry serverName; page switching, the tree, the failure path and the flags are
// ServerTabFrame's. The timer polls the Log page (the screen log) and the Actions page
// (the connections, with "Auto refresh").
//
// Lifecycle: made by the main window through the page factory (see ServerTabFrame).
//
// Owner: the main window's page control, main thread.
#pragma once

#include <memory>

#include "gui/pages/ServerTabFrame.h"

namespace Ui {
class TFtpServerFrame;
}

namespace bv::gui {

class AccountUsersPage;
class CompressionPage;
class ConnectionsPage;
class FilterRulesPage;
class FtpMessagesPage;
class FtpOptionsPage;
class FtpPathsPage;
class LogSettingsPage;

class TFtpServerFrame : public ServerTabFrame {
  Q_OBJECT

 public:
  enum Page { Status, Paths, Users, Options, Filter, Log, Actions, Messages, Compression, PageCount };

  TFtpServerFrame(const QString& serverName, TBVGUIMainForm& main);
  ~TFtpServerFrame() override;

  // The FTP tab empties its connection list when the server stops.
  void serverStopped() override;

  FtpPathsPage* pathsPage() const;
  AccountUsersPage* usersPage() const;
  FtpOptionsPage* optionsPage() const;
  FilterRulesPage* filterPage() const;
  LogSettingsPage* logPage() const;
  ConnectionsPage* actionsPage() const;
  FtpMessagesPage* messagesPage() const;
  CompressionPage* compressionPage() const;

 private:
  std::unique_ptr<Ui::TFtpServerFrame> m_ui;
};

}  // namespace bv::gui
