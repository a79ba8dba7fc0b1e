/*
 * A two-column key/value grid whose value cells can be limited to a number of digits or to a pick
 * list, each rule stored on the value item under its own role and read by CellDelegate when an
 * editor opens. Code that fills the grid raises m_silent, so the itemChanged handler (itemEdited)
 * emits valueEdited only for user edits of the value column. The delegate also leaves unchanged
 * text unwritten, so reopening and closing a cell emits nothing.
 */
#include "gui/pages/ValueListEditor.h"

#include <QComboBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QRegularExpressionValidator>
#include <QStyledItemDelegate>

#include "gui/pages/InputRules.h"

namespace bv::gui {

namespace {

// Both roles live on the column-1 item only, so key cells never get a digits limit or a pick list.
constexpr int kDigitsRole = Qt::UserRole + 1;
constexpr int kPickListRole = Qt::UserRole + 2;

// Cell editors by the row's rule; a value equal to the old one is not written back, so
// only real changes reach itemChanged.
class CellDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const QStringList choices = index.data(kPickListRole).toStringList();
    if (!choices.isEmpty()) {
      auto* combo = new QComboBox(parent);
      combo->addItems(choices);
      // A choice is committed at once, as a pick list does.
      connect(combo, &QComboBox::activated, this, [this, combo] {
        // The slot runs in a const method's lambda, but emitting the delegate's signals needs a
        // non-const object.
        auto* self = const_cast<CellDelegate*>(this);
        emit self->commitData(combo);
        emit self->closeEditor(combo);
      });
      return combo;
    }
    QWidget* w = QStyledItemDelegate::createEditor(parent, option, index);
    if (auto* edit = qobject_cast<QLineEdit*>(w)) {
      if (const int digits = index.data(kDigitsRole).toInt(); digits > 0) {
        // The digits rule takes precedence, so a digits row ignores the grid's refused characters.
        AcceptDigits(edit, digits);
      } else if (const auto* grid = qobject_cast<const ValueListEditor*>(this->parent());
                 grid && !grid->refusedCharacters().isEmpty()) {
        // The escaping keeps characters like ']' or '\' literal inside the negated class; for
        // example, a refused "]" becomes the pattern "[^\]]*".
        const QString refused = QRegularExpression::escape(grid->refusedCharacters());
        edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[^%1]*").arg(refused)), edit));
      }
    }
    return w;
  }

  void setEditorData(QWidget* editor, const QModelIndex& index) const override {
    if (auto* combo = qobject_cast<QComboBox*>(editor)) {
      // findText gives -1 for a value not in the list, so the combo falls back to the first
      // choice.
      combo->setCurrentIndex(std::max(0, combo->findText(index.data().toString())));
      return;
    }
    QStyledItemDelegate::setEditorData(editor, index);
  }

  void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override {
    QString text;
    if (auto* combo = qobject_cast<QComboBox*>(editor))
      text = combo->currentText();
    else if (auto* edit = qobject_cast<QLineEdit*>(editor))
      text = edit->text();
    else
      return QStyledItemDelegate::setModelData(editor, model, index);
    // An equal value is skipped, so closing an editor without a change does not raise itemChanged.
    if (text != index.data().toString()) model->setData(index, text);
  }
};

}  // namespace

ValueListEditor::ValueListEditor(QWidget* parent) : QTableWidget(0, 2, parent) {
  // The grid is the delegate's parent, which is how createEditor finds refusedCharacters().
  setItemDelegate(new CellDelegate(this));
  setSelectionBehavior(QAbstractItemView::SelectItems);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                  QAbstractItemView::AnyKeyPressed | QAbstractItemView::SelectedClicked);
  verticalHeader()->hide();
  verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 10);
  horizontalHeader()->setStretchLastSection(true);
  horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
  setTitles(tr("Key"), tr("Value"));
  connect(this, &QTableWidget::itemChanged, this, &ValueListEditor::itemEdited);
}

void ValueListEditor::setTitles(const QString& key, const QString& value) {
  setHorizontalHeaderLabels({key, value});
}

