/*
 * Implements the shared part of every server tab. The constructor registers the frame's node in
 * the main tree through the main window. request wraps the admin client's Execute with the
 * engine-failure path. Removal is announced to the main window, which frees the frame later.
 */
#include "gui/shell/ServerFrame.h"

#include <QTreeWidget>

#include "gui/shell/AdminClient.h"
#include "gui/shell/TBVGUIMainForm.h"

namespace bv::gui {

ServerFrame::ServerFrame(ServerKind kind, const QString& serverName, TBVGUIMainForm& main)
    : m_kind(kind), m_serverName(serverName), m_main(&main) {
  m_tree = main.treeView();
  m_serverNode = main.addServerNode(this);
}

ServerFrame::~ServerFrame() {
  m_suspended = true;
  // m_tree is a QPointer: if the tree went first, it is null here and the tree has already freed
  // its items, so the node is deleted only while the tree lives.
  if (m_tree) delete m_serverNode;  // its page nodes go with it
}

TBVGUIMainForm& ServerFrame::mainWindow() const { return *m_main; }

bool ServerFrame::request(const protocol::BVData& req, protocol::BVData& resp) {
  if (TheAdminClient().Execute(req, resp)) return true;
  // Passes false, so the main window closes without an error box unless a request is still
  // running.
  reportEngineFailure();
  return false;
}

void ServerFrame::reportEngineFailure() {
  if (m_main) m_main->ConnectionFailed(false);
}

QTreeWidgetItem* ServerFrame::addPageNode(const QString& title, int pageIndex) {
  auto* node = new QTreeWidgetItem(m_serverNode, QStringList(title));
  // The stored index lets the frame map a chosen tree node back to one of its pages.
  node->setData(0, TBVGUIMainForm::kPageIndexRole, pageIndex);
  return node;
}

void ServerFrame::announceRemoved() {
  if (m_main) m_main->postServerRemoved(m_kind, m_serverName);
}

}  // namespace bv::gui
