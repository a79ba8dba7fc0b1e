/*
 * Runs the Cache page. Each action is one synchronous exchange through TheAdminClient:
 * initialize() reads the options and then reloads the list, the switches, mode box and capacity
 * button send SET_CACHE_OPTIONS, and Refresh and Clear rebuild or empty the list. After each
 * exchange a QPointer is checked, so a frame destroyed meanwhile is not touched. m_sortColumn and
 * m_descending survive reloads because RefreshBitBtnClick always ends in sortRows(), which orders
 * rows through the static compareRows().
 */
#include "gui/pages/TCacheFrame.h"

#include <QHeaderView>
#include <QPointer>
#include <QRegularExpressionValidator>
#include <algorithm>
#include <cmath>

#include "gui/shell/AdminClient.h"
#include "gui/shell/MessageText.h"
#include "gui/shell/TBVGUIMainForm.h"
#include "protocol/BVData.h"
#include "protocol/CommaText.h"
#include "ui_TCacheFrame.h"

namespace bv::gui {

using protocol::BVData;
using protocol::Field;
using protocol::MessageType;

namespace {

// Fixed pixel width of the Size and Hits columns; the Name column stretches over what is left.
constexpr int kNumberColumnWidth = 80;


// GB above MB above everything else (KB, and TB as the engine never reaches it).
int sizeClass(const QString& size) {
  // For example "1.5 GB" gives 2, "900 MB" gives 1 and "12 KB" gives 0, so "900 MB" sorts below
  // "1.5 GB" whatever the numbers say.
  if (size.contains(QLatin1String("GB"))) return 2;
  if (size.contains(QLatin1String("MB"))) return 1;
  return 0;
}

// The number of a size text: the text less its two-letter unit, read as a decimal and
// truncated. A ',' is a thousands separator where a '.' follows it ("1,023.50"), else a
// decimal comma; what still does not read counts as 0.
uint64_t sizeNumber(const QString& size) {
  // Drops the last two characters, the unit; a text shorter than two gives an empty number and so
  // 0.
  QString number = size.left(std::max<qsizetype>(size.size() - 2, 0)).trimmed();
  const qsizetype dot = number.lastIndexOf(QLatin1Char('.'));
  // Example: "1,023.50 MB" becomes "1,023.50", the comma lies before the dot and is removed,
  // giving 1023. "12,5 KB" has no dot, so the comma turns into a point, giving 12.5 and then 12.
  for (qsizetype i = number.size() - 1; i >= 0; --i)
    if (number[i] == QLatin1Char(',')) {
      if (dot > i)
        number.remove(i, 1);
      else
        number[i] = QLatin1Char('.');
    }
  bool ok = false;
  const double value = number.toDouble(&ok);
  // Zero, negative, non-finite or unreadable values all come out as 0.
  return ok && value > 0 && std::isfinite(value) ? static_cast<uint64_t>(std::trunc(value)) : 0;
}

// Hit counts that do not read as whole numbers count as 0.
int64_t hitNumber(const QString& hits) {
  bool ok = false;
  const qlonglong n = hits.trimmed().toLongLong(&ok);
  return ok ? n : 0;
}

// Returns -1, 0 or 1 using only operator<, so it fits the unsigned size numbers and the signed hit
// counts alike.
template <class T>
int threeWay(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

}  // namespace

TCacheFrame::TCacheFrame(TBVGUIMainForm& main) : m_ui(std::make_unique<Ui::TCacheFrame>()), m_main(main) {
  m_ui->setupUi(this);
  // Starts the mode box on its second entry until initialize() loads the engine's mode.
  m_ui->CacheModeComboBox->setCurrentIndex(1);
  // Up to four digits, so the capacity field holds 0 to 9999 or nothing.
  m_ui->CacheCapacityEdit->setValidator(
      new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,4}")), this));
  QHeaderView* header = m_ui->ListViewCache->header();
  header->setStretchLastSection(false);
  header->setSectionResizeMode(0, QHeaderView::Stretch);  // the list's width less the two number columns
  for (int c : {1, 2}) {
    header->setSectionResizeMode(c, QHeaderView::Fixed);
    header->resizeSection(c, kNumberColumnWidth);
    m_ui->ListViewCache->headerItem()->setTextAlignment(c, Qt::AlignRight | Qt::AlignVCenter);
  }
  header->setSectionsClickable(true);
  // Every header click goes to ListViewCacheColumnClick, which both picks the column and flips the
  // direction.
  connect(header, &QHeaderView::sectionClicked, this, &TCacheFrame::ListViewCacheColumnClick);
  // All four option controls share one sender, so any change sends the full set.
  connect(m_ui->EnableFileCacheCheckBox, &QCheckBox::clicked, this, &TCacheFrame::SendCacheOptions);
  connect(m_ui->EnableDirectoryCacheCheckBox, &QCheckBox::clicked, this, &TCacheFrame::SendCacheOptions);
  connect(m_ui->CacheModeComboBox, &QComboBox::activated, this, &TCacheFrame::SendCacheOptions);
  connect(m_ui->SetCacheSizeBitBtn, &QPushButton::clicked, this, &TCacheFrame::SendCacheOptions);
  connect(m_ui->RefreshBitBtn, &QPushButton::clicked, this, &TCacheFrame::RefreshBitBtnClick);
  connect(m_ui->ClearBitBtn, &QPushButton::clicked, this, &TCacheFrame::ClearBitBtnClick);
}

TCacheFrame::~TCacheFrame() = default;

void TCacheFrame::initialize() {
  QPointer<TCacheFrame> self(this);
  BVData req(MessageType::GET_CACHE_OPTIONS, true), resp(MessageType::GET_CACHE_OPTIONS, false);
  const bool ok = TheAdminClient().Execute(req, resp);
  // Stops when the frame was destroyed during the exchange or the exchange failed; the controls
  // then keep what they had.
  if (!self || !ok) return;
  // With the flag raised, filling the controls cannot lead SendCacheOptions to send them back.
  m_cacheLoading = true;
  m_ui->EnableDirectoryCacheCheckBox->setChecked(resp.getBool(Field::directoryCacheEnabled));
  m_ui->EnableFileCacheCheckBox->setChecked(resp.getBool(Field::fileCacheEnabled));
  const int64_t mode = resp.getNumber(Field::cacheMode).value_or(0);
  // A mode outside the box's entries falls back to entry 0.
  m_ui->CacheModeComboBox->setCurrentIndex(mode >= 0 && mode < m_ui->CacheModeComboBox->count() ? static_cast<int>(mode) : 0);
  m_ui->CacheCapacityEdit->setText(QString::number(resp.getNumber(Field::cacheSize).value_or(0)));
  m_cacheLoading = false;
  RefreshBitBtnClick();
}

void TCacheFrame::refreshActivePage() {
  // The timer refresh reloads the list only while auto-refresh is ticked.
  if (m_ui->AutoRefreshCheckBox->isChecked()) RefreshBitBtnClick();
}

void TCacheFrame::SendCacheOptions() {
  if (m_cacheLoading) return;
  BVData req(MessageType::SET_CACHE_OPTIONS, true), resp(MessageType::SET_CACHE_OPTIONS, false);
  req.setBool(Field::directoryCacheEnabled, m_ui->EnableDirectoryCacheCheckBox->isChecked());
  req.setBool(Field::fileCacheEnabled, m_ui->EnableFileCacheCheckBox->isChecked());
  // The mode goes as the box's index, the same scale initialize() reads back.
  req.set(Field::cacheMode, std::to_string(m_ui->CacheModeComboBox->currentIndex()));
  // The capacity goes as typed, so an empty field sends an empty value.
  req.set(Field::cacheSize, m_ui->CacheCapacityEdit->text().toStdString());
  TheAdminClient().Execute(req, resp);
}

void TCacheFrame::RefreshBitBtnClick() {
  // An administrator who is not super gets no list.
  if (!m_main.isSuper()) return;
  QPointer<TCacheFrame> self(this);
  m_cacheLoading = true;
  BVData req(MessageType::GET_CACHE_DATA, true), resp(MessageType::GET_CACHE_DATA, false);
  const bool ok = TheAdminClient().Execute(req, resp);
  if (!self) return;
  // The flag is lowered before ok is checked, so a failed exchange does not leave the option
  // controls silenced.
  m_cacheLoading = false;
  if (!ok) return;
  QTreeWidget* list = m_ui->ListViewCache;
  // Screen updates stay off while rows are replaced and re-sorted, so no half-built list is drawn.
  list->setUpdatesEnabled(false);
  list->clear();
  QList<QTreeWidgetItem*> rows;
  for (const std::string& row : resp.getList(Field::cacheData)) {
    const auto cells = protocol::CommaText::split(row);
    auto* item = new QTreeWidgetItem;
    // Each row is a comma text of name, size and hits; missing cells stay empty.
    for (int c = 0; c < 3; ++c) item->setText(c, c < static_cast<int>(cells.size()) ? QString::fromStdString(cells[c]) : QString());
    item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    item->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
    rows << item;
  }
  list->addTopLevelItems(rows);
  m_ui->CacheHitRatePanel->setText(FieldText(resp, Field::totalCacheHitRate));
  m_ui->CacheSizePanel->setText(FieldText(resp, Field::totalCacheSize));
  // Puts the new rows back into the column and direction the user chose last.
  sortRows();
  list->setUpdatesEnabled(true);
}

void TCacheFrame::ClearBitBtnClick() {
  QPointer<TCacheFrame> self(this);
  BVData req(MessageType::CLEAR_CACHE, true), resp(MessageType::CLEAR_CACHE, false);
  const bool ok = TheAdminClient().Execute(req, resp);
  // Only the list is emptied; the hit rate and size panels keep their values until the next
  // refresh.
  if (self && ok) m_ui->ListViewCache->clear();
}

void TCacheFrame::ListViewCacheColumnClick(int column) {
  // The direction flips even when the column is new: from Name ascending, a click on Size sorts by
  // size descending.
  m_descending = !m_descending;
  // Out-of-range section numbers fold to 0 or 2.
  m_sortColumn = static_cast<SortColumn>(std::clamp(column, 0, 2));
  sortRows();
}

int TCacheFrame::compareRows(SortColumn column, const QString& nameA, const QString& sizeA, const QString& hitsA,
                             const QString& nameB, const QString& sizeB, const QString& hitsB) {
  int c = 0;
  // Unit class comes first, then the number within it: "2 GB" is above "900 MB", and "700 MB" is
  // above "90 MB".
  if (column == SortColumn::Size) {
    c = threeWay(sizeClass(sizeA), sizeClass(sizeB));
    if (c == 0) c = threeWay(sizeNumber(sizeA), sizeNumber(sizeB));
  } else if (column == SortColumn::Hits) {
    c = threeWay(hitNumber(hitsA), hitNumber(hitsB));
  }
  // Ties, and the Name column, compare case-folded names with the locale's collation.
  if (c == 0) c = QString::localeAwareCompare(nameA.toCaseFolded(), nameB.toCaseFolded());
  return c;
}

void TCacheFrame::sortRows() {
  QTreeWidget* list = m_ui->ListViewCache;
  QList<QTreeWidgetItem*> rows;
  while (list->topLevelItemCount() > 0) rows << list->takeTopLevelItem(0);
  // The rows are taken out, ordered with a stable sort and added back in the new order.
  std::stable_sort(rows.begin(), rows.end(), [this](const QTreeWidgetItem* a, const QTreeWidgetItem* b) {
    const int c = compareRows(m_sortColumn, a->text(0), a->text(1), a->text(2), b->text(0), b->text(1), b->text(2));
    // Descending inverts the whole comparison, so ties by name are reversed too.
    return m_descending ? c > 0 : c < 0;
  });
  list->addTopLevelItems(rows);
}

}  // namespace bv::gui
