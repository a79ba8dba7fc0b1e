/*
 * Edits which folders each FTP group or user may reach and the rights on each. Choosing an account
 * in the tree loads its folder list; choosing a folder loads its rights and home-folder flag. Each
 * toggled right or home switch is sent at once, and a refusal reloads what the engine kept.
 * m_treeBusy keeps rebuilds and nested selection changes from reloading, and m_rightsLoading keeps
 * loaded values from being sent back. QPointer checks stop work once the page is destroyed during
 * a request.
 */
#include "gui/pages/FtpPathsPage.h"

#include <QCheckBox>
#include <QMenu>
#include <QPointer>

#include "gui/pages/AccountTree.h"
#include "gui/pages/RightsPanel.h"
#include "gui/shell/WindowHelpers.h"
#include "ui_FtpPathsPage.h"

namespace bv::gui {

using protocol::BVData;
using protocol::Field;
using protocol::MessageType;

FtpPathsPage::FtpPathsPage(ServerPageHost& host, QWidget* parent)
    : ServerPage(host, parent), m_ui(std::make_unique<Ui::FtpPathsPage>()) {
  m_ui->setupUi(this);
  m_ui->RightsBoxes->setRights(FtpFolderRights());
  // Factors 2, 3 and 0 share the splitter's spare space 2:3 between the first two panes; the third
  // keeps its size.
  m_ui->SplitterSide->setStretchFactor(0, 2);
  m_ui->SplitterSide->setStretchFactor(1, 3);
  m_ui->SplitterSide->setStretchFactor(2, 0);

  m_folderMenu = newFolderMenu([this] { addFolder(); }, [this] { removeFolder(); });
  connect(m_ui->ListViewSettings, &QTreeWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    m_folderMenu->popup(m_ui->ListViewSettings->viewport()->mapToGlobal(at));
  });
  connect(m_ui->TreeViewSettings, &QTreeWidget::currentItemChanged, this,
          [this](QTreeWidgetItem* node) { accountChanged(node); });
  connect(m_ui->ListViewSettings, &QTreeWidget::currentItemChanged, this, &FtpPathsPage::folderChanged);
  connect(m_ui->AddFolderBitBtn, &QPushButton::clicked, this, &FtpPathsPage::addFolder);
  connect(m_ui->RemoveFolderBitBtn, &QPushButton::clicked, this, &FtpPathsPage::removeFolder);
  connect(m_ui->RightsBoxes, &RightsPanel::rightToggled, this, &FtpPathsPage::saveFolderRights);
  connect(m_ui->CheckBoxHome, &QCheckBox::toggled, this, &FtpPathsPage::homeToggled);
}

FtpPathsPage::~FtpPathsPage() = default;

QString FtpPathsPage::accountName() const { return m_account ? m_account->text(0) : QString(); }
QString FtpPathsPage::folderPath() const { return m_folder ? m_folder->text(0) : QString(); }

void FtpPathsPage::initialize() {
  if (!mayLoad()) return;
  const BVData req = newRequest(MessageType::GET_FTP_GROUP_LIST);
  BVData resp(req.typeName(), false);
  if (!send(req, resp)) return;
  AccountTree* tree = m_ui->TreeViewSettings;
  m_treeBusy = true;
  // Both are reset before the rebuild; m_treeBusy keeps the rebuild's selection signals out of
  // accountChanged.
  m_account = m_folder = nullptr;
  tree->rebuild(resp.getList(Field::groupNameList), resp.getList(Field::userNameList));
  m_treeBusy = false;
  // An empty tree clears the page. If the rebuild already left the first item current, setting it
  // again would emit nothing, so accountChanged is called directly. Otherwise, selecting the first
  // item emits currentItemChanged.
  if (tree->topLevelItemCount() == 0) {
    accountChanged(nullptr);
  } else if (tree->currentItem() == tree->topLevelItem(0)) {
    accountChanged(tree->topLevelItem(0));
  } else {
    tree->setCurrentItem(tree->topLevelItem(0));  // runs accountChanged
  }
}

void FtpPathsPage::accountChanged(QTreeWidgetItem* node) {
  // m_treeBusy is set on entry and cleared on each normal exit, so selection changes during the
  // request are ignored.
  if (m_treeBusy || !mayHandle()) return;
  m_treeBusy = true;
  QPointer<FtpPathsPage> self(this);
  m_account = node;
  m_folder = nullptr;
  {
    // Blocked so that clearing does not run folderChanged for items about to vanish.
    const QSignalBlocker block(m_ui->ListViewSettings);
    m_ui->ListViewSettings->clear();
  }
  if (!node) {
    m_ui->CurrentUserGroupLabel->setText(QStringLiteral("<None Selected>"));
    loadFolderRights();
    m_treeBusy = false;
    return;
  }
  BVData req = newRequest(MessageType::GET_FTP_ALL_PATHS);
  req.set(Field::userOrGroupName, Wire(node->text(0)));
  BVData resp(req.typeName(), false);
  if (send(req, resp)) {
    const QSignalBlocker block(m_ui->ListViewSettings);
    for (const std::string& path : resp.getList(Field::pathList))
      m_ui->ListViewSettings->addTopLevelItem(new QTreeWidgetItem(QStringList(FromWire(path))));
    // No folder is current after a load, so loadFolderRights leaves the rights panel disabled
    // until one is picked.
    m_ui->ListViewSettings->setCurrentItem(nullptr);
  }
  if (!self) return;
  loadFolderRights();
  if (!self) return;
  // The label shows a shortened name; the tooltip keeps the full one.
  m_ui->CurrentUserGroupLabel->setText(ShortenText(node->text(0), 14, false));
  m_ui->CurrentUserGroupLabel->setToolTip(node->text(0));
  m_treeBusy = false;
}

