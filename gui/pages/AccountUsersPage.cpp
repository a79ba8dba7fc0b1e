/*
 * Drives the account page for both server kinds. The constructor builds the two value grids, the
 * menus and the signal wiring, and initialize fills the tree from the engine's group and user
 * lists. Picking a node runs selectionChanged, which loads that account's limits and speed limits
 * into the grids. Editing a grid cell or clicking the change-password box sends the values
 * straight back. Add, remove, password and move actions each send one request and, where the tree
 * changed, rebuild it. Two flags, m_treeBusy and m_valuesBusy, keep filling the controls from
 * echoing back as edits, and QPointer checks stop work once a call has destroyed the page.
 */
#include "gui/pages/AccountUsersPage.h"

#include <QMenu>
#include <cstdio>

#include "engine/shell/SharedNames.h"
#include "engine/shell/Stamps.h"
#include "gui/pages/AccountTree.h"
#include "gui/pages/InputRules.h"
#include "gui/pages/ValueListEditor.h"
#include "gui/shell/AdminClient.h"
#include "gui/shell/WindowHelpers.h"
#include "ui_AccountUsersPage.h"

namespace bv::gui {

using protocol::BVData;
using protocol::Field;

namespace {

// Quotas arrive in bytes and show in megabytes: a usage of 5242880 shows as 5.
constexpr int64_t kMegabyte = 1048576;
// Speed limits arrive in bytes per second and show in KBps; saving multiplies back, so 12 entered
// is sent as 12288.
constexpr int64_t kKilobyte = 1024;
constexpr int kRowDigits = 5;

// True for the anonymous account's name or "ftp", in any letter case. On the FTP page either one
// typed as a new user name adds the anonymous user instead, and neither may name a group.
bool isReservedUserName(const QString& name) {
  return name.compare(NameText(shell::names::kAnonymousAccount), Qt::CaseInsensitive) == 0 ||
         name.compare(QLatin1String("ftp"), Qt::CaseInsensitive) == 0;
}

// Case-insensitive, so any casing of the anonymous account's name counts; such a user gets no
// password button and no change-password switch.
bool isAnonymous(const QString& name) {
  return name.compare(NameText(shell::names::kAnonymousAccount), Qt::CaseInsensitive) == 0;
}

// A ratio as the engine reads it: general format, up to 15 significant digits, '.'.
std::string ratioText(double value) {
  char buf[64];
  // For example 0.5 gives "0.5" and 3 gives "3": no trailing zeros, and exponent form only for
  // very large or very small values.
  std::snprintf(buf, sizeof buf, "%.15g", value);
  return buf;
}

// Empty when no login data is held; the name appears in refusal messages about per-server user
// limits.
QString adminName() {
  const LoginData* login = TheAdminClient().loginData();
  return login ? QString::fromStdString(login->Username) : QString();
}

// Turns the engine's ratio into the pick-list text that RatioChoiceIndex selects; the vector is
// indexed unchecked, so that index must lie inside RatioChoices.
QString ratioChoice(double ratio) {
  const auto& choices = shell::RatioChoices();
  return QString::fromStdString(choices[static_cast<std::size_t>(shell::RatioChoiceIndex(ratio))]);
}

// What the FTP and web pages say and do differently.
struct AccountTexts {
  const char* limitsTitle;
  const char* noGroupSelected;
  const char* removeGroupQuestion;
  const char* passwordCaption;  // followed by the user's name on the FTP page
  bool passwordCaptionNamesUser;
  const char* userButtonHint;
  const char* groupButtonHint;
  const char* passwordButton;
  bool handCursorButtons;       // the User and Group buttons
  const char* noUserSelected;   // the password button without a selection; nullptr: nothing
  int selectedNameLength;       // the selected account's name, shortened keeping its end
  // After a rebuild the first node (the first group) is selected, else the node added
  // last.
  bool selectsFirstNode;
};

// FTP texts: the password prompt names the user, the name label keeps 14 characters, and a rebuild
// keeps the tree's own current node.
const AccountTexts kFtpTexts{"Group/User Permissions",
                             "Please first select a group in which the user will belong to",
                             "Do you really want to remove the group \"%1\" and all its member users?",
                             "Enter password for user ",
                             true,
                             "Add or remove user from the FTP server's user database",
                             "Add or remove group from the FTP server's user database",
                             "Set &password",
                             false,
                             nullptr,
                             14,
                             false};
// Web texts: hand cursors on the User and Group buttons, an info box for the password button
// without a selection, a 12-character name label, and the first node selected after a rebuild.
const AccountTexts kHttpTexts{"Permissions for Selected U/G",
                              "Please first select a group in which the user will belong to.",
                              "Do you really want to remove the group \"%1\"?",
                              "Enter Password",
                              false,
                              "Adds or removes the selected user from the left view",
                              "Adds or removes the selected group from the left view",
                              "&Password",
                              true,
                              "Please select a user from the left first.",
                              12,
                              true};

// Any kind other than Ftp gets the web texts.
const AccountTexts& textsOf(ServerKind kind) { return kind == ServerKind::Ftp ? kFtpTexts : kHttpTexts; }

}  // namespace

AccountUsersPage::AccountUsersPage(ServerPageHost& host, AccountPageOptions options, QWidget* parent)
    : ServerPage(host, parent),
      m_ui(std::make_unique<Ui::AccountUsersPage>()),
      m_messages(MessagesOf(host.serverKind())),
      m_options(options) {
  // setupUi must run first, because everything below reaches widgets through m_ui.
  m_ui->setupUi(this);
  buildGrids();
  // The tree is told the fixed user (empty on FTP) before any rebuild fills it.
  m_ui->TreeViewUsers->setFixedUser(m_options.fixedUser);
  const QString word = QString::fromLatin1(m_messages.word);
  const AccountTexts& texts = textsOf(m_messages.kind);
  m_ui->UserBitBtn->setToolTip(tr(texts.userButtonHint));
  m_ui->GroupBitBtn->setToolTip(tr(texts.groupButtonHint));
  m_ui->SetPasswordBitBtn->setText(tr(texts.passwordButton));
  if (texts.handCursorButtons)
    for (QPushButton* b : {m_ui->UserBitBtn, m_ui->GroupBitBtn}) b->setCursor(Qt::PointingHandCursor);
  m_ui->AddAnonymousUserBitBtn->setToolTip(tr("Adds anonymous user to the %1 server's user database").arg(word));
  m_ui->AddAnonymousUserBitBtn->setVisible(m_options.anonymousUser);
  m_ui->ChangePasswordCheckBox->setVisible(m_options.changePassword);

  // Each action gets an object name so that action() can find it later; the names must match every
  // action(...) call on this page.
  auto menuItem = [this](QMenu* menu, const char* name, const QString& text, void (AccountUsersPage::*slot)()) {
    QAction* a = menu->addAction(text);
    a->setObjectName(QString::fromLatin1(name));
    connect(a, &QAction::triggered, this, slot);
    return a;
  };
  m_userMenu = new QMenu(this);
  m_userMenu->setDefaultAction(menuItem(m_userMenu, "AddUserPopup", tr("Add User"), &AccountUsersPage::addUser));
  menuItem(m_userMenu, "DeleteUserPopup", tr("Remove User"), &AccountUsersPage::removeUser);
  m_groupMenu = new QMenu(this);
  m_groupMenu->setDefaultAction(menuItem(m_groupMenu, "AddGroupPopup", tr("Add Group"), &AccountUsersPage::addGroup));
  menuItem(m_groupMenu, "DeleteGroupPopup", tr("Remove Group"), &AccountUsersPage::removeGroup);
  m_treeMenu = new QMenu(this);
  menuItem(m_treeMenu, "CutUserPopup", tr("Cut User"), &AccountUsersPage::cutUser);
  menuItem(m_treeMenu, "PasteUserPopup", tr("Paste User"), &AccountUsersPage::pasteUser);
  menuItem(m_treeMenu, "RemoveGroupUserPopup", tr("Remove Group/User"), &AccountUsersPage::removeGroupOrUser);
  // The tree menu starts disabled: selectionChanged enables Remove and Cut, and cutUser enables
  // Paste.
  for (const char* name : {"CutUserPopup", "PasteUserPopup", "RemoveGroupUserPopup"}) action(name)->setEnabled(false);
  m_ui->UserBitBtn->setMenu(m_userMenu);
  m_ui->GroupBitBtn->setMenu(m_groupMenu);

  AccountTree* tree = m_ui->TreeViewUsers;
  tree->setUserDropsEnabled(true);
  // The menu pops up at the click point, mapped from viewport coordinates to the screen.
  connect(tree, &AccountTree::customContextMenuRequested, this,
          [this, tree](const QPoint& at) { m_treeMenu->popup(tree->viewport()->mapToGlobal(at)); });
  connect(tree, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* node) { selectionChanged(node); });
  connect(tree, &AccountTree::userDropped, this, &AccountUsersPage::dropUser);
  // Grid edits and clicks on the change-password box save at once. setChecked in loadAccountValues
  // emits no clicked signal, so loading never saves through the box.
  connect(m_ui->ValueListEditorUserGroupPermissions, &ValueListEditor::valueEdited, this,
          &AccountUsersPage::saveAccountValues);
  connect(m_ui->ValueListEditorSpeedLimits, &ValueListEditor::valueEdited, this, &AccountUsersPage::saveSpeedLimits);
  connect(m_ui->ChangePasswordCheckBox, &QCheckBox::clicked, this, &AccountUsersPage::saveAccountValues);
  connect(m_ui->SetPasswordBitBtn, &QPushButton::clicked, this, &AccountUsersPage::setPassword);
  connect(m_ui->AddAnonymousUserBitBtn, &QPushButton::clicked, this, &AccountUsersPage::addAnonymousUser);
}

