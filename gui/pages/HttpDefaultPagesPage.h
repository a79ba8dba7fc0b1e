// HttpDefaultPagesPage: the Default Pages page of a web server tab: the ordered list of
// document names the selected domain looks for when a client asks for a folder (the
// first one found is sent, highest priority on top). Loaded when shown; the list is
// edited on the page (add, remove, move up and down) and sent with "Set" only.
//
// Checked on the page: a name is a plain file name (not empty; none of ? " < > : | \ /
// and no control characters). A name already listed may be added again.
//
// Owner: the frame's page control, main thread.
#pragma once

#include <memory>

#include "gui/pages/ServerPage.h"

namespace Ui {
class HttpDefaultPagesPage;
}

namespace bv::gui {

class HttpDefaultPagesPage : public ServerPage {
  Q_OBJECT

 public:
  explicit HttpDefaultPagesPage(ServerPageHost& host, QWidget* parent = nullptr);
  ~HttpDefaultPagesPage() override;

  void initialize() override;
  bool saveSettings() override;

  void addPage();
  void removePage();
  void moveUp();
  void moveDown();
  QStringList pages() const;

  Ui::HttpDefaultPagesPage& ui() const { return *m_ui; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void move(int step);

  std::unique_ptr<Ui::HttpDefaultPagesPage> m_ui;
};

}  // namespace bv::gui