void ValueListEditor::setKeysEditable(bool editable) { m_keysEditable = editable; }

int ValueListEditor::addRow(const QString& key, const QString& value) {
  // The counter rather than a flag lets silent calls nest without one ending another's silence
  // early.
  ++m_silent;
  const int row = rowCount();
  insertRow(row);
  auto* k = new QTableWidgetItem(key);
  if (!m_keysEditable) k->setFlags(k->flags() & ~Qt::ItemIsEditable);
  setItem(row, 0, k);
  setItem(row, 1, new QTableWidgetItem(value));
  --m_silent;
  return row;
}

void ValueListEditor::clearRows() {
  ++m_silent;
  setRowCount(0);
  --m_silent;
}

void ValueListEditor::setDigits(int row, int maxDigits) {
  if (QTableWidgetItem* v = item(row, 1)) {
    ++m_silent;
    v->setData(kDigitsRole, maxDigits);
    --m_silent;
  }
}

void ValueListEditor::setPickList(int row, const QStringList& choices) {
  if (QTableWidgetItem* v = item(row, 1)) {
    ++m_silent;
    v->setData(kPickListRole, choices);
    --m_silent;
  }
}

QString ValueListEditor::key(int row) const {
  const QTableWidgetItem* k = item(row, 0);
  return k ? k->text() : QString();
}

QString ValueListEditor::value(int row) const {
  const QTableWidgetItem* v = item(row, 1);
  return v ? v->text() : QString();
}

void ValueListEditor::setValue(int row, const QString& value) {
  if (QTableWidgetItem* v = item(row, 1)) {
    ++m_silent;
    v->setText(value);
    --m_silent;
  }
}

std::vector<std::pair<QString, QString>> ValueListEditor::rowEntries() const {
  std::vector<std::pair<QString, QString>> out;
  for (int r = 0; r < rowCount(); ++r) {
    // A row left blank by Down or by clearing both cells is left out.
    if (key(r).isEmpty() && value(r).isEmpty()) continue;
    out.emplace_back(key(r), value(r));
  }
  return out;
}

void ValueListEditor::fitHeightToRows() {
  // For example, with a 25-pixel header, 3 rows of 26 pixels and a 1-pixel frame, the height is 25
  // + 78 + 2 + 2 = 107.
  const int height = horizontalHeader()->sizeHint().height() + rowCount() * verticalHeader()->defaultSectionSize() +
                     2 * frameWidth() + 2;
  setMinimumHeight(height);
  setMaximumHeight(height);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

int ValueListEditor::digitsOf(int row) const {
  const QTableWidgetItem* v = item(row, 1);
  return v ? v->data(kDigitsRole).toInt() : 0;
}

QStringList ValueListEditor::pickListOf(int row) const {
  const QTableWidgetItem* v = item(row, 1);
  return v ? v->data(kPickListRole).toStringList() : QStringList();
}

void ValueListEditor::keyPressEvent(QKeyEvent* event) {
  if (m_keysEditable && state() != QAbstractItemView::EditingState) {
    // On an empty grid currentRow() is -1, which equals rowCount() - 1, so Down adds the first
    // row.
    if (event->key() == Qt::Key_Down && currentRow() == rowCount() - 1) {
      setCurrentCell(addRow(QString(), QString()), currentColumn() < 0 ? 0 : currentColumn());
      return;
    }
    if (event->key() == Qt::Key_Delete && (event->modifiers() & Qt::ControlModifier) && currentRow() >= 0) {
      // Removing a row by key is silent, so it emits no valueEdited.
      ++m_silent;
      removeRow(currentRow());
      --m_silent;
      return;
    }
  }
  QTableWidget::keyPressEvent(event);
}

void ValueListEditor::itemEdited(QTableWidgetItem* changed) {
  // Key edits (column 0) and changes made while m_silent is above zero are dropped here.
  if (m_silent > 0 || !changed || changed->column() != 1) return;
  emit valueEdited(changed->row());
}

}  // namespace bv::gui