AccountUsersPage::~AccountUsersPage() = default;

// Searches the three menus in order by object name and returns nullptr for an unknown name.
// Callers dereference the result directly, so only names given in the constructor may be passed.
QAction* AccountUsersPage::action(const char* name) const {
  for (QMenu* menu : {m_userMenu, m_groupMenu, m_treeMenu})
    for (QAction* a : menu->actions())
      if (a->objectName() == QLatin1String(name)) return a;
  return nullptr;
}

void AccountUsersPage::buildGrids() {
  // Rows are added in the order of the Row enum, and addRow's returned index feeds setDigits.
  // setValue and value later address rows by Row values, so this list's order must match the enum.
  ValueListEditor* limits = m_ui->ValueListEditorUserGroupPermissions;
  limits->setTitles(tr(textsOf(m_messages.kind).limitsTitle), tr("Value"));
  for (const char* key : {"Maximum account connections", "Maximum IP connections", "Idle timeout (sec)", "U/D Ratio",
                          "Used Quota (MB)", "Maximum Quota (MB)"})
    limits->setDigits(limits->addRow(tr(key), QStringLiteral("0")), kRowDigits);
  QStringList ratios;
  for (const std::string& r : shell::RatioChoices()) ratios << QString::fromStdString(r);
  // The Ratio row overrides the digit limit and gets a pick list of the shell's ratio choices;
  // loading and saving convert between these texts and numbers.
  limits->setDigits(Ratio, 3);
  limits->setPickList(Ratio, ratios);

  ValueListEditor* speeds = m_ui->ValueListEditorSpeedLimits;
  speeds->setTitles(tr("Limits for Selected U/G"), tr("Value"));
  for (const char* key : {"Download Speed Limit (KBps)", "Upload Speed Limit (KBps)"})
    speeds->setDigits(speeds->addRow(tr(key), QString()), kRowDigits);
  limits->fitHeightToRows();
  speeds->fitHeightToRows();
}

