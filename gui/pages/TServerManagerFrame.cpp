/*
 * Runs the server-manager page: the administrator list, the selected administrator's delegation
 * (FTP servers, web domains, FTP user limit, folders), the admin endpoint, and the login's own
 * password. Each action is a request through TheAdminClient. The page always sends the complete
 * state shown (every assigned server, every domain, every folder) rather than a single change. The
 * main window's pageSyncBusy flag is the shared guard: SyncBusy raises it around programmatic list
 * changes and sends, so that selection, checkbox and cell handlers return early instead of
 * reloading or sending again. A request can run events, so handlers check a QPointer to the frame
 * after each one.
 */
#include "gui/pages/TServerManagerFrame.h"

#include <QEventLoop>
#include <QLineEdit>
#include <QRegularExpressionValidator>
#include <QStyledItemDelegate>
#include <QTimer>

#include "gui/pages/InputRules.h"
#include "gui/shell/AdminClient.h"
#include "gui/shell/MessageText.h"
#include "gui/shell/Pictures.h"
#include "gui/shell/TBVGUIMainForm.h"
#include "gui/shell/WindowHelpers.h"
#include "protocol/AdminPasswords.h"
#include "protocol/BVData.h"
#include "protocol/CommaText.h"
#include "ui_TServerManagerFrame.h"

namespace bv::gui {

using protocol::BVData;
using protocol::Field;
using protocol::MessageType;

namespace {

constexpr const char* kRoot = "root";
constexpr const char* kLimitKey = "FTP Users Limit (per server)";
constexpr int kNameCaptionLength = 18;
// The wait after a successful endpoint change, set through setEndpointSettleMs. A value of 0 or
// less skips the wait.
int g_endpointSettleMs = 2000;




bool sameName(const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

// Holds pageSyncBusy up for a scope and puts back what was there before.
class SyncBusy {
 public:
  // Saves the flag's outer value and restores it in the destructor, so nested scopes do not clear
  // a flag an outer scope still holds. The QPointer skips the restore if the main window is gone.
  explicit SyncBusy(TBVGUIMainForm& main) : m_main(&main), m_outer(main.pageSyncBusy) { main.pageSyncBusy = true; }
  ~SyncBusy() {
    if (m_main) m_main->pageSyncBusy = m_outer;
  }

 private:
  QPointer<TBVGUIMainForm> m_main;
  bool m_outer;
};

// The limit cell: digits only, at most five, and every accepted keystroke is committed.
class LimitDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  // Each accepted keystroke calls commitData, which raises itemChanged on the table and leads to
  // ValueListEditorFTPStringsChange. Each edit of the limit is therefore sent at once; for
  // example, typing "25" sends "2" and then "25".
  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex&) const override {
    auto* edit = new QLineEdit(parent);
    edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,5}")), edit));
    connect(edit, &QLineEdit::textEdited, this, [this, edit] {
      const_cast<LimitDelegate*>(this)->commitData(edit);
    });
    return edit;
  }
};

// Administrators sort by name without regard to case.
class AdminItem : public QTreeWidgetItem {
 public:
  AdminItem(QTreeWidget* list, const QString& name) : QTreeWidgetItem(list, QStringList(name)) {
    setIcon(0, Pictures::icon(Picture::AdminUser));
  }
  // Case-insensitive ordering, so sortItems places "admin" and "Bob" as a, B rather than by code
  // point.
  bool operator<(const QTreeWidgetItem& other) const override {
    return text(0).compare(other.text(0), Qt::CaseInsensitive) < 0;
  }
};

void wait(int ms) {
  if (ms <= 0) return;
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  // The nested loop still handles timers and network events but not user input. The frame can
  // therefore be destroyed during the wait, which is why the caller checks self afterwards.
  loop.exec(QEventLoop::ExcludeUserInputEvents);
}

}  // namespace

void TServerManagerFrame::setEndpointSettleMs(int ms) { g_endpointSettleMs = ms; }

// The page's exchanges: a failure means the engine is gone (the main window's failure
// path), except where a handler says otherwise.
bool TServerManagerFrame::request(const BVData& req, BVData& resp) {
  // Execute can run events; the QPointer ensures ConnectionFailed is called only on a main window
  // that still exists.
  QPointer<TBVGUIMainForm> main(&m_main);
  if (TheAdminClient().Execute(req, resp)) return true;
  if (main) main->ConnectionFailed();
  return false;
}

