// ServerFrame: the page of one FTP or web server tab, and the base of the real server
// pages. It owns the server's node in the main tree (and the page nodes under it), the
// Suspended flag, the request pattern with the engine-failure path, and the status
// refresh that the main window's timer runs for every server.
//
// Lifecycle: made by the main window (through PageFactory) with Suspended set, so no
// loader sends anything while the tabs are being built; the main window clears the flag
// when all tabs exist. Before the main window frees a frame it calls blockRequests().
// A frame is never reused for another server.
//
// Request pattern of a derived page:
//   BVData req(MessageType::GET_FTP_OPTIONS, true), resp(MessageType::GET_FTP_OPTIONS, false);
//   req.set(Field::serverName, serverName().toStdString());
//   if (!request(req, resp)) return;      // failure path already taken; stop the handler
//
// Owner: the main window's page control, main thread.
#pragma once

#include <QPointer>

#include "gui/shell/AdminPage.h"
#include "gui/shell/PageFactory.h"

class QTreeWidget;
class QTreeWidgetItem;

namespace bv::protocol {
class BVData;
}

namespace bv::gui {

class TBVGUIMainForm;

class ServerFrame : public AdminPage {
  Q_OBJECT

 public:
  ServerFrame(ServerKind kind, const QString& serverName, TBVGUIMainForm& main);
  ~ServerFrame() override;

  ServerKind kind() const { return m_kind; }
  const QString& serverName() const { return m_serverName; }
  QTreeWidgetItem* serverNode() const { return m_serverNode; }
  bool suspended() const { return m_suspended; }
  void setSuspended(bool value) { m_suspended = value; }
  // Stops every loader and handler of the frame from sending anything more.
  virtual void blockRequests() { m_suspended = true; }

  // Status refresh (the Refresh button, the status page's show, the main window's
  // timer): asks the engine and reports whether the server has clients through
  // setServerActivity on the main window. Does nothing while Suspended.
  virtual void refreshStatus() = 0;

  // The frame's own pages: the one on display (a reload puts it back).
  virtual int pageCount() const { return 0; }
  virtual int currentPageIndex() const { return 0; }
  virtual void setCurrentPageIndex(int) {}
  // A page node under serverNode() was chosen in the main tree.
  virtual void activatePageNode(QTreeWidgetItem*) {}
  // The main window made this tab current (FTP: run the Paths page's loader; web: after
  // the domain list was refilled).
  virtual void shownByMainWindow() {}

  // Web servers: the main window refills the domain list when the tab becomes current.
  virtual void setDomains(const QStringList&) {}
  virtual QString selectedDomain() const { return {}; }
  virtual int selectedDomainIndex() const { return -1; }
  virtual void setSelectedDomainIndex(int) {}

 protected:
  TBVGUIMainForm& mainWindow() const;
  // Execute; on false the engine-failure path and false.
  bool request(const protocol::BVData& req, protocol::BVData& resp);
  // The main window closes for good unless a request is still running.
  void reportEngineFailure();
  // Adds a node under serverNode() for one of the frame's pages.
  QTreeWidgetItem* addPageNode(const QString& title, int pageIndex);
  // The engine removed the server: the main window frees this tab later.
  void announceRemoved();

 private:
  const ServerKind m_kind;
  const QString m_serverName;
  QPointer<TBVGUIMainForm> m_main;
  QPointer<QTreeWidget> m_tree;  // frees its items itself when it goes first
  QTreeWidgetItem* m_serverNode = nullptr;
  bool m_suspended = true;
};

}  // namespace bv::gui
