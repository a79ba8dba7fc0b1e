// TBVGUIMainForm: the window of one connection to the engine.
//
// Make-up: a page control with the fixed pages (Server Manager; for super
// administrators also Cache and Dynamic DNS) followed by one tab per FTP server and per
// web server the administrator may manage, each a ServerFrame; a tree on the left
// (hidden unless "Show Left Panel") mirroring the pages; menus; a status bar with the
// engine's address status; a tray icon; a 3-second timer.
//
// Rules of the room:
// - Everything runs on the main thread. A request waits in a local loop (AdminClient),
//   so timer ticks and posted calls can arrive inside another handler: the guards
//   (timerBusy, pageSyncBusy, treeSyncBusy, the frames' Suspended flag) and
//   TheAdminClient().IsBusy() keep such nested events from starting a second request.
// - Frames are freed only by a full load (InitialLoad), by a server-removed message
//   (posted, carrying a copy of the name) or with the window; code that makes a request
//   holds QPointers to what it touches afterwards.
// - The close box hides the window to the tray; the connection ends only through
//   "Close Connection", the failure path, a failed load or the end of the desktop
//   session. Without a notification area (no tray host, offscreen) nothing could bring
//   a hidden window back, so there the close box is "Close Connection"; the area is
//   asked for at each close, as a panel may go away or come back while the program
//   runs. Once the connection ends closedForGood() is emitted once and the login
//   window frees this window and ends the program.
// - The timer step: +3 to elapsedSeconds each tick; does nothing while a request, a box,
//   a name prompt or a folder picker is up or after an error box; every 6 s polls the
//   status of every server (super administrators only: the engine refuses a server's
//   status to the others) and the page on display; reloads everything every 300 s with
//   "Auto Refresh GUI", or every step while the address retry runs.
//
// Owner: the login window makes it and frees it after closedForGood; BVGUIMainForm
// points at it meanwhile.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <cstdint>
#include <string>

#include "gui/shell/PageFactory.h"

class QAction;
class QLabel;
class QMenu;
class QSplitter;
class QTabWidget;
class QTreeWidget;
class QTreeWidgetItem;

namespace bv::gui {

class AdminPage;
class ServerFrame;
class ServerManagerPage;
class TsxTrayIcon;

class TBVGUIMainForm : public QMainWindow {
  Q_OBJECT

 public:
  // Tree item data roles.
  static constexpr int kFramePointerRole = Qt::UserRole + 1;  // server node -> its frame
  static constexpr int kPageIndexRole = Qt::UserRole + 2;     // page node -> frame page
  static constexpr int kFixedPageRole = Qt::UserRole + 3;     // fixed node -> tab index
  static constexpr int kTimerIntervalMs = 3000;
  static constexpr int kTabCaptionLength = 24;

  explicit TBVGUIMainForm(QWidget* parent = nullptr);
  ~TBVGUIMainForm() override;

  // ---- loading and tabs ----
  bool InitialLoad();
  // The failure path: closes the window for good unless a request is still running.
  // showBox: the error box "Brisvel Server failed to connect to engine service!"
  // (the server frames' own failure path shows none).
  void ConnectionFailed(bool showBox = true);
  ServerFrame* AddFtpServerTab(const QString& name);
  ServerFrame* AddHttpServerTab(const QString& name);
  void SetFramesSuspended(bool value);
  // Frames: the engine removed the server; the tab goes away from the event loop.
  void postServerRemoved(ServerKind kind, const QString& name);
  // Frames: the status refresh found (or did not find) clients.
  void reportServerClients(bool hasClients) { m_serverActivity = m_serverActivity || hasClients; }
  QTreeWidgetItem* addServerNode(ServerFrame* frame);

  // ---- actions ----
  void addFtpServer();
  void addHttpServer();
  void closeConnection();
  void RestoreFromTray();
  void SetCloseConnectionEnabled(bool value);
  void timerTick();
  void setTimerInterval(int ms);