// ---- tree ------------------------------------------------------------------------------

void AccountUsersPage::initialize() {
  // Does nothing when the page may not load; otherwise the tree is filled from the engine.
  if (!mayLoadScoped()) return;
  rebuildTree();
}

void AccountUsersPage::rebuildTree() {
  // One request returns both the group names and the user names.
  const BVData req = newRequest(m_messages.accounts.groupList);
  BVData resp(req.typeName(), false);
  // On a failed send the tree and the selection stay as they were.
  if (!send(req, resp)) return;
  // While m_treeBusy is set, selectionChanged ignores the currentItemChanged signals the rebuild
  // emits. m_selected and m_moving are cleared because they refer to nodes of the tree being
  // rebuilt.
  m_treeBusy = true;
  m_selected = m_moving = nullptr;
  AccountTree* tree = m_ui->TreeViewUsers;
  tree->rebuild(resp.getList(Field::groupNameList), resp.getList(Field::userNameList));
  // Any pending cut ends with the rebuild.
  action("PasteUserPopup")->setEnabled(false);
  m_treeBusy = false;
  // FTP keeps whatever node the rebuild left current, while web picks the first top-level node; an
  // empty tree leaves nothing selected.
  QTreeWidgetItem* chosen = textsOf(m_messages.kind).selectsFirstNode ? tree->topLevelItem(0) : tree->currentItem();
  if (!chosen) return;
  // setCurrentItem on the node that is already current emits no signal. selectionChanged is
  // therefore called directly to load the values that the guarded signals skipped during the
  // rebuild.
  if (tree->currentItem() == chosen)
    selectionChanged(chosen);
  else
    tree->setCurrentItem(chosen);  // runs selectionChanged
}