TServerManagerFrame::TServerManagerFrame(TBVGUIMainForm& main)
    : m_ui(std::make_unique<Ui::TServerManagerFrame>()), m_main(main) {
  m_ui->setupUi(this);
  Ui::TServerManagerFrame& u = *m_ui;
  u.AdminServerIPLabeledEdit->setValidator(
      new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9.]*")), this));
  u.AdminServerPortLabeledEdit->setValidator(
      new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,5}")), this));
  u.AdminSettingsUsersListView->setSortingEnabled(false);
  u.ValueListEditorFTP->setRowCount(1);
  auto* key = new QTableWidgetItem(QString::fromLatin1(kLimitKey));
  // Only enabled, so the key cell can be neither selected nor edited; only column 1 takes input.
  key->setFlags(Qt::ItemIsEnabled);
  u.ValueListEditorFTP->setItem(0, 0, key);
  u.ValueListEditorFTP->setItem(0, 1, new QTableWidgetItem(QString()));
  // The delegate applies to column 1 only, which holds the limit value.
  u.ValueListEditorFTP->setItemDelegateForColumn(1, new LimitDelegate(u.ValueListEditorFTP));
  u.ValueListEditorFTP->setColumnWidth(0, 220);
  // The delegation lists get the height; the folder list a few lines.
  u.AdminSettingsFolderSplitter->setStretchFactor(0, 0);
  u.AdminSettingsFolderSplitter->setStretchFactor(1, 1);
  u.AdminSettingsFolderSplitter->setSizes({80, 400});
  for (QWidget* list : {static_cast<QWidget*>(u.AdminSettingsFTPListViewFrom), static_cast<QWidget*>(u.AdminSettingsFTPListViewTo),
                        static_cast<QWidget*>(u.AdminSettingsWebTreeViewFrom), static_cast<QWidget*>(u.AdminSettingsWebTreeViewTo)})
    list->setMinimumHeight(56);
  u.AdminSettingsFTPListViewFrom->setIconSize(QSize(16, 16));
  u.AdminSettingsFTPListViewTo->setIconSize(QSize(16, 16));
  u.AdminSettingsWebTreeViewFrom->setIconSize(QSize(16, 16));
  u.AdminSettingsWebTreeViewTo->setIconSize(QSize(16, 16));
  u.AdminSettingsFoldersListBox->setMinimumHeight(36);
  // The folder group and the delegation lists stay hidden until an administrator who is not super
  // is selected.
  u.AdminSettingsFoldersGroupBox->hide();
  showDelegation(false);

  connect(u.ButtonAddFTPServer, &QPushButton::clicked, &main, &TBVGUIMainForm::addFtpServer);
  connect(u.ButtonAddNewHTTPServer, &QPushButton::clicked, &main, &TBVGUIMainForm::addHttpServer);
  connect(u.AdminSettingsUsersListView, &QTreeWidget::itemSelectionChanged, this,
          &TServerManagerFrame::AdminSettingsUsersListViewSelectItem);
  connect(u.AdminSettingsPageControl, &QTabWidget::currentChanged, this, &TServerManagerFrame::TabSheetCurrentUserShow);
  connect(u.AddAdminUserBitBtn, &QPushButton::clicked, this, &TServerManagerFrame::AddAdminUserBitBtnClick);
  connect(u.RemoveAdminUserBitBtn, &QPushButton::clicked, this, &TServerManagerFrame::RemoveAdminUserBitBtnClick);
  connect(u.ResetAdminUserPasswordBitBtn, &QPushButton::clicked, this,
          &TServerManagerFrame::ResetAdminUserPasswordBitBtnClick);
  connect(u.AdminSettingsAddFolderBitBtn, &QPushButton::clicked, this,
          &TServerManagerFrame::AdminSettingsAddFolderBitBtnClick);
  connect(u.AdminSettingsRemoveFolderBitBtn, &QPushButton::clicked, this,
          &TServerManagerFrame::AdminSettingsRemoveFolderBitBtnClick);
  connect(u.AdminSettingsWebAssignBitBtn, &QPushButton::clicked, this,
          &TServerManagerFrame::AdminSettingsWebAssignBitBtnClick);
  connect(u.AdminSettingsWebUnassignBitBtn, &QPushButton::clicked, this,
          &TServerManagerFrame::AdminSettingsWebUnassignBitBtnClick);
  connect(u.AdminSettingsFTPAssignBitBtn, &QPushButton::clicked, this,
          &TServerManagerFrame::AdminSettingsFTPAssignBitBtnClick);
  connect(u.AdminSettingsUnassignFTP, &QPushButton::clicked, this, &TServerManagerFrame::AdminSettingsUnassignFTPClick);
  connect(u.SuperAdminCheckBox, &QCheckBox::clicked, this, &TServerManagerFrame::SuperAdminCheckBoxClick);
  connect(u.AdminServerSubmitBitBtn, &QPushButton::clicked, this, &TServerManagerFrame::AdminServerSubmitBitBtnClick);
  connect(u.ApplyCurrentUserSettingsBitBtn, &QPushButton::clicked, this,
          &TServerManagerFrame::ApplyCurrentUserSettingsBitBtnClick);
  // Only the value column triggers a send. Setting the cell text during a load also raises
  // itemChanged, but that happens under SyncBusy, so the handler returns at once.
  connect(u.ValueListEditorFTP, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
    if (item->column() == 1) ValueListEditorFTPStringsChange();
  });
}

