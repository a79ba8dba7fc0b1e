// ServerTabFrame: what the FTP and web server tabs share: their pages on a page control of
// their own, the pages' nodes under the server's node in the main tree, and the frame's
// side of every page (ServerPageHost): scope fields, the exchange with its failure path,
// the Suspended and blocked flags, the Status page's restart step.
//
// A derived frame builds its layout, makes its pages and hands them over with
// installPages(); the base keeps page and tree in step both ways:
// - choosing a page (its tab, or its node in the main tree) loads it; while a request is
//   running the page cannot be changed;
// - the main window making the tab current loads the page on display;
// - the main window's timer refreshes the status (refreshStatus) and polls the page on
//   display (refreshActivePage).
// Pages a delegated administrator lacks are hidden (tab and content) and get no node.
//
// Lifecycle: Suspended (loaders do nothing) until the main window has built every tab;
// blockRequests() before the main window frees the frame stops every handler for good.
// The pages are freed first, while the frame they ask is whole.
//
// Owner: the main window's page control, main thread.
#pragma once

#include <vector>

#include "gui/pages/ServerPage.h"
#include "gui/shell/ServerFrame.h"

class QTabWidget;

namespace bv::gui {

class ServerStatusPage;

class ServerTabFrame : public ServerFrame, public ServerPageHost {
  Q_OBJECT

 public:
  struct PageEntry {
    ServerPage* page;
    const char* title;        // tab caption and node text
    bool delegated;           // shown to a delegated administrator too
    bool shown = true;        // false: never shown to anybody, no node
  };

  ~ServerTabFrame() override;

  // ServerFrame
  void blockRequests() override;
  void refreshStatus() override;
  int pageCount() const override { return static_cast<int>(m_pages.size()); }
  int currentPageIndex() const override;
  void setCurrentPageIndex(int index) override;
  void activatePageNode(QTreeWidgetItem* node) override;
  void shownByMainWindow() override;
  void refreshActivePage() override;

  // ServerPageHost
  ServerKind serverKind() const override { return kind(); }
  QString hostedServerName() const override { return serverName(); }
  void scopeRequest(protocol::BVData& req) const override;
  bool exchange(const protocol::BVData& req, protocol::BVData& resp, bool quiet) override;
  bool isSuspended() const override { return suspended(); }
  bool isBlocked() const override { return m_blocked; }
  bool adminIsSuper() const override;
  QWidget* boxOwner() const override;
  void reportClients(bool hasClients) override;
  void serverStopped() override {}
  void serverRemoved() override;
  void restartAfterChange() override;
  void reportStoredNotStarted(const QString& stored) override;

  QTabWidget* pageControl() const { return m_tabs; }
  ServerPage* page(int index) const;
  // The page's node in the main tree (nullptr for pages the administrator lacks).
  QTreeWidgetItem* pageNode(int index) const;
  ServerStatusPage* statusPage() const { return m_status; }

 protected:
  ServerTabFrame(ServerKind kind, const QString& serverName, TBVGUIMainForm& main);

  // Puts the pages on tabs (in order; their index is their place), adds the nodes and
  // shows openingPage. status is the page with the server actions.
  void installPages(QTabWidget* tabs, const std::vector<PageEntry>& pages, ServerStatusPage* status, int openingPage);

 private:
  void pageChanged(int index);

  QTabWidget* m_tabs = nullptr;
  std::vector<ServerPage*> m_pages;
  std::vector<QTreeWidgetItem*> m_nodes;
  ServerStatusPage* m_status = nullptr;
  int m_openingPage = 0;
  int m_lastPage = 0;
  int m_silent = 0;
  bool m_blocked = false;
};

}  // namespace bv::gui