void AccountUsersPage::reselect(const QString& name) {
  // An unknown name leaves the selection as it is.
  if (QTreeWidgetItem* node = m_ui->TreeViewUsers->findNode(name)) m_ui->TreeViewUsers->setCurrentItem(node);
}

void AccountUsersPage::selectionChanged(QTreeWidgetItem* node) {
  // Ignored during a rebuild, while a selection is already being handled, and when the page may
  // not act.
  if (m_treeBusy || !mayHandle()) return;
  if (!node) {
    // With no node, only the remove action is disabled; the other actions keep their last state.
    m_selected = nullptr;
    action("RemoveGroupUserPopup")->setEnabled(false);
    return;
  }
  // m_treeBusy stays raised until both grids are loaded; if the page is destroyed meanwhile, the
  // method returns without touching members.
  m_treeBusy = true;
  QPointer<AccountUsersPage> self(this);
  m_selected = node;
  m_selectedIsGroup = AccountTree::isGroup(node);
  const QString name = node->text(0);
  action("RemoveGroupUserPopup")->setEnabled(true);
  action("DeleteGroupPopup")->setEnabled(m_selectedIsGroup);
  action("DeleteUserPopup")->setEnabled(!m_selectedIsGroup);
  // The fixed user can be neither cut nor given a password, while the anonymous user keeps Cut but
  // loses the password button.
  action("CutUserPopup")->setEnabled(!m_selectedIsGroup && !isFixedUser(name));
  m_ui->SetPasswordBitBtn->setEnabled(!m_selectedIsGroup && !isAnonymous(name) && !isFixedUser(name));
  // The label keeps the end of the name within 14 (FTP) or 12 (web) characters; the tooltip holds
  // the whole name.
  m_ui->CurrentUserGroupUsersLabel->setText(ShortenText(name, textsOf(m_messages.kind).selectedNameLength, false));
  m_ui->CurrentUserGroupUsersLabel->setToolTip(name);
  loadAccountValues(name);
  if (!self) return;
  loadSpeedLimits(name);
  if (!self) return;
  // The anonymous account may not toggle the change-password switch.
  m_ui->ChangePasswordCheckBox->setEnabled(!isAnonymous(name));
  m_treeBusy = false;
}