TServerManagerFrame::~TServerManagerFrame() = default;

// ---------------------------------------------------------------------------------------
// The main window's calls

void TServerManagerFrame::setAdminEndpoint(const QString& ip, const QString& port) {
  m_ui->AdminServerIPLabeledEdit->setText(ip);
  // The address is also kept in m_adminServerIP.
  m_adminServerIP = ip;
  m_ui->AdminServerPortLabeledEdit->setText(port);
}

void TServerManagerFrame::setSuperAdmin(bool super) {
  QTabWidget* tabs = m_ui->AdminSettingsPageControl;
  tabs->setTabVisible(tabs->indexOf(m_ui->TabSheetSuperAdminSettings), super);
  tabs->setTabVisible(tabs->indexOf(m_ui->TabSheetNotice), !super);
  // Only a super administrator's view loads the administrator list. Otherwise the notice tab is
  // shown and nothing is requested.
  if (super) TabSheetSuperAdminSettingsShow();
}

void TServerManagerFrame::reloadAdminsKeepingSelection() {
  QPointer<TServerManagerFrame> self(this);
  // With nothing selected, the name looked for after the reload is "<None>".
  const QString remembered = selectedName().isEmpty() ? QStringLiteral("<None>") : selectedName();
  TabSheetSuperAdminSettingsShow();
  if (!self) return;
  QTreeWidget* list = m_ui->AdminSettingsUsersListView;
  for (int i = 0; i < list->topLevelItemCount(); ++i) {
    if (sameName(list->topLevelItem(i)->text(0), remembered)) {
      // setCurrentItem emits itemSelectionChanged, and AdminSettingsUsersListViewSelectItem then
      // loads the administrator named here.
      list->setCurrentItem(list->topLevelItem(i));  // its selection loads it
      return;
    }
  }
}

// ---------------------------------------------------------------------------------------
// Administrator list and view

QString TServerManagerFrame::selectedName() const {
  const auto selected = m_ui->AdminSettingsUsersListView->selectedItems();
  return selected.isEmpty() ? QString() : selected.front()->text(0);
}

bool TServerManagerFrame::isRoot() const {
  const LoginData* login = TheAdminClient().loginData();
  // Compared without regard to case, so "Root" also counts. With no login data the answer is
  // false.
  return login && sameName(QString::fromStdString(login->Username), QString::fromLatin1(kRoot));
}

bool TServerManagerFrame::loggedInAs(const QString& name) const {
  const LoginData* login = TheAdminClient().loginData();
  return login && sameName(QString::fromStdString(login->Username), name);
}

void TServerManagerFrame::setLoginPassword(const QString& password) {
  // Only the password changes; IP, port and user name are taken from the current login. Without
  // login data nothing happens.
  if (const LoginData* login = TheAdminClient().loginData())
    TheAdminClient().ChangeServer(login->IP, login->Port, login->Username, password.toStdString());
}

void TServerManagerFrame::showDelegation(bool show) {
  // The stacked widget shows either the delegation tabs or AdminSettingsPanel2, which carries a
  // text message.
  m_ui->AdminSettingsDelegation->setCurrentWidget(show ? static_cast<QWidget*>(m_ui->AdminSettingsPageControlWebFTP)
                                                       : m_ui->AdminSettingsPanel2);
}

void TServerManagerFrame::TabSheetSuperAdminSettingsShow() {
  // Returns while another sync holds the flag, so a reload cannot nest inside a load or send.
  if (m_main.pageSyncBusy) return;
  QPointer<TServerManagerFrame> self(this);
  QTreeWidget* list = m_ui->AdminSettingsUsersListView;
  {
    SyncBusy busy(m_main);
    BVData req(MessageType::GET_ADMIN_USERS, true), resp(MessageType::GET_ADMIN_USERS, false);
    req.set(Field::result, "0");
    const bool ok = request(req, resp);
    if (!self) return;
    // If the request fails, the old list stays as it was.
    if (ok) {
      list->clear();
      for (const QString& name : FieldList(resp, Field::adminUsersAll)) new AdminItem(list, name);
      list->sortItems(0, Qt::AscendingOrder);
    }
  }
  // Once hidden, the endpoint panel stays hidden on later reloads through m_endpointHiddenForGood,
  // even if the check would now pass.
  if (!isRoot() || m_endpointHiddenForGood) {
    m_ui->AdminSettingsLeftBottomPanel->hide();
    m_endpointHiddenForGood = true;
  }
  if (list->topLevelItemCount() > 0) {
    {
      SyncBusy busy(m_main);
      list->clearSelection();
      list->setCurrentItem(nullptr);
    }
    AdminSettingsUsersListViewSelectItem();
  }
}

