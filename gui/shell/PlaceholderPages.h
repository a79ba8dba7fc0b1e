// Stand-ins for the pages that are not built into this program yet: the Server Manager
// page's endpoint view and add-server buttons, an empty Cache and Dynamic DNS page, and
// a server frame that shows the server's status (and a web server's domains). They
// speak the same interfaces as the real pages (AdminPage.h, ServerFrame.h), so the main
// window behaves the same with either.
//
// Owner: the main window's page control, main thread.
#pragma once

#include "gui/shell/AdminPage.h"
#include "gui/shell/ServerFrame.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace bv::gui {

class PlaceholderServerManagerPage : public ServerManagerPage {
  Q_OBJECT

 public:
  explicit PlaceholderServerManagerPage(TBVGUIMainForm& main);

  void setAdminEndpoint(const QString& ip, const QString& port) override;
  void setSuperAdmin(bool super) override;
  QString adminServerIP() const override;

 private:
  QLineEdit* m_ip;
  QLineEdit* m_port;
  QPushButton* m_addFtp;
  QPushButton* m_addWeb;
};

class PlaceholderPage : public AdminPage {
  Q_OBJECT

 public:
  explicit PlaceholderPage(const QString& title);
};

class PlaceholderServerFrame : public ServerFrame {
  Q_OBJECT

 public:
  PlaceholderServerFrame(ServerKind kind, const QString& serverName, TBVGUIMainForm& main);

  void refreshStatus() override;
  void shownByMainWindow() override;
  void setDomains(const QStringList& domains) override;
  QString selectedDomain() const override;
  int selectedDomainIndex() const override;
  void setSelectedDomainIndex(int index) override;

 private:
  QLabel* m_status;
  QLabel* m_clients;
  QLabel* m_transferred;
  QListWidget* m_domains = nullptr;
};

}  // namespace bv::gui
