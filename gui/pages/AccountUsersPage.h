// AccountUsersPage: the Users page of a server tab: the server's groups and users as a
// tree, the limits and speed limits of the selected account, and the account actions
// (add and remove users and groups, passwords, moving a user to another group by drag
// and drop or cut and paste). Every change goes to the engine at once.
//
// Shared by the FTP and web frames through the account messages of the frame's profile;
// the FTP page also has the anonymous-user button and the change-password switch, the
// web page the fixed user "Guest" (AccountPageOptions::web()). The group "All Others"
// cannot be removed on either. Their texts, and which account a rebuilt tree selects
// (FTP: the node added last; web: the first group), differ as data (AccountTexts in the
// .cpp).
//
// Guards (each raised for the length of one handler): m_treeBusy while the tree is
// rebuilt or a selection is handled, m_valuesBusy while the limits are loaded or saved;
// handlers that find their guard raised do nothing, so filling the controls sends
// nothing back.
//
// Owner: the frame's page control, main thread.
#pragma once

#include <QPointer>
#include <memory>

#include "engine/shell/SharedNames.h"
#include "gui/pages/ServerMessages.h"
#include "gui/pages/ServerPage.h"
#include "gui/shell/MessageText.h"

class QMenu;
class QTreeWidgetItem;

namespace Ui {
class AccountUsersPage;
}

namespace bv::gui {

struct AccountPageOptions {
  // FTP: the "Add anonymous user" button, and "Anonymous" and "ftp" name only that user.
  bool anonymousUser = true;
  bool changePassword = true;  // the "User can change password" switch
  // Web: the built-in user of requests without credentials ("Guest", compared exactly),
  // which cannot be removed, moved to another group or given a password.
  QString fixedUser;

  static AccountPageOptions web() { return {false, false, Utf8Text(shell::names::kGuestAccount)}; }
};

class AccountUsersPage : public ServerPage {
  Q_OBJECT

 public:
  // Rows of the limits grid.
  enum Row { MaxAccountConnections, MaxIpConnections, IdleTimeout, Ratio, UsedQuota, MaximumQuota };
  enum SpeedRow { DownloadSpeed, UploadSpeed };

  AccountUsersPage(ServerPageHost& host, AccountPageOptions options, QWidget* parent = nullptr);
  ~AccountUsersPage() override;

  void initialize() override;

  Ui::AccountUsersPage& ui() const { return *m_ui; }
  QMenu* userMenu() const { return m_userMenu; }
  QMenu* groupMenu() const { return m_groupMenu; }
  QMenu* treeMenu() const { return m_treeMenu; }
  QAction* action(const char* name) const;

  void addUser();
  void removeUser();
  void addGroup();
  void removeGroup();
  void removeGroupOrUser();
  void addAnonymousUser();
  void setPassword();
  void cutUser();
  void pasteUser();
  // The drop of a user on a group (drag and drop).
  void dropUser(QTreeWidgetItem* user, QTreeWidgetItem* group);

 private:
  void buildGrids();
  void rebuildTree();
  void selectionChanged(QTreeWidgetItem* node);
  void loadAccountValues(const QString& name);
  void loadSpeedLimits(const QString& name);
  void saveAccountValues();
  void saveSpeedLimits();
  void moveUserToGroup(QTreeWidgetItem* target);
  void reselect(const QString& name);
  // Sends an add; on success the tree is rebuilt with name selected, else refusal shows.
  bool addAccount(const protocol::BVData& req, const QString& refusal, const QString& name);
  // Asks question (with the selected name), removes the selected account, rebuilds.
  void removeSelected(const QString& question, const QString& caption, MessageType type, protocol::Field field,
                      const QString& what);
  // The group a new user goes into: the selected group, or the selected user's group.
  QString targetGroup() const;
  QString selectedName() const;
  bool isFixedUser(const QString& name) const;

  std::unique_ptr<Ui::AccountUsersPage> m_ui;
  const ServerMessages& m_messages;
  const AccountPageOptions m_options;
  QMenu* m_userMenu;
  QMenu* m_groupMenu;
  QMenu* m_treeMenu;
  QTreeWidgetItem* m_selected = nullptr;  // forgotten when the tree is rebuilt
  bool m_selectedIsGroup = false;
  QTreeWidgetItem* m_moving = nullptr;    // the cut user
  bool m_treeBusy = false;
  bool m_valuesBusy = false;
};

}  // namespace bv::gui