// Empty when nothing is selected.
QString AccountUsersPage::selectedName() const { return m_selected ? m_selected->text(0) : QString(); }

bool AccountUsersPage::isFixedUser(const QString& name) const {
  // An empty fixedUser (FTP) matches no name, not even an empty one.
  return !m_options.fixedUser.isEmpty() && name == m_options.fixedUser;
}

// ---- limits ------------------------------------------------------------------------------

void AccountUsersPage::loadAccountValues(const QString& name) {
  // Any saveAccountValues, saveSpeedLimits or loadSpeedLimits reached while this flag is raised
  // returns at once, so filling the grid sends nothing back.
  if (m_valuesBusy) return;
  m_valuesBusy = true;
  QPointer<AccountUsersPage> self(this);
  BVData req = newRequest(m_messages.accounts.getValues);
  req.set(Field::userOrGroupName, Wire(name));
  BVData resp(req.typeName(), false);
  if (send(req, resp)) {
    ValueListEditor* g = m_ui->ValueListEditorUserGroupPermissions;
    // A missing number shows as 0.
    auto whole = [&](Field f) { return QString::number(resp.getNumber(f).value_or(0)); };
    g->setValue(MaxAccountConnections, whole(Field::maxAccountConnections));
    g->setValue(MaxIpConnections, whole(Field::maxIPConnections));
    g->setValue(IdleTimeout, whole(Field::idleTimout));
    // The ratio arrives as text, is read as a double and is shown as its pick-list choice.
    g->setValue(Ratio, ratioChoice(FromWire(resp.get(Field::userRation)).toDouble()));
    m_ui->ChangePasswordCheckBox->setChecked(resp.getBool(Field::changePasswordEnabled));
    // Quota bytes are shown in megabytes, e.g. 10485760 as 10.
    g->setValue(UsedQuota, QString::number(resp.getNumber(Field::usageQuota).value_or(0) / kMegabyte));
    g->setValue(MaximumQuota, QString::number(resp.getNumber(Field::maximumQuota).value_or(0) / kMegabyte));
  }
  // The flag is lowered only if the page still exists.
  if (self) m_valuesBusy = false;
}

void AccountUsersPage::saveAccountValues() {
  // Needs a selection; the flag stops a save from running while values are still loading.
  if (m_valuesBusy || !mayHandle() || !m_selected) return;
  m_valuesBusy = true;
  QPointer<AccountUsersPage> self(this);
  const ValueListEditor* g = m_ui->ValueListEditorUserGroupPermissions;
  BVData req = newRequest(m_messages.accounts.setValues);
  req.set(Field::userOrGroupName, Wire(selectedName()));
  // Whole-number rows are sent as the trimmed cell text, unchecked here.
  req.set(Field::maxAccountConnections, Wire(g->value(MaxAccountConnections).trimmed()));
  req.set(Field::maxIPConnections, Wire(g->value(MaxIpConnections).trimmed()));
  req.set(Field::idleTimout, Wire(g->value(IdleTimeout).trimmed()));
  // The ratio cell's choice text is turned back into a number and written with ratioText.
  req.set(Field::userRation, ratioText(RatioChoiceValue(g->value(Ratio))));
  req.set(Field::usageQuota, Wire(g->value(UsedQuota).trimmed()));
  req.set(Field::maximumQuota, Wire(g->value(MaximumQuota).trimmed()));
  req.setBool(Field::changePasswordEnabled, m_ui->ChangePasswordCheckBox->isChecked());
  const QString name = selectedName();
  // The message names the account that was selected when the save began; the result tells Failed,
  // Refused or another outcome apart.
  const Change change = applyChange(req, tr("The limits of \"%1\" were not changed.").arg(name));
  if (!self) return;
  m_valuesBusy = false;
  // A refused change: show what the engine kept.
  if (change == Change::Refused && m_selected) loadAccountValues(name);
}

