/*
 * A modal dialog that browses folders on the engine's machine over the admin connection and
 * returns a chosen folder or file path. run() publishes the dialog in FolderSelectionForm, runs it
 * and returns m_result. The first show selects the start folder, and each tree selection sends
 * GET_FOLDER_LIST, adds the subfolders as nodes and refills the file list. OK checks the path
 * again with GET_FOLDER_LIST_NO_DEFAULT before it builds the result by mode. m_nodes maps each
 * normalized path to its single tree node, and exchange() turns a failed request into the main
 * window's failure path.
 */
#include "gui/shell/TFolderSelectionForm.h"

#include <QCursor>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QSignalBlocker>

#include "engine/shell/PathHelpers.h"
#include "gui/shell/AdminClient.h"
#include "gui/shell/OpenDialog.h"
#include "gui/shell/Pictures.h"
#include "gui/shell/TBVGUIMainForm.h"
#include "gui/shell/WindowHelpers.h"
#include "protocol/BVData.h"
#include "ui_TFolderSelectionForm.h"

namespace bv::gui {

// Non-null only while run() is inside exec(); cleared as soon as the dialog returns.
QPointer<TFolderSelectionForm> FolderSelectionForm;

using protocol::BVData;
using protocol::Field;
using protocol::MessageType;

namespace {

// Shared by every dialog; only a successful OK changes it, so the next dialog opens at the last
// accepted folder.
QString g_startFolder = QStringLiteral("/");

// Holds the normalized full path of a tree node, the key used in m_nodes.
constexpr int kPathRole = Qt::UserRole + 1;

QString lastComponent(const QString& path) {
  return QString::fromStdString(shell::LastPathComponent(path.toStdString()));
}

QString joinPath(const QString& folder, const QString& name) {
  return QString::fromStdString(shell::JoinPath(folder.toStdString(), name.toStdString()));
}

}  // namespace

// Folder mode hides the file list, and only ExistingOrNewFile shows the new-file panel. Typing a
// file name disables the list, so okClick ignores any list selection; an empty name enables the
// list again.
TFolderSelectionForm::TFolderSelectionForm(QWidget* owner, RemotePathMode mode)
    : QDialog(owner), m_ui(std::make_unique<Ui::TFolderSelectionForm>()), m_mode(mode) {
  m_ui->setupUi(this);
  setWindowFlag(Qt::WindowMaximizeButtonHint, true);
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  m_ui->NewFilePanel->setVisible(mode == RemotePathMode::ExistingOrNewFile);
  if (mode != RemotePathMode::Folder) setWindowTitle(tr("Select remote file: "));
  else m_ui->ListView->hide();
  m_ui->BrowseSplitter->setSizes({300, 300});
  m_ui->TreeView->setSortingEnabled(true);
  m_ui->TreeView->sortByColumn(0, Qt::AscendingOrder);
  connect(m_ui->TreeView, &QTreeWidget::currentItemChanged, this, &TFolderSelectionForm::treeViewChange);
  connect(m_ui->GoBitBtn, &QPushButton::clicked, this, &TFolderSelectionForm::goClick);
  connect(m_ui->OkBitBtn, &QPushButton::clicked, this, &TFolderSelectionForm::okClick);
  connect(m_ui->CancelBitBtn, &QPushButton::clicked, this, &QDialog::reject);
  connect(m_ui->HelpBitBtn, &QPushButton::clicked, this, &TFolderSelectionForm::helpClick);
  connect(m_ui->ListView, &QListWidget::itemActivated, this, &TFolderSelectionForm::okClick);
  connect(m_ui->FileNameEdit, &QLineEdit::textChanged, this,
          [this](const QString& text) { m_ui->ListView->setEnabled(text.isEmpty()); });
}

TFolderSelectionForm::~TFolderSelectionForm() = default;

QString TFolderSelectionForm::startFolder() { return g_startFolder; }
void TFolderSelectionForm::setStartFolder(const QString& folder) { g_startFolder = folder; }

QLineEdit* TFolderSelectionForm::pathEdit() const { return m_ui->FolderPathEdit; }
QLineEdit* TFolderSelectionForm::fileNameEdit() const { return m_ui->FileNameEdit; }
QTreeWidget* TFolderSelectionForm::tree() const { return m_ui->TreeView; }
QListWidget* TFolderSelectionForm::fileList() const { return m_ui->ListView; }
QPushButton* TFolderSelectionForm::goButton() const { return m_ui->GoBitBtn; }
QPushButton* TFolderSelectionForm::okButton() const { return m_ui->OkBitBtn; }

// Only okClick sets m_result and exchangeFailed clears it, so a plain Cancel returns whatever
// m_result already held.
QString TFolderSelectionForm::run() {
  FolderSelectionForm = this;
  {
    OpenDialog open(this);
    exec();
  }
  FolderSelectionForm = nullptr;
  return m_result;
}

// Only the first show builds the start node; selecting it fires treeViewChange, which requests the
// listing.
void TFolderSelectionForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (m_shown) return;
  m_shown = true;
  QTreeWidgetItem* node = AddPathNode(g_startFolder);
  m_ui->TreeView->setCurrentItem(node);  // the selection loads it
}

