// HttpFolderListingPage: the Folder Listing page of a web server tab: the look of the
// page the selected domain generates for a folder without a default page: the text
// above and below the listing, the page title, eight colours, the font face and size.
// Loaded when shown (and when another domain is chosen while it is shown); "Apply" sends
// all thirteen values; the next listing has the new look, without a restart.
//
// A colour is six hexadecimal digits RRGGBB without '#'; "..." opens the colour dialog
// at the edit's colour (black when the text is none) and writes the chosen one back in
// upper case. Header and footer are HTML: their lines travel as one line joined by
// blanks (which the page shows alike), since the stored settings hold no line breaks.
// Checked on the page: no value holds a control character (a tab) or is longer than
// the engine stores.
//
// Owner: the frame's page control, main thread.
#pragma once

#include <QString>
#include <memory>
#include <vector>

#include "gui/pages/ServerPage.h"

class QLineEdit;

namespace Ui {
class HttpFolderListingPage;
}

namespace bv::gui {

// The colour dialog's answer for a colour edit: its text read as RRGGBB is where the
// dialog starts (black when it is no colour); the chosen colour as RRGGBB in upper
// case, or the text unchanged when the dialog was cancelled.
QString PickColor(const QString& text);

class HttpFolderListingPage : public ServerPage {
  Q_OBJECT

 public:
  explicit HttpFolderListingPage(ServerPageHost& host, QWidget* parent = nullptr);
  ~HttpFolderListingPage() override;

  void initialize() override;
  bool saveSettings() override;

  // The edit of a single-line field (title, colours, font face and size).
  QLineEdit* edit(protocol::Field field) const;
  Ui::HttpFolderListingPage& ui() const { return *m_ui; }

 private:
  std::unique_ptr<Ui::HttpFolderListingPage> m_ui;
  std::vector<std::pair<protocol::Field, QLineEdit*>> m_edits;
};

}  // namespace bv::gui
