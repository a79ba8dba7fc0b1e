// CompressionPage: the Compression page: the table of file extensions and the
// compression level the server uses for each (FTP: MODE Z; web: gzip answers of the
// selected domain, up to a largest file size in MB). Loaded when shown; "Apply & Save"
// sends the table as two parallel lists (extensions, levels), and the web size. Keys are editable, Down on the
// last row adds one, Ctrl+Delete removes the current one; a row left wholly empty is not
// sent. A level that is no number is sent as 0.
//
// Checked on the page: an extension holds no control character and no '*' (it would end
// the extension list in the stored table).
//
// Owner: the frame's page control, main thread.
#pragma once

#include <memory>

#include "gui/pages/ServerMessages.h"
#include "gui/pages/ServerPage.h"

namespace Ui {
class CompressionPage;
}

namespace bv::gui {

class CompressionPage : public ServerPage {
  Q_OBJECT

 public:
  explicit CompressionPage(ServerPageHost& host, QWidget* parent = nullptr);
  ~CompressionPage() override;

  void initialize() override;
  bool saveSettings() override;

  Ui::CompressionPage& ui() const { return *m_ui; }

 private:
  std::unique_ptr<Ui::CompressionPage> m_ui;
  const CompressionMessages m_messages;
};

}  // namespace bv::gui
