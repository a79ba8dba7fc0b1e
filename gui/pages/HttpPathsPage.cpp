/*
 * Edits a domain's web folders, their home-folder and authentication flags, the users and groups
 * assigned to each, and each assignment's rights, sending every change to the engine as it is
 * made. initialize rebuilds the account tree and folder list. Selecting a folder runs loadFolder,
 * which fills the flags and assigned list and sets m_folder; selecting an assigned row loads its
 * rights into RightsBoxes. m_folder is null whenever no folder view is shown. m_treeBusy and
 * m_folderBusy make handlers return early while lists are rebuilt or a request is out, and signal
 * blockers keep programmatic list changes from starting loads.
 */
#include "gui/pages/HttpPathsPage.h"

#include <QCheckBox>
#include <QMenu>
#include <QPointer>
#include <QSignalBlocker>
#include <algorithm>

#include "engine/shell/SharedNames.h"
#include "gui/pages/AccountTree.h"
#include "gui/pages/PageIcons.h"
#include "gui/pages/RightsPanel.h"
#include "gui/shell/MessageText.h"
#include "gui/shell/WindowHelpers.h"
#include "ui_HttpPathsPage.h"

namespace bv::gui {

using protocol::BVData;
using protocol::Field;
using protocol::MessageType;

namespace {

// Item data role holding whether an assigned row is a group; removeAssignment reads it back to
// fill isGroup.
constexpr int kGroupRole = Qt::UserRole + 1;
constexpr int kShownAccountLength = 12;

// An exact, case-sensitive comparison with the guest account's display name.
bool isGuest(const QString& name) { return name == NameText(shell::names::kGuestAccount); }

QTreeWidgetItem* newAssignedRow(const QString& name, bool group) {
  auto* row = new QTreeWidgetItem(QStringList(name));
  row->setIcon(0, PageIcons::account(group));
  row->setData(0, kGroupRole, group);
  return row;
}

}  // namespace

HttpPathsPage::HttpPathsPage(ServerPageHost& host, QWidget* parent)
    : ServerPage(host, parent), m_ui(std::make_unique<Ui::HttpPathsPage>()) {
  m_ui->setupUi(this);
  m_ui->RightsBoxes->setRights(HttpFolderRights());
  m_ui->SplitterSide->setStretchFactor(0, 2);
  m_ui->SplitterSide->setStretchFactor(1, 4);
  m_ui->SplitterSide->setStretchFactor(2, 0);

  // Add and remove on the folder list's context menu run the same methods as the buttons.
  m_folderMenu = newFolderMenu([this] { addFolder(); }, [this] { removeFolder(); });
  // Its actions are enabled and disabled together with the assign and remove buttons in
  // accountChanged.
  m_assignedMenu = new QMenu(this);
  m_assignedMenu->addAction(tr("Assign User/Group to Folder"), this, &HttpPathsPage::assignAccount)
      ->setObjectName(QStringLiteral("AssignUserToFolderPopup"));
  m_assignedMenu->addAction(tr("Remove User/Group from Folder"), this, &HttpPathsPage::removeAssignment)
      ->setObjectName(QStringLiteral("RemoveUserToFolderPopup"));
  connect(m_ui->ListView, &QTreeWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { m_folderMenu->popup(m_ui->ListView->viewport()->mapToGlobal(at)); });
  connect(m_ui->ListViewSettings, &QTreeWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { m_assignedMenu->popup(m_ui->ListViewSettings->viewport()->mapToGlobal(at)); });

  // The lambda drops the previous-item argument that currentItemChanged also passes.
  connect(m_ui->TreeViewPathsUsers, &QTreeWidget::currentItemChanged, this,
          [this](QTreeWidgetItem* node) { accountChanged(node); });
  connect(m_ui->ListView, &QTreeWidget::currentItemChanged, this, &HttpPathsPage::folderChanged);
  connect(m_ui->ListViewSettings, &QTreeWidget::currentItemChanged, this, &HttpPathsPage::assignedChanged);
  connect(m_ui->AddFolderButton, &QPushButton::clicked, this, &HttpPathsPage::addFolder);
  connect(m_ui->RemoveFolderButton, &QPushButton::clicked, this, &HttpPathsPage::removeFolder);
  connect(m_ui->AssignFolderUserButton, &QPushButton::clicked, this, &HttpPathsPage::assignAccount);
  connect(m_ui->RemoveFolderUserButton, &QPushButton::clicked, this, &HttpPathsPage::removeAssignment);
  connect(m_ui->RightsBoxes, &RightsPanel::rightToggled, this, &HttpPathsPage::rightToggled);
  // Only the user's clicks send; boxes set by code do not.
  connect(m_ui->HomeFolderCheckBox, &QCheckBox::clicked, this, &HttpPathsPage::homeClicked);
  connect(m_ui->RequireAuthorizationCheckBox, &QCheckBox::clicked, this, &HttpPathsPage::authenticationClicked);
  // Starts with no folder shown: both boxes unchecked and disabled, assign controls off.
  resetFolderView();
}

HttpPathsPage::~HttpPathsPage() = default;

// Empty when no folder is shown.
QString HttpPathsPage::folderPath() const { return m_folder ? m_folder->text(0) : QString(); }

QTreeWidgetItem* HttpPathsPage::assignedRow() const { return m_ui->ListViewSettings->currentItem(); }

// ---- loading ------------------------------------------------------------------------------

void HttpPathsPage::initialize() {
  if (!mayLoadScoped()) return;
  const BVData accounts = newRequest(MessageType::GET_HTTP_USER_GROUP_LIST);
  BVData accountsResp(accounts.typeName(), false);
  // Both answers are needed; if either request fails, the page keeps what it showed.
  if (!send(accounts, accountsResp)) return;
  const BVData paths = newRequest(MessageType::GET_HTTP_ALL_PATHS);
  BVData pathsResp(paths.typeName(), false);
  if (!send(paths, pathsResp)) return;
  std::vector<std::string> folders = pathsResp.getList(Field::pathList);
  // Case-insensitive and stable: "/b/", "/A/" become "/A/", "/b/", and two paths equal but for
  // case keep the engine's order.
  std::stable_sort(folders.begin(), folders.end(), [](const std::string& a, const std::string& b) {
    return QString::compare(FromWire(a), FromWire(b), Qt::CaseInsensitive) < 0;
  });
  AccountTree* tree = m_ui->TreeViewPathsUsers;
  // While the flag is set, accountChanged and folderChanged ignore the selection changes the
  // rebuild causes; accountChanged then runs once on the final selection.
  m_treeBusy = true;
  tree->rebuild(accountsResp.getList(Field::groupNameList), accountsResp.getList(Field::userNameList));
  fillFolders(folders);
  m_treeBusy = false;
  accountChanged(tree->currentItem());
}

void HttpPathsPage::fillFolders(const std::vector<std::string>& paths) {
  {
    // Blocked so clearing and refilling do not run folderChanged for each passing current item.
    const QSignalBlocker block(m_ui->ListView);
    m_ui->ListView->clear();
    for (const std::string& path : paths) m_ui->ListView->addTopLevelItem(new QTreeWidgetItem(QStringList(FromWire(path))));
    m_ui->ListView->setCurrentItem(nullptr);
  }
  // Needed after clear(): m_folder pointed at a row that no longer exists, and resetFolderView
  // sets it to null.
  resetFolderView();
}

void HttpPathsPage::resetFolderView() {
  m_folder = nullptr;
  for (QCheckBox* box : {m_ui->HomeFolderCheckBox, m_ui->RequireAuthorizationCheckBox}) {
    box->setChecked(false);
    box->setEnabled(false);
  }
  ShowKeepingEnd(m_ui->CurrentPathLabel, QStringLiteral("None selected"));
  {
    const QSignalBlocker block(m_ui->ListViewSettings);
    m_ui->ListViewSettings->clear();
  }
  m_ui->RightsBoxes->setBoxesEnabled(false);
  m_ui->RightsBoxes->clearBoxes();
  // With m_folder now null, this turns the assign and remove controls off.
  accountChanged(m_ui->TreeViewPathsUsers->currentItem());
}

// The tree's selection: its name, and whether it may be assigned or unassigned here.
void HttpPathsPage::accountChanged(QTreeWidgetItem* node) {
  if (m_treeBusy) return;
  // Assigning needs a selected account other than Guest, a loaded folder, and that folder
  // requiring authentication; only the name is checked, so a group named Guest is excluded here
  // too.
  const bool assignable = node && !isGuest(node->text(0)) && m_folder &&
                          m_ui->RequireAuthorizationCheckBox->isChecked();
  m_ui->AssignFolderUserButton->setEnabled(assignable);
  m_ui->RemoveFolderUserButton->setEnabled(assignable);
  for (QAction* a : m_assignedMenu->actions()) a->setEnabled(assignable);
  const QString name = node ? node->text(0) : QString();
  // The label gets a version shortened to kShownAccountLength, and the tooltip carries the full
  // name.
  m_ui->CurrentUserGroupLabel->setText(ShortenText(name, kShownAccountLength, false));
  m_ui->CurrentUserGroupLabel->setToolTip(name);
}

void HttpPathsPage::folderChanged() {
  // Selection changes during a load or a rebuild are ignored.
  if (!mayHandle() || m_folderBusy || m_treeBusy) return;
  QTreeWidgetItem* row = m_ui->ListView->currentItem();
  if (!row) {
    resetFolderView();
    return;
  }
  // Reselecting the folder already shown sends nothing.
  if (row != m_folder) loadFolder(row);
}

void HttpPathsPage::loadFolder(QTreeWidgetItem* row) {
  // Set before sending so that handlers which fire while the request is out return early.
  m_folderBusy = true;
  QPointer<HttpPathsPage> self(this);
  BVData req = newRequest(MessageType::GET_HTTP_FOLDER_OPTIONS);
  req.set(Field::path, Wire(row->text(0)));
  BVData resp(req.typeName(), false);
  const bool ok = send(req, resp);
  // If the page was destroyed during the send, nothing more is touched.
  if (!self) return;
  m_folderBusy = false;
  // A folder the engine does not answer for leaves the view as it was.
  if (!ok || !resp.getBool(Field::result)) return;
  m_ui->HomeFolderCheckBox->setEnabled(true);
  m_ui->RequireAuthorizationCheckBox->setEnabled(true);
  m_ui->HomeFolderCheckBox->setChecked(resp.getBool(Field::homeFolderChecked));
  m_ui->RequireAuthorizationCheckBox->setChecked(resp.getBool(Field::requireAuthorization));
  // m_folder changes only after the engine answered for this folder, so a failed load keeps the
  // previous folder's view and pointer.
  m_folder = row;
  ShowKeepingEnd(m_ui->CurrentPathLabel, row->text(0));  // as much of the path as fits
  {
    // Blocked so filling does not run assignedChanged; users go in first, then groups, each tagged
    // through kGroupRole.
    const QSignalBlocker block(m_ui->ListViewSettings);
    m_ui->ListViewSettings->clear();
    for (const std::string& user : resp.getList(Field::userNameList))
      m_ui->ListViewSettings->addTopLevelItem(newAssignedRow(FromWire(user), false));
    for (const std::string& group : resp.getList(Field::groupNameList))
      m_ui->ListViewSettings->addTopLevelItem(newAssignedRow(FromWire(group), true));
    m_ui->ListViewSettings->setCurrentItem(nullptr);
  }
  // No assignment is selected after the refill, so the rights stay cleared until one is.
  m_ui->RightsBoxes->setBoxesEnabled(false);
  m_ui->RightsBoxes->clearBoxes();
  // The authentication flag may have changed, and it decides whether assigning is allowed.
  accountChanged(m_ui->TreeViewPathsUsers->currentItem());
}

// ---- rights ---------------------------------------------------------------------------------

void HttpPathsPage::assignedChanged() {
  if (m_folderBusy || !mayHandle()) return;
  RightsPanel* boxes = m_ui->RightsBoxes;
  QTreeWidgetItem* row = assignedRow();
  // Without a selected assignment or a loaded folder, the rights boxes are emptied and disabled.
  if (!row || !m_folder) {
    boxes->setBoxesEnabled(false);
    boxes->clearBoxes();
    return;
  }
  m_folderBusy = true;
  QPointer<HttpPathsPage> self(this);
  BVData req = newRequest(MessageType::GET_HTTP_PERMISSION_DATA);
  req.set(Field::path, Wire(folderPath()));
  req.set(Field::userName, Wire(row->text(0)));  // a group's name too
  BVData resp(req.typeName(), false);
  const bool ok = send(req, resp);
  if (!self) return;
  m_folderBusy = false;
  if (!ok || !resp.getBool(Field::result)) return;
  // The boxes become clickable only once the assignment's rights are loaded.
  boxes->load(resp);
  boxes->setBoxesEnabled(true);
}

// Sends the boxes' state, as RightsPanel::store writes it, for the selected assignment of the
// shown folder.
void HttpPathsPage::rightToggled() {
  QTreeWidgetItem* row = assignedRow();
  if (m_folderBusy || !mayHandle() || !m_folder || !row) return;
  m_folderBusy = true;
  QPointer<HttpPathsPage> self(this);
  BVData req = newRequest(MessageType::SET_HTTP_PERMISSION_DATA);
  req.set(Field::path, Wire(folderPath()));
  req.set(Field::userName, Wire(row->text(0)));
  m_ui->RightsBoxes->store(req);
  const Change change = applyChange(req, tr("The rights of \"%1\" on %2 were not changed.").arg(row->text(0), folderPath()));
  if (!self) return;
  // Only a refusal reloads the rights; on Done or Failed the boxes keep the clicked state.
  m_folderBusy = false;
  if (change == Change::Refused) assignedChanged();  // show what the engine kept
}

// ---- home folder and authentication ----------------------------------------------------------

void HttpPathsPage::homeClicked(bool checked) {
  QCheckBox* box = m_ui->HomeFolderCheckBox;
  if (m_folderBusy || !mayHandle() || !m_folder) return;
  m_folderBusy = true;
  QPointer<HttpPathsPage> self(this);
  BVData req = newRequest(MessageType::SET_HTTP_HOME_DIR);
  req.set(Field::path, Wire(folderPath()));
  req.setBool(Field::homeFolderChecked, checked);
  BVData resp(req.typeName(), false);
  const bool ok = send(req, resp);
  if (!self) return;
  m_folderBusy = false;
  // The answer says whether the folder is the home folder now.
  const bool home = ok ? resp.getBool(Field::result) : !checked;
  // Example: checking the box when the send fails sets it back to unchecked. When the engine
  // answers false, it is unchecked and the "was not made" message appears. Unchecking while the
  // answer stays true rechecks it with "still the home folder".
  box->setChecked(home);
  if (ok && home != checked)
    ShowGuiErrorBox(home ? tr("%1 is still the home folder.").arg(folderPath())
                         : tr("%1 was not made the home folder.").arg(folderPath()));
}

void HttpPathsPage::authenticationClicked(bool checked) {
  // Unlike homeClicked, this does not set m_folderBusy itself; loadFolder does so during the
  // reload.
  if (!m_folder || m_treeBusy || m_folderBusy || !mayHandle()) return;
  QPointer<HttpPathsPage> self(this);
  BVData req = newRequest(MessageType::SET_HTTP_AUTHORIZATION);
  req.set(Field::path, Wire(folderPath()));
  req.setBool(Field::requireAuthorization, checked);
  // A refusal still reloads, so the box shows the engine's value again.
  if (applyChange(req, tr("The authentication requirement of %1 was not changed.").arg(folderPath())) ==
          Change::Failed ||
      !self)
    return;
  // The folder's options and assignments again, as the engine has them now.
  QTreeWidgetItem* row = m_folder;
  // Cleared first so that, if the reload fails, no folder counts as shown and selecting the same
  // row later reloads it instead of matching m_folder.
  m_folder = nullptr;
  loadFolder(row);
}

// ---- folders ---------------------------------------------------------------------------------

void HttpPathsPage::addFolder() {
  if (!mayHandle()) return;
  const std::optional<std::string> path = chooseFolderToAdd();
  // An empty optional means nothing is sent.
  if (!path) return;
  BVData req = newRequest(MessageType::ADD_HTTP_FOLDER);
  req.set(Field::path, *path);
  BVData resp(req.typeName(), false);
  if (!send(req, resp)) return;
  // A false result is reported as an existing path.
  if (!resp.getBool(Field::result)) {
    ShowGuiErrorBox(QStringLiteral("Path already exists!"));
    return;
  }
  // The row is appended unsorted and with signals blocked, so it is not selected or loaded until
  // clicked.
  const QSignalBlocker block(m_ui->ListView);
  m_ui->ListView->addTopLevelItem(new QTreeWidgetItem(QStringList(FromWire(*path))));
}

void HttpPathsPage::removeFolder() {
  if (!mayHandle()) return;
  QTreeWidgetItem* row = m_ui->ListView->currentItem();
  if (!row) {
    ShowGuiErrorBox(QStringLiteral("Please choose a folder to remove."));
    return;
  }
  QPointer<HttpPathsPage> self(this);
  const QString path = row->text(0);
  BVData req = newRequest(MessageType::DELETE_HTTP_FOLDER);
  req.set(Field::path, Wire(path));
  // The list changes only when the engine did the removal.
  if (applyChange(req, tr("The folder %1 was not removed.").arg(path)) != Change::Done || !self) return;
  {
    const QSignalBlocker block(m_ui->ListView);
    delete m_ui->ListView->currentItem();
    m_ui->ListView->setCurrentItem(nullptr);
  }
  // The folder view is reset since m_folder may point at the deleted row.
  resetFolderView();
  if (m_ui->ListView->topLevelItemCount() > 0) return;
  // The last one went: show what the engine lists now.
  const BVData list = newRequest(MessageType::GET_HTTP_ALL_PATHS);
  BVData resp(list.typeName(), false);
  // If this send fails, the list stays empty.
  if (send(list, resp)) fillFolders(resp.getList(Field::pathList));
}

// ---- assignments -------------------------------------------------------------------------------

void HttpPathsPage::assignAccount() {
  if (!mayHandle()) return;
  if (!m_folder) {
    ShowInfoBox(QStringLiteral("Please select a path from above to assign the user/group."));
    return;
  }
  QTreeWidgetItem* node = m_ui->TreeViewPathsUsers->currentItem();
  if (!node) {
    ShowInfoBox(QStringLiteral("Please select a user or group from left first to add to below."));
    return;
  }
  const QString name = node->text(0);
  const bool group = AccountTree::isGroup(node);
  // The Guest user is skipped without a message; a group of that name may still be assigned.
  if (isGuest(name) && !group) return;
  QPointer<HttpPathsPage> self(this);
  BVData req = newRequest(MessageType::ASSIGN_USER_GROUP_TO_HTTP_FOLDER);
  req.set(Field::path, Wire(folderPath()));
  req.setBool(Field::isGroup, group);
  req.set(Field::userOrGroupName, Wire(name));
  if (applyChange(req, tr("\"%1\" was not assigned to %2.").arg(name, folderPath())) != Change::Done || !self) return;
  const QSignalBlocker block(m_ui->ListViewSettings);
  // The new row is not selected, so the rights boxes stay as they were.
  m_ui->ListViewSettings->addTopLevelItem(newAssignedRow(name, group));
}

void HttpPathsPage::removeAssignment() {
  if (!mayHandle()) return;
  QTreeWidgetItem* row = assignedRow();
  if (!row || !m_folder) {
    ShowInfoBox(QStringLiteral("Please select a user or group to remove from below first."));
    return;
  }
  QPointer<HttpPathsPage> self(this);
  const QString name = row->text(0);
  BVData req = newRequest(MessageType::REMOVE_USER_GROUP_FROM_HTTP_FOLDER);
  req.set(Field::path, Wire(folderPath()));
  // The group flag comes from the row's kGroupRole data, set when the row was created.
  req.setBool(Field::isGroup, row->data(0, kGroupRole).toBool());
  req.set(Field::userOrGroupName, Wire(name));
  if (applyChange(req, tr("\"%1\" was not removed from %2.").arg(name, folderPath())) != Change::Done || !self) return;
  {
    const QSignalBlocker block(m_ui->ListViewSettings);
    delete assignedRow();
    m_ui->ListViewSettings->setCurrentItem(nullptr);
  }
  // The deleted row was the selected assignment, so there are no rights left to show.
  m_ui->RightsBoxes->setBoxesEnabled(false);
  m_ui->RightsBoxes->clearBoxes();
}

}  // namespace bv::gui