  // ---- state for pages and tests ----
  bool isSuper() const { return m_isSuper; }
  const QStringList& ftpServerNames() const { return m_ftpServerNames; }
  const QStringList& httpServerNames() const { return m_httpServerNames; }
  QString adminServerIP() const;
  const std::string& engineVersion() const { return m_engineVersion; }
  int firstServerTab() const { return m_isSuper ? 3 : 1; }
  QTabWidget* pageControl() const { return m_pages; }
  QTreeWidget* treeView() const { return m_tree; }
  ServerFrame* frameAt(int tabIndex) const;
  ServerManagerPage* serverManagerPage() const { return m_serverManager; }
  TsxTrayIcon* trayIcon() const { return m_trayIcon; }
  QMenu* trayMenu() const { return m_trayMenu; }
  QLabel* statusPanel(int i) const { return i == 0 ? m_status0 : m_status1; }
  int64_t elapsedSeconds() const { return m_elapsedSeconds; }
  bool serverActivity() const { return m_serverActivity; }
  bool closingForGood() const { return m_exitNow; }
  bool leftPanelShown() const;
  bool autoRefreshGui() const { return m_autoRefreshGui; }
  bool showTipsAtStartup() const { return m_showTipsAtStartup; }
  void setShowTipsAtStartup(bool on) { m_showTipsAtStartup = on; }
  void setAutoRefreshGui(bool on);
  QAction* action(const char* name) const;
  // Page and tree guards (frames raise them while they select nodes themselves).
  bool pageSyncBusy = true;
  bool treeSyncBusy = false;

 signals:
  void closedForGood();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void buildWindow();
  void buildMenus();
  void buildTray();
  void makeFixedPages();
  void removeServerTabs();
  ServerFrame* addServerTab(ServerKind kind, const QString& name);
  void addServer(ServerKind kind);
  void serverRemoved(ServerKind kind, const QString& name);
  void pageControlServerChange();
  void pageControlServerCurrentChanged(int index);
  void mainTreeViewChange();
  void selectTreeNode(QTreeWidgetItem* node);
  void setPageSilently(int index);
  void firstPaint();
  void finishClosing();
  void pollServers();
  void reloadFromTimer();
  void toggleLeftPanel(bool show);
  void updateMinimumSize();
  void LoadOptions();
  void SaveOptions();
  void ApplyPlacement();
  void StorePlacement();
  void showHelpContents();

  // widgets
  QSplitter* m_splitter = nullptr;
  QTreeWidget* m_tree = nullptr;
  QTabWidget* m_pages = nullptr;
  QLabel* m_status0 = nullptr;
  QLabel* m_status1 = nullptr;
  QMenu* m_trayMenu = nullptr;
  QAction* m_closeConnectionTray = nullptr;
  QAction* m_showLeftPanel = nullptr;
  QAction* m_versionCheckOnConnect = nullptr;
  QAction* m_autoRefreshMenu = nullptr;
  TsxTrayIcon* m_trayIcon = nullptr;
  QTimer m_timer;
  // fixed pages (the last two only for super administrators)
  ServerManagerPage* m_serverManager = nullptr;
  QPointer<AdminPage> m_cachePage;
  QPointer<AdminPage> m_dynDnsPage;

  // connection state
  bool m_isSuper = false;
  QStringList m_ftpServerNames, m_httpServerNames;
  std::string m_engineVersion;
  bool m_fixedPagesTrimmed = false;

  // timer state
  bool m_timerBusy = false;
  int64_t m_elapsedSeconds = 0;
  bool m_serverActivity = false;
  bool m_askAddressOnce = true;
  bool m_retryAddress = false;

  // closing
  bool m_closeRequested = false;
  bool m_exitNow = false;
  bool m_closedForGood = false;
  bool m_firstShow = true;
  bool m_firstPaint = true;
  int m_lastPageIndex = 0;

  // placement and options
  bool m_maximized = false;
  int m_windowTop = 0, m_windowLeft = 0, m_clientHeight = 0, m_clientWidth = 0;
  bool m_showTipsAtStartup = true;
  bool m_autoUpgradeCheck = true;
  bool m_autoRefreshGui = false;
  bool m_manualUpgradeCheck = false;
  QPointer<QDialog> m_activeDialog;
};

// The one main window while it exists.
extern QPointer<TBVGUIMainForm> BVGUIMainForm;

}  // namespace bv::gui
