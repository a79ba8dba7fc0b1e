// TCacheFrame: the Cache page. The engine's two cache switches, eviction mode and
// capacity; the hit rate and size; the cached files with their sizes and hit counts.
//
// Rules of the room:
// - cacheLoading is up while the controls are filled from the engine: switches, mode
//   and capacity then send nothing. A change by the user sends all four at once.
// - A failed exchange only ends the action (the client has shown why); this page never
//   takes the main window's failure path.
// - The list keeps its sort (column and direction) across reloads. A click on any
//   header flips the previous direction and sorts by the clicked column: names without
//   regard to case, sizes by unit (GB above MB above the rest) then number, hits as
//   numbers; ties by name in the same direction.
//
// Owner: the main window's page control (PageFactory); main thread. The main window
// calls initialize() when the page comes to the front and refreshActivePage() every 6 s
// while it is there.
#pragma once

#include <QString>
#include <memory>

#include "gui/shell/AdminPage.h"

namespace Ui {
class TCacheFrame;
}

namespace bv::gui {

class TBVGUIMainForm;

class TCacheFrame : public AdminPage {
  Q_OBJECT

 public:
  enum class SortColumn { Name = 0, Size = 1, Hits = 2 };

  explicit TCacheFrame(TBVGUIMainForm& main);
  ~TCacheFrame() override;
  Ui::TCacheFrame& ui() { return *m_ui; }

  void initialize() override;
  void refreshActivePage() override;

  void RefreshBitBtnClick();
  void ClearBitBtnClick();
  void ListViewCacheColumnClick(int column);
  bool cacheLoading() const { return m_cacheLoading; }
  SortColumn sortColumn() const { return m_sortColumn; }
  bool sortDescending() const { return m_descending; }

  // The comparison of two rows in ascending order: <0, 0 or >0.
  static int compareRows(SortColumn column, const QString& nameA, const QString& sizeA, const QString& hitsA,
                         const QString& nameB, const QString& sizeB, const QString& hitsB);

 private:
  void SendCacheOptions();
  void sortRows();

  std::unique_ptr<Ui::TCacheFrame> m_ui;
  TBVGUIMainForm& m_main;
  bool m_cacheLoading = false;
  SortColumn m_sortColumn = SortColumn::Name;
  bool m_descending = false;
};

}  // namespace bv::gui
