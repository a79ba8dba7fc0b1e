// HttpErrorPagesPage: the Error Pages page of a web server tab: the files the selected
// domain sends instead of the server's own pages for the errors 404, 403, 401 and 500
// (and 501, whose row is hidden). "<default>" in an edit stands for the server's own
// page and travels as empty text. Loaded when shown; "..." picks a file of the engine's
// machine, "Default" puts "<default>" back; "Apply & Save" sends all five.
//
// Owner: the frame's page control, main thread.
#pragma once

#include <QLineEdit>
#include <array>
#include <memory>

#include "gui/pages/ServerPage.h"

class QGroupBox;

namespace Ui {
class HttpErrorPagesPage;
}

namespace bv::gui {

class HttpErrorPagesPage : public ServerPage {
  Q_OBJECT

 public:
  // The error codes in the page's order.
  enum Code { E404, E403, E401, E500, E501, CodeCount };

  explicit HttpErrorPagesPage(ServerPageHost& host, QWidget* parent = nullptr);
  ~HttpErrorPagesPage() override;

  void initialize() override;
  bool saveSettings() override;

  void browse(Code code);
  QLineEdit* edit(Code code) const { return m_edits[code]; }
  QGroupBox* group(Code code) const { return m_groups[code]; }

  Ui::HttpErrorPagesPage& ui() const { return *m_ui; }

 private:
  std::unique_ptr<Ui::HttpErrorPagesPage> m_ui;
  std::array<QLineEdit*, CodeCount> m_edits{};
  std::array<QGroupBox*, CodeCount> m_groups{};
};

}  // namespace bv::gui
