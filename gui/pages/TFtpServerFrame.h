// TFtpServerFrame: the page of one FTP server tab of the main window: nine pages on its
// own page control (Status, Paths, Users, Options, Filter, Log, Actions, Messages,
// Compression) and their nodes under the server's node in the main tree. A delegated
// administrator gets only Paths and Users. The frame opens on Paths.
//
// The frame is every page's ServerPageHost: requests carry serverName, a failed exchange
// takes the frame's failure path (the main window closes for good, unless a request is
// still running), and the pages are loaded each time they are shown:
// - choosing a page (its tab, or its node in the main tree) loads it; while a request is
//   running the page cannot be changed;
// - the main window making this tab current loads the page on display;
// - the main window's timer refreshes the status (refreshStatus) and polls the page on
//   display (Log: the screen log; Actions: the connections, with "Auto refresh").
//
// Lifecycle: made by the main window through the page factory, Suspended (loaders do
// nothing) until the main window has built every tab; blockRequests() before the main
// window frees it stops every handler for good.
//
// Owner: the main window's page control, main thread.
#pragma once

#include <QPointer>
#include <array>
#include <memory>

#include "gui/pages/ServerPage.h"
#include "gui/shell/ServerFrame.h"

class QTabWidget;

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
class ServerStatusPage;

class TFtpServerFrame : public ServerFrame, public ServerPageHost {
  Q_OBJECT

 public:
  enum Page { Status, Paths, Users, Options, Filter, Log, Actions, Messages, Compression, PageCount };

  TFtpServerFrame(const QString& serverName, TBVGUIMainForm& main);
  ~TFtpServerFrame() override;

  // ServerFrame
  void blockRequests() override;
  void refreshStatus() override;
  int pageCount() const override { return PageCount; }
  int currentPageIndex() const override;
  void setCurrentPageIndex(int index) override;
  void activatePageNode(QTreeWidgetItem* node) override;
  void shownByMainWindow() override;
  void refreshActivePage() override;

  // ServerPageHost
  ServerKind serverKind() const override { return ServerKind::Ftp; }
  QString hostedServerName() const override { return serverName(); }
  void scopeRequest(protocol::BVData& req) const override;
  bool exchange(const protocol::BVData& req, protocol::BVData& resp, bool quiet) override;
  bool isSuspended() const override { return suspended(); }
  bool isBlocked() const override { return m_blocked; }
  bool adminIsSuper() const override;
  QWidget* boxOwner() const override;
  void reportClients(bool hasClients) override;
  void serverStopped() override;
  void serverRemoved() override;
  void restartAfterChange() override;

  QTabWidget* pageControl() const;
  ServerPage* page(Page p) const { return m_pages[p]; }
  // The page's node in the main tree (nullptr for pages a delegated administrator lacks).
  QTreeWidgetItem* pageNode(Page p) const { return m_nodes[p]; }
  ServerStatusPage* statusPage() const;
  FtpPathsPage* pathsPage() const;
  AccountUsersPage* usersPage() const;
  FtpOptionsPage* optionsPage() const;
  FilterRulesPage* filterPage() const;
  LogSettingsPage* logPage() const;
  ConnectionsPage* actionsPage() const;
  FtpMessagesPage* messagesPage() const;
  CompressionPage* compressionPage() const;

 private:
  void pageChanged(int index);

  std::unique_ptr<Ui::TFtpServerFrame> m_ui;
  std::array<ServerPage*, PageCount> m_pages{};
  std::array<QTreeWidgetItem*, PageCount> m_nodes{};
  int m_lastPage = Paths;
  int m_silent = 0;
  bool m_blocked = false;
};

}  // namespace bv::gui
