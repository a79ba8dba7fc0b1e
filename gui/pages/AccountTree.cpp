/*
 * Keeps a server's groups and users in a two-level QTreeWidget and marks group nodes with a data
 * role, so isGroup does not depend on depth. rebuild fills the tree through addGroupNode and
 * addUserNode with signals blocked. Drags are only checked here: dragMoveEvent and dropEvent
 * consult takesDrop, and a drop that is taken goes to the page as userDropped, while moveUser does
 * the actual move. m_cut holds at most one node that is shown as cut.
 */
#include "gui/pages/AccountTree.h"

#include <QDropEvent>
#include <QHeaderView>
#include <QSignalBlocker>
#include <algorithm>

#include "gui/pages/PageIcons.h"
#include "gui/pages/ServerPage.h"
#include "protocol/CommaText.h"

namespace bv::gui {

namespace {

// newNode stores the group flag under this item data role, and isGroup reads it back.
constexpr int kGroupRole = Qt::UserRole + 10;

bool lessIgnoringCase(const std::string& a, const std::string& b) {
  // Names are compared as QStrings, so case folding is not limited to ASCII.
  return QString::compare(FromWire(a), FromWire(b), Qt::CaseInsensitive) < 0;
}

QTreeWidgetItem* newNode(const QString& name, bool group) {
  auto* node = new QTreeWidgetItem(QStringList(name));
  node->setIcon(0, PageIcons::account(group));
  node->setData(0, kGroupRole, group);
  return node;
}

}  // namespace

AccountTree::AccountTree(QWidget* parent) : QTreeWidget(parent) {
  setHeaderHidden(true);
  setColumnCount(1);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  // Drags start switched off until a page calls setUserDropsEnabled(true).
  setUserDropsEnabled(false);
}

void AccountTree::rebuild(const std::vector<std::string>& groupNames, const std::vector<std::string>& userEntries) {
  std::vector<std::string> groups = groupNames, users = userEntries;
  // A stable sort keeps the engine's order among names that are equal ignoring case, such as "Bob"
  // and "bob".
  std::stable_sort(groups.begin(), groups.end(), lessIgnoringCase);
  std::stable_sort(users.begin(), users.end(), lessIgnoringCase);
  const QSignalBlocker block(this);
  m_rebuilding = true;
  // clear() deletes every item, so a kept cut pointer would dangle.
  m_cut = nullptr;
  clear();
  // Groups are added first so that, when groups exist, a user whose group is missing falls back to
  // the first sorted group.
  for (const std::string& g : groups) addGroupNode(FromWire(g));
  for (const std::string& entry : users) {
    if (entry.empty()) continue;
    // Each entry is comma text: the name, then optionally its group. A missing group part passes
    // an empty name.
    const auto parts = protocol::CommaText::split(entry);
    if (parts.empty()) continue;
    addUserNode(FromWire(parts[0]), parts.size() > 1 ? FromWire(parts[1]) : QString());
  }
  expandAll();
  m_rebuilding = false;
}

QTreeWidgetItem* AccountTree::addGroupNode(const QString& name) {
  QTreeWidgetItem* node = newNode(name, true);
  addTopLevelItem(node);
  setCurrentItem(node);
  return node;
}

QTreeWidgetItem* AccountTree::addUserNode(const QString& name, const QString& group) {
  QTreeWidgetItem* node = newNode(name, false);
  if (QTreeWidgetItem* parent = findGroupNode(group)) {
    parent->addChild(node);
    parent->setExpanded(true);
  } else {
    addTopLevelItem(node);
  }
  setCurrentItem(node);
  return node;
}

QTreeWidgetItem* AccountTree::findGroupNode(const QString& name) const {
  if (topLevelItemCount() == 0) return nullptr;
  for (int i = 0; i < topLevelItemCount(); ++i)
    if (topLevelItem(i)->text(0).compare(name, Qt::CaseInsensitive) == 0) return topLevelItem(i);
  // When no name matches, this returns the first top-level item, so only an empty tree gives
  // nullptr.
  return topLevelItem(0);
}

QTreeWidgetItem* AccountTree::findNode(const QString& name) const {
  for (QTreeWidgetItemIterator it(const_cast<AccountTree*>(this)); *it; ++it)
    if ((*it)->text(0).compare(name, Qt::CaseInsensitive) == 0) return *it;
  return nullptr;
}

void AccountTree::moveUser(QTreeWidgetItem* user, QTreeWidgetItem* group) {
  if (!user || !group || user == group) return;
  // The mark is cleared first so that the node's font and colour are restored.
  if (m_cut == user) setCutNode(nullptr);
  const QSignalBlocker block(this);
  QTreeWidgetItem* from = user->parent();
  // The item itself is taken out of the tree rather than copied, so its data and children move
  // with it.
  QTreeWidgetItem* taken = from ? from->takeChild(from->indexOfChild(user)) : takeTopLevelItem(indexOfTopLevelItem(user));
  group->insertChild(0, taken);
  group->setExpanded(true);
  setCurrentItem(taken);
}

void AccountTree::setCutNode(QTreeWidgetItem* node) {
  // The old node's italic, greyed look is undone before the new one is marked, so at most one node
  // shows as cut.
  if (m_cut) {
    QFont f = m_cut->font(0);
    f.setItalic(false);
    m_cut->setFont(0, f);
    m_cut->setForeground(0, palette().brush(QPalette::Text));
  }
  m_cut = node;
  if (m_cut) {
    QFont f = m_cut->font(0);
    f.setItalic(true);
    m_cut->setFont(0, f);
    m_cut->setForeground(0, palette().brush(QPalette::Disabled, QPalette::Text));
  }
}

bool AccountTree::isGroup(const QTreeWidgetItem* node) { return node && node->data(0, kGroupRole).toBool(); }

QTreeWidgetItem* AccountTree::groupOf(QTreeWidgetItem* node) {
  if (!node) return nullptr;
  return isGroup(node) ? node : node->parent();
}

void AccountTree::setUserDropsEnabled(bool enabled) {
  setDragEnabled(enabled);
  setAcceptDrops(enabled);
  setDropIndicatorShown(enabled);
  setDragDropMode(enabled ? QAbstractItemView::InternalMove : QAbstractItemView::NoDragDrop);
}

bool AccountTree::acceptsDrop(const QTreeWidgetItem* dragged, const QTreeWidgetItem* target) {
  return dragged && target && dragged != target && !isGroup(dragged) && isGroup(target);
}

bool AccountTree::takesDrop(const QTreeWidgetItem* dragged, const QTreeWidgetItem* target) const {
  // The fixed user is compared case-sensitively, unlike in findNode.
  return acceptsDrop(dragged, target) && (m_fixedUser.isEmpty() || dragged->text(0) != m_fixedUser);
}

void AccountTree::dragMoveEvent(QDragMoveEvent* event) {
  // The current item stands for the dragged node, and drags that come from other widgets are
  // refused.
  if (event->source() == this && takesDrop(currentItem(), itemAt(event->position().toPoint()))) {
    event->setDropAction(Qt::MoveAction);
    event->accept();
  } else {
    event->ignore();
  }
}

void AccountTree::dropEvent(QDropEvent* event) {
  QTreeWidgetItem* target = itemAt(event->position().toPoint());
  QTreeWidgetItem* dragged = currentItem();
  // The tree never moves items itself: the page sends the change and moves the node.
  event->setDropAction(Qt::IgnoreAction);
  event->accept();
  // A drop on empty space has a null target and emits nothing.
  if (event->source() == this && takesDrop(dragged, target)) emit userDropped(dragged, target);
}

}  // namespace bv::gui