void TServerManagerFrame::AdminSettingsUsersListViewSelectItem() {
  if (m_main.pageSyncBusy) return;
  QPointer<TServerManagerFrame> self(this);
  SyncBusy busy(m_main);
  Ui::TServerManagerFrame& u = *m_ui;
  const QString name = selectedName();
  const auto enableAdminButtons = [&u](bool on) {
    for (QWidget* w : {static_cast<QWidget*>(u.SuperAdminCheckBox), static_cast<QWidget*>(u.ResetAdminUserPasswordBitBtn),
                       static_cast<QWidget*>(u.AdminSettingsAddFolderBitBtn),
                       static_cast<QWidget*>(u.AdminSettingsRemoveFolderBitBtn)})
      w->setEnabled(on);
  };
  // With no selection there is no request: the page shows the placeholder texts and disables the
  // four administrator buttons.
  if (u.AdminSettingsUsersListView->selectedItems().isEmpty()) {
    u.AdminSettingsCurrentUserPanel->setText(tr("Current User: <None Selected>"));
    showDelegation(false);
    u.AdminSettingsPanel2->setText(tr("Please select an admin user first!"));
    enableAdminButtons(false);
    u.AdminSettingsFoldersGroupBox->hide();
    return;
  }
  BVData req(MessageType::GET_ADMIN_SETTINGS, true), resp(MessageType::GET_ADMIN_SETTINGS, false);
  req.set(Field::adminUsername, name.toStdString());
  const bool ok = request(req, resp);
  if (!self || !ok) return;
  // Any text other than "false", in any letter case, marks the administrator as super.
  const bool super = FieldText(resp, Field::adminIsSuper).compare(QLatin1String("false"), Qt::CaseInsensitive) != 0;
  u.SuperAdminCheckBox->setChecked(super);
  u.AdminSettingsCurrentUserPanel->setText(tr("Current User: ") + ShortenText(name, kNameCaptionLength, false));
  // A super administrator has no delegation to show, so the lists and folders are neither filled
  // nor loaded.
  if (super) {
    showDelegation(false);
    u.AdminSettingsPanel2->setText(tr("You have full access to all domains/servers/users."));
    u.AdminSettingsFoldersGroupBox->hide();
    enableAdminButtons(true);
    return;
  }
  showDelegation(true);
  u.AdminSettingsFoldersGroupBox->show();
  // Written under SyncBusy, so the resulting itemChanged does not send the value back.
  u.ValueListEditorFTP->item(0, 1)->setText(FieldText(resp, Field::adminFTPUsersCount));
  u.AdminSettingsFTPListViewFrom->clear();
  u.AdminSettingsFTPListViewTo->clear();
  for (const QString& s : FieldList(resp, Field::adminAllFTPServers))
    new QListWidgetItem(Pictures::icon(Picture::ServerFtp), s, u.AdminSettingsFTPListViewFrom);
  for (const QString& s : FieldList(resp, Field::adminAssociatedFTPServers))
    new QListWidgetItem(Pictures::icon(Picture::ServerFtp), s, u.AdminSettingsFTPListViewTo);
  u.AdminSettingsWebTreeViewFrom->clear();
  u.AdminSettingsWebTreeViewTo->clear();
  // Each line has the form server*domain; AddServerDomainNode splits it into a server node and a
  // domain child.
  for (const QString& line : FieldList(resp, Field::adminAllWebDomains))
    AddServerDomainNode(line, u.AdminSettingsWebTreeViewFrom);
  for (const QString& line : FieldList(resp, Field::adminAssociatedWebDomains))
    AddServerDomainNode(line, u.AdminSettingsWebTreeViewTo);
  u.AdminSettingsWebTreeViewFrom->expandAll();
  u.AdminSettingsWebTreeViewTo->expandAll();
  // Folders are loaded last. The frame may be gone after that request, so the buttons are enabled
  // only if it still exists.
  LoadAdminFolders(name);
  if (!self) return;
  enableAdminButtons(true);
}