void AccountUsersPage::loadSpeedLimits(const QString& name) {
  if (m_valuesBusy) return;
  m_valuesBusy = true;
  QPointer<AccountUsersPage> self(this);
  BVData req = newRequest(m_messages.accounts.getSpeeds);
  req.set(Field::userOrGroupName, Wire(name));
  BVData resp(req.typeName(), false);
  if (send(req, resp)) {
    // e.g. 51200 bytes per second shows as 50.
    m_ui->ValueListEditorSpeedLimits->setValue(DownloadSpeed,
                                               QString::number(resp.getNumber(Field::downloadLimit).value_or(0) / kKilobyte));
    m_ui->ValueListEditorSpeedLimits->setValue(UploadSpeed,
                                               QString::number(resp.getNumber(Field::uploadLimit).value_or(0) / kKilobyte));
  }
  if (self) m_valuesBusy = false;
}

void AccountUsersPage::saveSpeedLimits() {
  if (m_valuesBusy || !mayHandle() || !m_selected) return;
  m_valuesBusy = true;
  QPointer<AccountUsersPage> self(this);
  // Turns a KBps cell into bytes-per-second text: "12" gives "12288".
  auto bytesPerSecond = [this](int row) {
    const QString t = m_ui->ValueListEditorSpeedLimits->value(row).trimmed();
    return std::to_string(t.toLongLong() * kKilobyte);  // empty or no number: 0
  };
  BVData req = newRequest(m_messages.accounts.setSpeeds);
  req.set(Field::userOrGroupName, Wire(selectedName()));
  req.set(Field::downloadLimit, bytesPerSecond(DownloadSpeed));
  req.set(Field::uploadLimit, bytesPerSecond(UploadSpeed));
  const QString name = selectedName();
  const Change change = applyChange(req, tr("The speed limits of \"%1\" were not changed.").arg(name));
  if (!self) return;
  m_valuesBusy = false;
  // On refusal the grid is reloaded with what the engine kept.
  if (change == Change::Refused && m_selected) loadSpeedLimits(name);
}

// ---- adding and removing -------------------------------------------------------------------

QString AccountUsersPage::targetGroup() const {
  QTreeWidgetItem* group = AccountTree::groupOf(m_selected);
  // A user standing at the top level (a delegated administrator sees no group): the
  // engine files it under "All Others".
  return group ? group->text(0) : QString();
}

void AccountUsersPage::addUser() {
  if (!mayHandle()) return;
  // A new user needs a selected node to find its group.
  if (!m_selected) {
    ShowGuiErrorBox(QString::fromLatin1(textsOf(m_messages.kind).noGroupSelected));
    return;
  }
  // self is checked after each prompt before the page is used again.
  QPointer<AccountUsersPage> self(this);
  const QString name = AskName(QStringLiteral("Enter new user name"), false, true, false, true, false);
  if (!self || name.isEmpty()) return;
  // On the FTP page a reserved name typed here adds the anonymous user instead, with its fixed
  // name and no password prompt.
  if (m_options.anonymousUser && isReservedUserName(name)) {
    addAnonymousUser();
    return;
  }
  const QString password = AskName(QStringLiteral("Enter password for ") + name, true, false);
  // A cancelled prompt adds nothing; an accepted empty one gives an empty password.
  if (!self || password.isNull() || !UsablePassword(password)) return;
  BVData req = newRequest(m_messages.accounts.addUser);
  req.set(Field::userName, Wire(name));
  req.set(Field::password, Wire(password));
  req.set(Field::groupName, Wire(targetGroup()));
  // FTP refusals also mention the per-server user limit of the logged-in administrator.
  const QString refusal =
      m_options.anonymousUser
          ? QStringLiteral("That username already exists (in either users or in groups)\r\nor\r\nyou have "
                           "exceeded the %1 users per server for the admin user %2.")
                .arg(QString::fromLatin1(m_messages.word), adminName())
          : QStringLiteral("That name already exists (in either users or in groups)\nPlease choose another one.");
  addAccount(req, refusal, name);
}

