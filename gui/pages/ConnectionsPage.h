// ConnectionsPage: the Actions page of a server tab: the server's current connections,
// with disconnecting one, all, or one while banning its address.
//
// The list is rebuilt whole on every refresh (showing the page, "Refresh", and the main
// window's timer while "Auto refresh" is checked); a failed refresh, or one whose result
// is not true, leaves the list as it was, without a box. A disconnected row leaves the
// list at once and comes back only if the engine still lists the connection.
//
// Shared by the FTP and web frames: the columns and which record item fills each are the
// kind's (FTP rows also show the connection's state as a picture).
//
// Owner: the frame's page control, main thread.
#pragma once

#include <memory>

#include "gui/pages/ServerMessages.h"
#include "gui/pages/ServerPage.h"

namespace Ui {
class ConnectionsPage;
}

namespace bv::gui {

class ConnectionsPage : public ServerPage {
  Q_OBJECT

 public:
  explicit ConnectionsPage(ServerPageHost& host, QWidget* parent = nullptr);
  ~ConnectionsPage() override;

  void initialize() override { refresh(); }
  void refreshActivePage() override;

  void refresh();
  void clearConnections();
  void disconnectSelected();
  void disconnectAndBan();
  void disconnectAll();

  Ui::ConnectionsPage& ui() const { return *m_ui; }

 private:
  void selectionChanged();
  bool sendForSelected(MessageType type, const QString& refusal);

  std::unique_ptr<Ui::ConnectionsPage> m_ui;
  const ServerMessages& m_messages;
};

// The picture of a connection state code (0-9; any other code: 5).
int ActionStateImage(int code);

}  // namespace bv::gui