QTreeWidgetItem* TServerManagerFrame::AddServerDomainNode(const QString& line, QTreeWidget* tree) {
  // Splits at the first '*': "web1*example.org" becomes server "web1" and domain "example.org". A
  // line with no '*' uses the whole line for both, giving node "web1" with child "web1".
  const int star = line.indexOf(QLatin1Char('*'));
  const QString server = star < 0 ? line : line.left(star);
  const QString domain = star < 0 ? line : line.mid(star + 1);
  QTreeWidgetItem* serverNode = nullptr;
  // Servers and domains are matched without regard to case, so a repeated line returns the
  // existing domain node instead of adding a duplicate.
  for (int i = 0; i < tree->topLevelItemCount() && !serverNode; ++i)
    if (sameName(tree->topLevelItem(i)->text(0), server)) serverNode = tree->topLevelItem(i);
  if (!serverNode) {
    serverNode = new QTreeWidgetItem(tree, QStringList(server));
    serverNode->setIcon(0, Pictures::icon(Picture::ServerWeb));
  }
  for (int i = 0; i < serverNode->childCount(); ++i)
    if (sameName(serverNode->child(i)->text(0), domain)) return serverNode->child(i);
  auto* node = new QTreeWidgetItem(serverNode, QStringList(domain));
  node->setIcon(0, Pictures::icon(Picture::Domain));
  return node;
}

// ---------------------------------------------------------------------------------------
// Sending

void TServerManagerFrame::SendAdminSettings() {
  const Ui::TServerManagerFrame& u = *m_ui;
  QStringList servers, domains;
  // Sends the full state of the "To" lists, rebuilt as server names and server*domain lines, so
  // each send replaces the whole delegation on the engine.
  for (int i = 0; i < u.AdminSettingsFTPListViewTo->count(); ++i) servers << u.AdminSettingsFTPListViewTo->item(i)->text();
  for (int i = 0; i < u.AdminSettingsWebTreeViewTo->topLevelItemCount(); ++i) {
    const QTreeWidgetItem* server = u.AdminSettingsWebTreeViewTo->topLevelItem(i);
    for (int k = 0; k < server->childCount(); ++k)
      domains << server->text(0) + QLatin1Char('*') + server->child(k)->text(0);
  }
  BVData req(MessageType::SET_ADMIN_SETTINGS, true), resp(MessageType::SET_ADMIN_SETTINGS, false);
  req.set(Field::adminUsername, selectedName().toStdString());
  req.set(Field::adminAssociatedFTPServers, CommaTextOf(servers));
  req.set(Field::adminAssociatedWebDomains, CommaTextOf(domains));
  req.setBool(Field::adminIsSuper, u.SuperAdminCheckBox->isChecked());
  // The limit goes as the cell's text, at most five digits because of the delegate; an empty cell
  // sends an empty value.
  req.set(Field::adminFTPUsersCount, u.ValueListEditorFTP->item(0, 1)->text().toStdString());
  request(req, resp);
}

void TServerManagerFrame::SendAdminFolders() {
  QStringList folders;
  // The whole folder list is sent each time; the engine receives the complete set, not one added
  // or removed entry.
  for (int i = 0; i < m_ui->AdminSettingsFoldersListBox->count(); ++i)
    folders << m_ui->AdminSettingsFoldersListBox->item(i)->text();
  BVData req(MessageType::SET_ADMIN_FOLDERS, true), resp(MessageType::SET_ADMIN_FOLDERS, false);
  req.set(Field::adminUsername, selectedName().toStdString());
  req.set(Field::adminFolders, CommaTextOf(folders));
  request(req, resp);
}

void TServerManagerFrame::LoadAdminFolders(const QString& name) {
  QPointer<TServerManagerFrame> self(this);
  BVData req(MessageType::GET_ADMIN_FOLDERS, true), resp(MessageType::GET_ADMIN_FOLDERS, false);
  req.set(Field::adminUsername, name.toStdString());
  const bool ok = request(req, resp);
  if (!self || !ok) return;
  // The list is replaced only after a successful request; on failure the previous folders stay on
  // display.
  m_ui->AdminSettingsFoldersListBox->clear();
  m_ui->AdminSettingsFoldersListBox->addItems(FieldList(resp, Field::adminFolders));
}

// ---------------------------------------------------------------------------------------
// Administrators