void AccountUsersPage::addAnonymousUser() {
  if (!mayHandle()) return;
  if (!m_selected) {
    ShowGuiErrorBox(QStringLiteral("Please first select a group in which the user will belong to."));
    return;
  }
  // The anonymous user is always added as "Anonymous" with an empty password, whatever name was
  // typed.
  BVData req = newRequest(m_messages.accounts.addUser);
  req.set(Field::userName, "Anonymous");
  req.set(Field::password, "");
  req.set(Field::groupName, Wire(targetGroup()));
  addAccount(req,
             QStringLiteral("Anonymous user already exists!\nPlease move it into the group you desire by right "
                            "clicking on it or just modify it.\r\n Or you have exceeded %1 user per server limit for "
                            "the admin user %2.")
                 .arg(QString::fromLatin1(m_messages.word), adminName()),
             QStringLiteral("Anonymous"));
}

void AccountUsersPage::removeUser() {
  // Users only; a selected group makes this do nothing.
  if (!mayHandle() || !m_selected || m_selectedIsGroup) return;
  if (isFixedUser(selectedName())) {
    ShowGuiErrorBox(QStringLiteral("User \"%1\" cannot be removed").arg(selectedName()));
    return;
  }
  removeSelected(QStringLiteral("Do you really want to remove the user \"%1\"?"), QStringLiteral("Really delete user?"),
                 m_messages.accounts.deleteUser, Field::userName, tr("user"));
}

void AccountUsersPage::removeSelected(const QString& question, const QString& caption, MessageType type, Field field,
                                      const QString& what) {
  // The name is taken before the confirmation box, so the question and the request name the same
  // account.
  const QString name = selectedName();
  QPointer<AccountUsersPage> self(this);
  // Anything but Yes cancels; self is checked after the modal box before the page is used again.
  if (AskYesNo(host().boxOwner(), question.arg(name), caption) != kIdYes || !self) return;
  BVData req = newRequest(type);
  req.set(field, Wire(name));
  // The tree is rebuilt on success and also on refusal, so it shows what the engine holds; only a
  // failed send leaves it as is.
  if (applyChange(req, tr("The %1 \"%2\" was not removed: only a super administrator or the administrator that "
                          "created it may remove it.")
                           .arg(what, name)) != Change::Failed)
    rebuildTree();
}

bool AccountUsersPage::addAccount(const BVData& req, const QString& refusal, const QString& name) {
  QPointer<AccountUsersPage> self(this);
  BVData resp(req.typeName(), false);
  // A failed send shows nothing here and leaves the tree unchanged.
  if (!send(req, resp)) return false;
  if (!resp.getBool(Field::result)) {
    ShowGuiErrorBox(refusal);
    return false;
  }
  // After the rebuild the new account is selected by name, which loads its values.
  rebuildTree();
  if (self) reselect(name);
  return true;
}

void AccountUsersPage::addGroup() {
  if (!mayHandle()) return;
  QPointer<AccountUsersPage> self(this);
  const QString name = AskName(QStringLiteral("Enter new group name:"), false, true, false, true, false);
  if (!self || name.isEmpty()) return;
  // Reserved user names are refused as group names on the FTP page only.
  if (m_options.anonymousUser && isReservedUserName(name)) {
    ShowGuiErrorBox(QStringLiteral("Names \"Anonymous\" and \"ftp\" are for users only, \nthey cannot be assigned to groups"));
    return;
  }
  BVData req = newRequest(m_messages.accounts.addGroup);
  req.set(Field::groupName, Wire(name));
  addAccount(req, QStringLiteral("That name already exists (in either users or in groups)\nPlease choose another one"),
             name);
}

void AccountUsersPage::removeGroup() {
  if (!mayHandle() || !m_selected || !m_selectedIsGroup) return;
  // The default group is matched by exact text.
  if (selectedName() == NameText(shell::names::kDefaultGroup)) {
    ShowGuiErrorBox(QStringLiteral("The group \"All Others\" cannot be removed!"));
    return;
  }
  removeSelected(QString::fromLatin1(textsOf(m_messages.kind).removeGroupQuestion), QStringLiteral("Really delete group?"), m_messages.accounts.deleteGroup, Field::groupName, tr("group"));
}

