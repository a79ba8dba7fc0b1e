/*
 * Keeps a web domain's ordered default-page names in a list widget. initialize asks the engine for
 * them and replaces the list. Adding, removing and moving change only the widget, and saveSettings
 * sends the whole list in its on-screen order. Names enter the list only through addPage, which
 * refuses control characters and anything the shared file-name check rejects, and the event filter
 * routes Enter in the name edit to addPage.
 */
#include "gui/pages/HttpDefaultPagesPage.h"

#include <QKeyEvent>
#include <QStyle>

#include "engine/shell/PatternHelpers.h"
#include "gui/shell/WindowHelpers.h"
#include "ui_HttpDefaultPagesPage.h"

namespace bv::gui {

using protocol::BVData;
using protocol::Field;
using protocol::MessageType;

namespace {

// Control characters (codes below 32, and 127) are refused before the shared check, so "a\tb.html"
// fails on its tab.
bool isPlainFileName(const QString& name) {
  for (const QChar c : name)
    if (c.unicode() < 32 || c.unicode() == 127) return false;
  return shell::IsValidFileName(Wire(name), false);
}

}  // namespace

HttpDefaultPagesPage::HttpDefaultPagesPage(ServerPageHost& host, QWidget* parent)
    : ServerPage(host, parent), m_ui(std::make_unique<Ui::HttpDefaultPagesPage>()) {
  m_ui->setupUi(this);
  m_ui->UpBitBtn->setIcon(style()->standardIcon(QStyle::SP_ArrowUp));
  m_ui->DownBitBtn->setIcon(style()->standardIcon(QStyle::SP_ArrowDown));
  m_ui->AddDefaultPageBitBtn->setIcon(style()->standardIcon(QStyle::SP_ArrowLeft));
  m_ui->RemoveDefaultPageBitBtn->setIcon(style()->standardIcon(QStyle::SP_TrashIcon));
  // Makes this page the edit's event filter, so eventFilter sees the edit's key presses before the
  // edit does.
  m_ui->DefaultPagesEdit->installEventFilter(this);
  connect(m_ui->AddDefaultPageBitBtn, &QToolButton::clicked, this, &HttpDefaultPagesPage::addPage);
  connect(m_ui->RemoveDefaultPageBitBtn, &QToolButton::clicked, this, &HttpDefaultPagesPage::removePage);
  connect(m_ui->UpBitBtn, &QToolButton::clicked, this, &HttpDefaultPagesPage::moveUp);
  connect(m_ui->DownBitBtn, &QToolButton::clicked, this, &HttpDefaultPagesPage::moveDown);
  connect(m_ui->SetDefaultPagesBitBtn, &QPushButton::clicked, this, &HttpDefaultPagesPage::saveSettings);
}

HttpDefaultPagesPage::~HttpDefaultPagesPage() = default;

// Enter in the name edit adds the name (and goes no further).
bool HttpDefaultPagesPage::eventFilter(QObject* watched, QEvent* event) {
  if (watched == m_ui->DefaultPagesEdit && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      addPage();
      return true;
    }
  }
  return ServerPage::eventFilter(watched, event);
}

QStringList HttpDefaultPagesPage::pages() const {
  QStringList out;
  // The rows are read top to bottom, so the list's on-screen order is the priority order that gets
  // sent.
  for (int i = 0; i < m_ui->ListBoxDefaultPages->count(); ++i) out << m_ui->ListBoxDefaultPages->item(i)->text();
  return out;
}

void HttpDefaultPagesPage::initialize() {
  // When mayLoadScoped refuses, nothing is asked and the list keeps the rows it had.
  if (!mayLoadScoped()) return;
  const BVData req = newRequest(MessageType::GET_HTTP_DEFAULT_PAGES);
  BVData resp(req.typeName(), false);
  // A failed request returns before clear(), so a refused reload never empties the list.
  if (!send(req, resp)) return;
  m_ui->ListBoxDefaultPages->clear();
  m_ui->ListBoxDefaultPages->addItems(FromWireList(resp.getList(Field::defaultPages)));
}

void HttpDefaultPagesPage::addPage() {
  const QString name = m_ui->DefaultPagesEdit->text();
  if (!isPlainFileName(name)) {
    ShowGuiErrorBox(QStringLiteral("File names cannot contain some of the characters you have entered."));
    return;
  }
  // No duplicate check is made, and the edit keeps its text after the add.
  m_ui->ListBoxDefaultPages->addItem(name);
}

void HttpDefaultPagesPage::removePage() {
  // Only an item that is both current and selected is deleted; a current row whose highlight was
  // cleared stays.
  if (QListWidgetItem* item = m_ui->ListBoxDefaultPages->currentItem(); item && item->isSelected()) delete item;
}

void HttpDefaultPagesPage::moveUp() { move(-1); }

void HttpDefaultPagesPage::moveDown() { move(1); }

// The selected name changes places with its neighbour and stays selected.
void HttpDefaultPagesPage::move(int step) {
  QListWidget* list = m_ui->ListBoxDefaultPages;
  const int row = list->currentRow();
  // A negative row means there is no current item, so currentItem() is only dereferenced once a
  // row exists.
  if (row < 0 || !list->currentItem()->isSelected()) return;
  const int to = row + step;
  // For example, the top row with step -1 gives to = -1, and nothing moves.
  if (to < 0 || to >= list->count()) return;
  // After takeItem the list is one shorter, so inserting at to still lands next to the old
  // neighbour. For example, in 4 rows, row 2 with step +1 is taken and reinserted at 3, which is
  // the end.
  QListWidgetItem* item = list->takeItem(row);
  list->insertItem(to, item);
  list->setCurrentRow(to);
}

bool HttpDefaultPagesPage::saveSettings() {
  if (!mayHandle()) return false;
  BVData req = newRequest(MessageType::SET_HTTP_DEFAULT_PAGES);
  // The whole list replaces the domain's list; an empty list is sent as an empty list.
  req.setList(Field::defaultPages, WireList(pages()));
  return sendChange(req, tr("The default pages were not changed."));
}

}  // namespace bv::gui