void TServerManagerFrame::AddAdminUserBitBtnClick() {
  const QString name = AskName(tr("Enter new admin user name"), false, true, false, true, false);
  // An empty name means nothing was entered and nothing is added.
  if (name.isEmpty()) return;
  QTreeWidget* list = m_ui->AdminSettingsUsersListView;
  // The name is checked against the list without regard to case, so "Admin" is refused when
  // "admin" exists.
  for (int i = 0; i < list->topLevelItemCount(); ++i) {
    if (sameName(list->topLevelItem(i)->text(0), name)) {
      ShowGuiErrorBox(tr("User already exists!"));
      return;
    }
  }
  const QString password = AskName(tr("Enter password for ") + name, true, false);
  // A null string means the prompt was cancelled, while an empty but non-null string means it was
  // confirmed with no password; the two cases are handled differently.
  if (password.isNull()) return;  // cancelled
  if (password.isEmpty()) {
    ShowGuiErrorBox(tr("The administrator %1 was not added: an administrator needs a password.").arg(name));
    return;
  }
  if (!UsablePassword(password)) return;
  QPointer<TServerManagerFrame> self(this);
  BVData req(MessageType::ADD_ADMIN_USER, true), resp(MessageType::ADD_ADMIN_USER, false);
  req.set(Field::adminUsername, name.toStdString());
  req.set(Field::adminPassword, password.toStdString());
  const bool ok = request(req, resp);
  // A WARNING_TYPE answer ends here without adding a row.
  if (!self || !ok || resp.typeName() == "WARNING_TYPE") return;
  if (!resp.getBool(Field::result)) {
    ShowGuiErrorBox(tr("The engine did not add the administrator %1.").arg(name));
    return;
  }
  {
    // The row is added and made current under SyncBusy so that its selection signal does not load
    // it; the explicit call below does the load once.
    SyncBusy busy(m_main);
    list->setCurrentItem(new AdminItem(list, name));
  }
  AdminSettingsUsersListViewSelectItem();
}

void TServerManagerFrame::RemoveAdminUserBitBtnClick() {
  const QString name = selectedName();
  if (name.isEmpty()) {
    ShowGuiErrorBox(tr("Please select a user first!"));
    return;
  }
  if (AskYesNo(&m_main, tr("Do you really want to remove the user ") + name + QLatin1Char('?'),
               tr("Really remove admin?")) != kIdYes)
    return;
  QPointer<TServerManagerFrame> self(this);
  BVData req(MessageType::REMOVE_ADMIN_USER, true), resp(MessageType::REMOVE_ADMIN_USER, false);
  req.set(Field::adminUsername, name.toStdString());
  const bool ok = request(req, resp);
  if (!self || !ok) return;
  // When the engine answers false, the list keeps the row and only the error box is shown.
  if (!resp.getBool(Field::result)) {
    ShowGuiErrorBox(tr("The user \"root\" cannot be removed!"));
    return;
  }
  {
    SyncBusy busy(m_main);
    QTreeWidget* list = m_ui->AdminSettingsUsersListView;
    const auto selected = list->selectedItems();
    // Deleting the item takes it out of the tree. Clearing the selection and current item
    // afterwards leaves nothing selected, so the call below shows the "<None Selected>" state.
    if (!selected.isEmpty()) delete selected.front();
    list->clearSelection();  // nothing is selected after a removal
    list->setCurrentItem(nullptr);
    list->sortItems(0, Qt::AscendingOrder);
  }
  AdminSettingsUsersListViewSelectItem();
}

void TServerManagerFrame::ResetAdminUserPasswordBitBtnClick() {
  const QString name = selectedName();
  if (name.isEmpty()) return;
  QPointer<TServerManagerFrame> self(this);
  BVData req(MessageType::RESET_ADMIN_PASSWORD, true), resp(MessageType::RESET_ADMIN_PASSWORD, false);
  req.set(Field::adminUsername, name.toStdString());
  const bool ok = request(req, resp);
  if (!self || !ok) return;
  // When the logged-in administrator resets their own password, the client switches to
  // DefaultAdminPassword for that name so that its later requests use the new password.
  if (loggedInAs(name)) setLoginPassword(QString::fromStdString(protocol::DefaultAdminPassword(name.toStdString())));
}

void TServerManagerFrame::SuperAdminCheckBoxClick() {
  if (m_main.pageSyncBusy) return;
  QPointer<TServerManagerFrame> self(this);
  {
    SyncBusy busy(m_main);
    const bool unchecked = !m_ui->SuperAdminCheckBox->isChecked();
    const QString name = selectedName();
    // Refuses to demote the logged-in administrator. The reload at the end reads the engine's
    // setting again and puts the checkbox back.
    if (unchecked && !name.isEmpty() && loggedInAs(name)) {
      ShowGuiErrorBox(tr("You cannot set your user to normal (non-super) yourself. Please contact the root user for "
                         "this operation."));
    } else {
      if (unchecked) {
        // The lists on display belong to the administrator shown before: a demoted
        // administrator starts with nothing delegated.
        m_ui->AdminSettingsFTPListViewTo->clear();
        // Clearing the lists before sending starts the demoted administrator with no servers or
        // domains delegated, rather than sending the previous selection's lists.
        m_ui->AdminSettingsWebTreeViewTo->clear();
      }
      SendAdminSettings();
    }
    if (!self) return;
  }
  // Reloads from the engine in both branches, so the view shows what the engine kept.
  AdminSettingsUsersListViewSelectItem();
}