void AccountUsersPage::removeGroupOrUser() {
  // Both targets recheck the selection, so a stale flag with no selection does nothing.
  if (m_selectedIsGroup)
    removeGroup();
  else
    removeUser();
}

void AccountUsersPage::setPassword() {
  if (!mayHandle()) return;
  const AccountTexts& texts = textsOf(m_messages.kind);
  // Only the web texts give a message for this case; on FTP the check below just returns.
  if (!m_selected && texts.noUserSelected) {
    ShowInfoBox(QString::fromLatin1(texts.noUserSelected));
    return;
  }
  // Mirrors the password button's enabled state set in selectionChanged.
  if (!m_selected || m_selectedIsGroup || isAnonymous(selectedName()) || isFixedUser(selectedName())) return;
  const QString name = selectedName();
  QPointer<AccountUsersPage> self(this);
  const QString password =
      AskName(QString::fromLatin1(texts.passwordCaption) + (texts.passwordCaptionNamesUser ? name : QString()), true, false);
  // A cancelled prompt leaves the password as it is.
  if (!self || password.isNull() || !UsablePassword(password)) return;
  BVData req = newRequest(m_messages.accounts.setPassword);
  req.set(Field::userName, Wire(name));
  req.set(Field::password, Wire(password));
  sendChange(req, tr("The password of \"%1\" was not changed: only the administrator that created the user may "
                     "change it.")
                      .arg(name));
}

// ---- moving users ---------------------------------------------------------------------------

void AccountUsersPage::cutUser() {
  // Only plain users can be cut; the fixed user stays where it is.
  if (!m_selected || m_selectedIsGroup || isFixedUser(selectedName())) return;
  // The cut node is remembered and marked in the tree until it is pasted, a drop takes its place,
  // or the tree is rebuilt.
  m_moving = m_selected;
  m_ui->TreeViewUsers->setCutNode(m_moving);
  action("PasteUserPopup")->setEnabled(true);
}

void AccountUsersPage::pasteUser() {
  if (!m_moving) return;
  // The target is the selected node, resolved to its group: pasting onto a user in "Staff" moves
  // the cut user into "Staff".
  moveUserToGroup(m_selected);
  action("PasteUserPopup")->setEnabled(false);
}

void AccountUsersPage::dropUser(QTreeWidgetItem* user, QTreeWidgetItem* group) {
  // Drops the tree rejects are ignored; an accepted drop replaces any pending cut.
  if (!m_ui->TreeViewUsers->takesDrop(user, group)) return;
  m_moving = user;
  moveUserToGroup(group);
}

void AccountUsersPage::moveUserToGroup(QTreeWidgetItem* target) {
  QTreeWidgetItem* group = AccountTree::groupOf(target);
  QTreeWidgetItem* user = m_moving;
  // The cut ends before any check, so a refused or pointless paste still clears it.
  m_moving = nullptr;
  m_ui->TreeViewUsers->setCutNode(nullptr);
  // A move into the user's own group, or one with no group resolved, sends nothing.
  if (!mayHandle() || !user || !group || user->parent() == group) return;
  const QString userName = user->text(0), groupName = group->text(0);
  // The node moves in the tree before the engine answers; only a refusal rebuilds the tree to show
  // the engine's placement.
  m_ui->TreeViewUsers->moveUser(user, group);
  BVData req = newRequest(m_messages.accounts.setGroupOfUser);
  req.set(Field::userName, Wire(userName));
  req.set(Field::groupName, Wire(groupName));
  // A refused move: show where the engine keeps the user.
  if (applyChange(req, tr("The user \"%1\" was not moved to the group \"%2\".").arg(userName, groupName)) ==
      Change::Refused)
    rebuildTree();
}

}  // namespace bv::gui
