// ValueListEditor: a two-column key/value grid (the limits, speed limits and MODE Z
// tables). A row may take only digits up to a length, or be a read-only pick list.
//
//   ValueListEditor grid;                      // usually from a .ui (promoted widget)
//   grid.setTitles("Group/User Permissions", "Value");
//   int r = grid.addRow("Maximum IP connections", "0");
//   grid.setDigits(r, 5);
//   grid.setPickList(ratioRow, {"0", "1/4", ...});
//   connect(&grid, &ValueListEditor::valueEdited, ...);   // the user committed a cell
//
// valueEdited is emitted once per committed cell edit by the user, never for values set
// by code (setValue, addRow, clearRows). With editable keys (the MODE Z table) keys can
// be edited, Down on the last row appends an empty row, and Ctrl+Delete removes the
// current row; rowEntries() leaves out rows whose key and value are both empty.
//
// Owner: its parent widget, main thread.
#pragma once

#include <QStringList>
#include <QTableWidget>
#include <utility>
#include <vector>

namespace bv::gui {

class ValueListEditor : public QTableWidget {
  Q_OBJECT

 public:
  explicit ValueListEditor(QWidget* parent = nullptr);

  void setTitles(const QString& key, const QString& value);
  void setKeysEditable(bool editable);
  // Characters no cell (key or value) takes; typed or pasted, they are dropped.
  void setRefusedCharacters(const QString& characters) { m_refused = characters; }
  const QString& refusedCharacters() const { return m_refused; }
  int addRow(const QString& key, const QString& value);
  void clearRows();
  void setDigits(int row, int maxDigits);
  void setPickList(int row, const QStringList& choices);
  QString key(int row) const;
  QString value(int row) const;
  void setValue(int row, const QString& value);
  std::vector<std::pair<QString, QString>> rowEntries() const;
  // A grid of fixed rows takes no more height than its rows need.
  void fitHeightToRows();

  // The row's rule, for the cell editor.
  int digitsOf(int row) const;
  QStringList pickListOf(int row) const;

 signals:
  void valueEdited(int row);

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void itemEdited(QTableWidgetItem* item);

  bool m_keysEditable = false;
  QString m_refused;
  int m_silent = 0;  // values set by code
};

}  // namespace bv::gui