// ---------------------------------------------------------------------------------------
// Folders

void TServerManagerFrame::AdminSettingsAddFolderBitBtnClick() {
  const QString name = selectedName();
  if (name.isEmpty()) {
    ShowGuiErrorBox(tr("Please select an admin user first!"));
    return;
  }
  // root is refused without regard to case.
  if (sameName(name, QString::fromLatin1(kRoot))) {
    ShowGuiErrorBox(tr("User root already has all paths permissioned."));
    return;
  }
  QPointer<TServerManagerFrame> self(this);
  QString path = ChooseRemotePath(RemotePathMode::Folder);
  if (!self || path.isEmpty()) return;
  // Folders end with '/', so "/data" is stored as "/data/" and matches an earlier "/data/"
  // exactly.
  if (!path.endsWith(QLatin1Char('/'))) path += QLatin1Char('/');
  QListWidget* box = m_ui->AdminSettingsFoldersListBox;
  for (int i = 0; i < box->count(); ++i)
    if (box->item(i)->text() == path) return;  // paths compare exactly here
  box->addItem(path);
  SendAdminFolders();
}

void TServerManagerFrame::AdminSettingsRemoveFolderBitBtnClick() {
  QListWidget* box = m_ui->AdminSettingsFoldersListBox;
  QListWidgetItem* item = box->currentItem();
  // The current item must also be selected, so a folder that is current but not highlighted is not
  // removed.
  if (!item || !item->isSelected() || item->text().isEmpty()) {
    ShowGuiErrorBox(tr("Please select a valid folder first!"));
    return;
  }
  if (selectedName().isEmpty()) {
    ShowGuiErrorBox(tr("Please select an admin user first!"));
    return;
  }
  QPointer<TServerManagerFrame> self(this);
  {
    SyncBusy busy(m_main);
    delete item;
    // The send happens while SyncBusy is held; the reload afterwards shows the engine's folder
    // list.
    SendAdminFolders();
    if (!self) return;
  }
  AdminSettingsUsersListViewSelectItem();
}

// ---------------------------------------------------------------------------------------
// Delegation

void TServerManagerFrame::AdminSettingsWebAssignBitBtnClick() {
  QTreeWidgetItem* node = m_ui->AdminSettingsWebTreeViewFrom->currentItem();
  if (!node) {
    ShowGuiErrorBox(tr("Please select a domain first!"));
    return;
  }
  // Top-level nodes are servers; only a domain, which is a child, can be assigned.
  if (!node->parent()) {
    ShowGuiErrorBox(tr("Please select a domain (not server) first!"));
    return;
  }
  // AddServerDomainNode reuses an existing server node and ignores a domain that is already
  // assigned, but the settings are sent either way.
  AddServerDomainNode(node->parent()->text(0) + QLatin1Char('*') + node->text(0), m_ui->AdminSettingsWebTreeViewTo);
  m_ui->AdminSettingsWebTreeViewTo->expandAll();
  SyncBusy busy(m_main);
  SendAdminSettings();
}

void TServerManagerFrame::AdminSettingsWebUnassignBitBtnClick() {
  QTreeWidgetItem* node = m_ui->AdminSettingsWebTreeViewTo->currentItem();
  if (!node) {
    ShowGuiErrorBox(tr("Please select a domain first!"));
    return;
  }
  QTreeWidgetItem* server = node->parent();
  if (!server) {
    ShowGuiErrorBox(tr("Please select a domain (not server) first!"));
    return;
  }
  delete node;
  // A server node left without domains is removed, so SendAdminSettings never meets an empty
  // server in the "To" tree.
  if (server->childCount() == 0) delete server;
  SyncBusy busy(m_main);
  SendAdminSettings();
}

void TServerManagerFrame::AdminSettingsFTPAssignBitBtnClick() {
  QListWidgetItem* item = m_ui->AdminSettingsFTPListViewFrom->currentItem();
  if (!item) {
    ShowGuiErrorBox(tr("Please select a FTP server first!"));
    return;
  }
  QListWidget* to = m_ui->AdminSettingsFTPListViewTo;
  // An FTP server already assigned (matched without regard to case) is neither added again nor
  // sent.
  for (int i = 0; i < to->count(); ++i)
    if (sameName(to->item(i)->text(), item->text())) return;
  new QListWidgetItem(Pictures::icon(Picture::ServerFtp), item->text(), to);
  SyncBusy busy(m_main);
  SendAdminSettings();
}

void TServerManagerFrame::AdminSettingsUnassignFTPClick() {
  QListWidgetItem* item = m_ui->AdminSettingsFTPListViewTo->currentItem();
  if (!item) {
    ShowGuiErrorBox(tr("Please select a FTP server first!"));
    return;
  }
  delete item;
  SyncBusy busy(m_main);
  SendAdminSettings();
}