void FtpPathsPage::folderChanged() {
  if (!mayHandle()) return;
  m_folder = m_ui->ListViewSettings->currentItem();
  loadFolderRights();
}

void FtpPathsPage::loadFolderRights() {
  // Set for the whole load, so the boxes and home switch changed here send nothing back through
  // saveFolderRights or homeToggled.
  m_rightsLoading = true;
  QPointer<FtpPathsPage> self(this);
  RightsPanel* boxes = m_ui->RightsBoxes;
  if (m_account && m_folder) {
    boxes->setBoxesEnabled(true);
    m_ui->CheckBoxHome->setEnabled(true);
    BVData req = newRequest(MessageType::GET_FTP_PERMISSION_DATA);
    req.set(Field::userOrGroupName, Wire(accountName()));
    req.set(Field::path, Wire(folderPath()));
    BVData resp(req.typeName(), false);
    if (!send(req, resp)) {
      // On failure the boxes keep their previous values but stay enabled; the flag is cleared only
      // while the page still exists.
      if (self) m_rightsLoading = false;
      return;
    }
    boxes->load(resp);
    m_ui->CheckBoxHome->setChecked(resp.getBool(Field::homeFolderChecked));
  } else {
    boxes->setBoxesEnabled(false);
    boxes->clearBoxes();
    m_ui->CheckBoxHome->setEnabled(false);
    m_ui->CheckBoxHome->setChecked(false);
  }
  m_rightsLoading = false;
}

bool FtpPathsPage::canEditRights() const {
  // Also refuses an empty account or folder name, and any edit while rights are loading.
  return m_account && m_folder && !accountName().isEmpty() && !folderPath().isEmpty() && !m_rightsLoading &&
         mayHandle();
}

void FtpPathsPage::saveFolderRights() {
  if (!canEditRights()) return;
  BVData req = newRequest(MessageType::SET_FTP_PERMISSION_DATA);
  req.set(Field::userOrGroupName, Wire(accountName()));
  req.set(Field::path, Wire(folderPath()));
  m_ui->RightsBoxes->store(req);
  // Only Refused reloads; on Failed the boxes keep the user's values.
  if (applyChange(req, tr("The rights of \"%1\" on %2 were not changed.").arg(accountName(), folderPath())) ==
      Change::Refused)
    loadFolderRights();  // show what the engine kept
}

void FtpPathsPage::homeToggled(bool checked) {
  if (!canEditRights()) return;
  QPointer<FtpPathsPage> self(this);
  BVData req = newRequest(MessageType::SET_FTP_HOME_DIR);
  req.set(Field::userOrGroupName, Wire(accountName()));
  req.set(Field::path, checked ? Wire(folderPath()) : std::string());  // empty: no home folder
  const Change change = applyChange(req, tr("The home folder of \"%1\" was not changed.").arg(accountName()));
  // Failed leaves the switch as the user set it; Refused reloads, which also resets the switch.
  if (change != Change::Done) {
    if (change == Change::Refused) loadFolderRights();
    return;
  }
  if (!checked) return;
  // A home folder can be entered and listed; each box that changes sends the rights.
  m_ui->RightsBoxes->box(Field::cdChecked)->setChecked(true);
  // The first box's request may end with the page destroyed, so self is tested before the second.
  if (!self) return;
  m_ui->RightsBoxes->box(Field::listChecked)->setChecked(true);
}

void FtpPathsPage::addFolder() {
  if (!mayHandle() || !m_account) return;
  const std::optional<std::string> path = chooseFolderToAdd();
  // No folder chosen: nothing is sent.
  if (!path) return;
  BVData req = newRequest(MessageType::ADD_FTP_FOLDER);
  req.set(Field::userOrGroupName, Wire(accountName()));
  req.set(Field::path, *path);
  BVData resp(req.typeName(), false);
  if (!send(req, resp)) return;
  // A false result means the engine did not add the folder; the list is left unchanged.
  if (!resp.getBool(Field::result)) {
    ShowGuiErrorBox(QStringLiteral("Path already exists or invalid!"));
    return;
  }
  // Blocked so the insertion sends no currentItemChanged to folderChanged.
  const QSignalBlocker block(m_ui->ListViewSettings);
  m_ui->ListViewSettings->addTopLevelItem(new QTreeWidgetItem(QStringList(FromWire(*path))));
}

void FtpPathsPage::removeFolder() {
  if (!canEditRights()) return;
  BVData req = newRequest(MessageType::DELETE_FTP_FOLDER);
  req.set(Field::userName, Wire(accountName()));
  req.set(Field::path, Wire(folderPath()));
  // Unless the request failed, the account is reloaded from the tree's current item, so the list
  // shows what the engine kept whether it removed the folder or refused.
  if (applyChange(req, tr("The folder %1 was not taken from \"%2\".").arg(folderPath(), accountName())) !=
      Change::Failed)
    accountChanged(m_ui->TreeViewSettings->currentItem());
}

}  // namespace bv::gui