QString TFolderSelectionForm::pathOf(const QTreeWidgetItem* node) {
  return node ? node->data(0, kPathRole).toString() : QString();
}

// Example: "//usr//local/" collapses to "/usr/local/" and is chopped to "/usr/local". Its parent
// "/usr" recurses to "/", which becomes a top-level node, and the new node shows "local". A path
// that is already known returns its existing node, and a path without any slash becomes a
// top-level node.
QTreeWidgetItem* TFolderSelectionForm::AddPathNode(const QString& rawPath) {
  QString path = rawPath;
  path.replace(QRegularExpression(QStringLiteral("/{2,}")), QStringLiteral("/"));
  if (path.size() > 1 && path.endsWith(QLatin1Char('/'))) path.chop(1);
  if (QTreeWidgetItem* existing = m_nodes.value(path)) return existing;
  const int slash = path.lastIndexOf(QLatin1Char('/'));
  QTreeWidgetItem* node;
  if (path == QLatin1String("/") || slash < 0) {
    node = new QTreeWidgetItem(m_ui->TreeView, QStringList(path));
  } else {
    QTreeWidgetItem* parent = AddPathNode(slash == 0 ? QStringLiteral("/") : path.left(slash));
    node = new QTreeWidgetItem(parent, QStringList(path.mid(slash + 1)));
  }
  node->setIcon(0, Pictures::icon(Picture::Folder, Picture::FolderOpen));
  node->setData(0, kPathRole, path);
  m_nodes.insert(path, node);
  return node;
}

// Drops the map entries of the node and all its descendants but frees nothing. The caller deletes
// the item afterwards, so m_nodes is left with no pointers to freed items.
void TFolderSelectionForm::removeNode(QTreeWidgetItem* node) {
  for (int i = 0; i < node->childCount(); ++i) removeNode(node->child(i));
  m_nodes.remove(pathOf(node));
}