void TServerManagerFrame::ValueListEditorFTPStringsChange() {
  // Edits made while a sync holds the flag, for example the cell being filled during a load, are
  // not sent.
  if (m_main.pageSyncBusy) return;
  SyncBusy busy(m_main);
  SendAdminSettings();
}

// ---------------------------------------------------------------------------------------
// Endpoint and own password

void TServerManagerFrame::AdminServerSubmitBitBtnClick() {
  if (!isRoot()) {
    ShowGuiErrorBox(tr("Only \"root\" user can change the admin listening data."));
    return;
  }
  const QString ip = m_ui->AdminServerIPLabeledEdit->text(), port = m_ui->AdminServerPortLabeledEdit->text();
  QPointer<TServerManagerFrame> self(this);
  QPointer<TBVGUIMainForm> main(&m_main);
  BVData req(MessageType::CHANGE_ADMIN_SETTINGS, true), resp(MessageType::CHANGE_ADMIN_SETTINGS, false);
  req.set(Field::ip, ip.toStdString());
  req.set(Field::listeningPort, port.toStdString());
  // Uses Execute directly instead of request(), so a failure here does not go through
  // ConnectionFailed.
  if (!TheAdminClient().Execute(req, resp) || !self) return;
  // The login is copied before ChangeServer replaces it, to allow a return to the old endpoint.
  const LoginData kept = *TheAdminClient().loginData();
  bool moved = false;
  if (resp.getBool(Field::result)) {
    TheAdminClient().ChangeServer(ip.toStdString(), port.toStdString(), kept.Username, kept.Password);
    m_ui->AdminServerIPLabeledEdit->setText(ip);
    m_ui->AdminServerPortLabeledEdit->setText(port);
    {
      OverrideCursor cursor(Qt::WaitCursor);
      // With the default 2000 ms, the check is sent two seconds after the switch.
      wait(g_endpointSettleMs);  // the engine moves once its answer has left
    }
    BVData check(MessageType::CHECK_CONNECTION, true), answer(MessageType::CHECK_CONNECTION, false);
    // The endpoint counts as moved only if the check to the new address succeeds and answers true.
    moved = TheAdminClient().Execute(check, answer) && answer.getBool(Field::result);
    if (!self) return;
  }
  if (moved) return;
  ShowGuiErrorBox(tr("Unable to change admin server settings!"));
  if (!self || !main) return;
  // On failure the fields show the main window's address and the old port, and the client is
  // pointed back at the old endpoint before InitialLoad refills the main window.
  m_ui->AdminServerIPLabeledEdit->setText(main->adminServerIP());
  m_ui->AdminServerPortLabeledEdit->setText(QString::fromStdString(kept.Port));
  TheAdminClient().ChangeServer(kept.IP, kept.Port, kept.Username, kept.Password);
  if (!main->InitialLoad() || !main) return;
  QTreeWidget* tree = main->treeView();
  tree->clearSelection();
  // After a successful reload the first node of the main tree is selected.
  tree->setCurrentItem(tree->topLevelItem(0));
}

void TServerManagerFrame::TabSheetCurrentUserShow() {
  if (const LoginData* login = TheAdminClient().loginData()) {
    // Both fields are filled with the current password, so "Apply" with no edits passes the match
    // check.
    m_ui->CurrentUserSettingsLabeledEdit->setText(QString::fromStdString(login->Password));
    m_ui->CurrentUserSettingsLabeledEdit2->setText(QString::fromStdString(login->Password));
  }
  AdminSettingsUsersListViewSelectItem();
}

void TServerManagerFrame::ApplyCurrentUserSettingsBitBtnClick() {
  const QString password = m_ui->CurrentUserSettingsLabeledEdit->text();
  if (password != m_ui->CurrentUserSettingsLabeledEdit2->text()) {
    ShowGuiErrorBox(tr("Passwords do not match!"));
    return;
  }
  if (!UsablePassword(password)) return;
  BVData req(MessageType::CHANGE_ADMIN_PASSWORD, true), resp(MessageType::CHANGE_ADMIN_PASSWORD, false);
  req.set(Field::adminPassword, password.toStdString());
  // The page may have closed meanwhile: nothing below touches it.
  if (!TheAdminClient().Execute(req, resp)) return;
  // Only a changed password is used for the next requests; a warning was shown already.
  if (resp.typeName() == "WARNING_TYPE") return;
  if (!resp.getBool(Field::result)) {
    ShowGuiErrorBox(tr("Your password was not changed."));
    return;
  }
  // The new password is used only after the engine answered true; on failure or warning the client
  // keeps the old one.
  setLoginPassword(password);
}

}  // namespace bv::gui
