// HttpMimeTypesPage: the MIME Types page of a web server tab: the selected domain's
// table of content types and the file extensions each stands for (blank-separated).
// Loaded when shown; rows are edited on the page (Down on the last row adds one,
// Ctrl+Delete removes one) and "Apply & Save" sends the table as two parallel lists
// (types, extension lists); rows wholly empty are left out. '*' is taken in no cell
// (the engine keeps each entry as extensions and type joined by '*').
//
// Owner: the frame's page control, main thread.
#pragma once

#include <memory>

#include "gui/pages/ServerPage.h"

namespace Ui {
class HttpMimeTypesPage;
}

namespace bv::gui {

class HttpMimeTypesPage : public ServerPage {
  Q_OBJECT

 public:
  explicit HttpMimeTypesPage(ServerPageHost& host, QWidget* parent = nullptr);
  ~HttpMimeTypesPage() override;

  void initialize() override;
  bool saveSettings() override;

  Ui::HttpMimeTypesPage& ui() const { return *m_ui; }

 private:
  std::unique_ptr<Ui::HttpMimeTypesPage> m_ui;
};

}  // namespace bv::gui
