// AccountTree: the two-level tree of a server's groups and users (the Users and Paths
// pages of the FTP and web frames each have one).
//
//   tree.rebuild(groupNameList, userNameList);   // both as the engine answers them
//   QTreeWidgetItem* g = tree.findGroupNode("staff");
//   AccountTree::isGroup(tree.currentItem());
//
// rebuild() sorts groups and user entries (ignoring case, as account names compare),
// adds every group at the top level and every user under its group; a user whose group
// is missing goes under the first group, and stands at the top level when there is no
// group at all. That order is the tree's on every page; nothing sorts it again. Each
// node added becomes the current one, so after a rebuild the last user (or group) added
// is current; currentItemChanged is not emitted while the tree is rebuilt.
//
// With user drops enabled a user node can be dragged onto a group node (drops anywhere
// else are refused while dragging); the tree then emits userDropped and leaves the
// moving to its page (moveUser), so nothing moves unless the page decides so.
//
// Owner: its parent widget, main thread.
#pragma once

#include <QTreeWidget>
#include <string>
#include <vector>

namespace bv::gui {

class AccountTree : public QTreeWidget {
  Q_OBJECT

 public:
  explicit AccountTree(QWidget* parent = nullptr);

  void rebuild(const std::vector<std::string>& groupNames, const std::vector<std::string>& userEntries);
  QTreeWidgetItem* addGroupNode(const QString& name);
  QTreeWidgetItem* addUserNode(const QString& name, const QString& group);
  QTreeWidgetItem* findGroupNode(const QString& name) const;
  // The first node, in tree order, whose text equals name ignoring case.
  QTreeWidgetItem* findNode(const QString& name) const;
  // A user node moves to be the first child of group.
  void moveUser(QTreeWidgetItem* user, QTreeWidgetItem* group);
  // Marks one user as cut (shown greyed and in italics); nullptr clears the mark.
  void setCutNode(QTreeWidgetItem* node);

  static bool isGroup(const QTreeWidgetItem* node);
  // The node's group: itself for a group, its parent for a user (nullptr at top level).
  static QTreeWidgetItem* groupOf(QTreeWidgetItem* node);

  void setUserDropsEnabled(bool enabled);
  // A drop of dragged on target is taken: a user onto a group.
  static bool acceptsDrop(const QTreeWidgetItem* dragged, const QTreeWidgetItem* target);
  // A user that never moves (web: "Guest"); empty: none.
  void setFixedUser(const QString& name) { m_fixedUser = name; }
  // acceptsDrop, and the dragged user is not the fixed one.
  bool takesDrop(const QTreeWidgetItem* dragged, const QTreeWidgetItem* target) const;
  bool rebuilding() const { return m_rebuilding; }

 signals:
  void userDropped(QTreeWidgetItem* user, QTreeWidgetItem* group);

 protected:
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  QTreeWidgetItem* m_cut = nullptr;
  QString m_fixedUser;
  bool m_rebuilding = false;
};

}  // namespace bv::gui