// The cursor and the focus change come before the request because the exchange can wait in a local
// loop.
void TFolderSelectionForm::treeViewChange() {
  QTreeWidgetItem* node = m_ui->TreeView->currentItem();
  if (!node) return;
  const QString path = pathOf(node);
  OverrideCursor cursor(Qt::WaitCursor);
  if (m_ui->ListView->isVisible() && m_ui->ListView->isEnabled() && m_ui->NewFilePanel->isVisible())
    m_ui->ListView->setFocus();
  BVData req(MessageType::GET_FOLDER_LIST, true), resp(MessageType::GET_FOLDER_LIST, false);
  req.set(Field::path, path.toStdString());
  req.setBool(Field::selectFile, m_mode != RemotePathMode::Folder);
  // A failed exchange has already rejected the dialog, so nothing more is touched.
  if (!exchange(req, resp)) return;
  // The error box below runs its own loop, during which the dialog may be freed.
  QPointer<TFolderSelectionForm> self(this);
  if (resp.getBool(Field::result)) {
    m_ui->FolderPathEdit->setText(path);
    for (const std::string& sub : resp.getList(Field::pathList)) AddPathNode(QString::fromStdString(sub));
    node->setExpanded(true);
    m_ui->ListView->clear();
    const QIcon fileIcon = Pictures::icon(Picture::File);
    for (const std::string& file : resp.getList(Field::fileList))
      new QListWidgetItem(fileIcon, lastComponent(QString::fromStdString(file)), m_ui->ListView);
  } else {
    const LoginData* login = TheAdminClient().loginData();
    ShowDialogErrorBox(tr("Error"), tr("Invalid folder path: %1 for the user %2.")
                                        .arg(path, login ? QString::fromStdString(login->Username) : QString()));
    if (!self) return;
    // Deleting the current item moves the selection; blocking signals keeps that from starting
    // another listing request.
    const QSignalBlocker block(m_ui->TreeView);
    removeNode(node);
    delete node;
  }
  m_ui->TreeView->setFocus();
}

// Nodes for the typed path and its parents are created as needed, and selecting the node loads it.
void TFolderSelectionForm::goClick() {
  const QString path = m_ui->FolderPathEdit->text().trimmed();
  if (path.isEmpty()) return;
  m_ui->TreeView->setCurrentItem(AddPathNode(path));
}

void TFolderSelectionForm::okClick() {
  // The folder is checked again because the edit box may have been typed into without Go.
  const QString folder = m_ui->FolderPathEdit->text();
  BVData req(MessageType::GET_FOLDER_LIST_NO_DEFAULT, true), resp(MessageType::GET_FOLDER_LIST_NO_DEFAULT, false);
  req.set(Field::path, folder.toStdString());
  if (!exchange(req, resp)) return;
  if (!resp.getBool(Field::result)) {
    ShowDialogErrorBox(tr("Error"), tr("The path is not valid for this admin user or the path does not exist at all."));
    return;
  }
  g_startFolder = folder;
  // A current item that is not selected does not count.
  QListWidgetItem* selected = m_ui->ListView->isEnabled() ? m_ui->ListView->currentItem() : nullptr;
  if (selected && !selected->isSelected()) selected = nullptr;
  // Example: folder "/srv" with "a.txt" selected gives joinPath("/srv", "a.txt"). With no
  // selection, ExistingOrNewFile uses the typed name or gives an empty result, ExistingFile gives
  // an empty result, and Folder gives the folder itself.
  if (selected) {
    m_result = joinPath(folder, selected->text());
  } else if (m_mode == RemotePathMode::ExistingOrNewFile) {
    const QString name = m_ui->FileNameEdit->text();
    m_result = name.isEmpty() ? QString() : joinPath(folder, name);
  } else if (m_mode == RemotePathMode::ExistingFile) {
    m_result.clear();
  } else {
    m_result = folder;
  }
  accept();
}

void TFolderSelectionForm::helpClick() {
  ShowInfoBox(tr("Folder path could be any folder of the machine the server engine runs on that the engine "
                 "may read (\"/\" is the top). \n\n"
                 "You can enter the path you wish to explore to the edit box at the top.\n\n"
                 "If you choose and enabled to enter a new file name, the list view will disable. When it "
                 "is enabled and you enter space in file name, it will be enabled again."));
}

// Execute may wait in a local loop during which the dialog is freed; in that case false is
// returned without touching any members.
bool TFolderSelectionForm::exchange(const BVData& req, BVData& resp) {
  QPointer<TFolderSelectionForm> self(this);
  const bool ok = TheAdminClient().Execute(req, resp);
  if (!self) return false;
  if (!ok) exchangeFailed();
  return ok;
}

// Passes false so the main window's failure path shows no box of its own.
void TFolderSelectionForm::exchangeFailed() {
  m_result.clear();
  reject();
  if (BVGUIMainForm) BVGUIMainForm->ConnectionFailed(false);
}

}  // namespace bv::gui
