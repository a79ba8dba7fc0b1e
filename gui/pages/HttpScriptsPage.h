// HttpScriptsPage: the CGI page or the ISAPI page of a web server tab (one class, two
// kinds): which interpreter or library runs files of which extensions, which folders
// hold programs of which extensions, and the time limit in seconds. The tables are the
// whole server's (the requests name the selected domain all the same), so choosing
// another domain does not reload the page.
//
// Loaded when shown; "Apply & Save" sends both tables, each as two parallel lists
// (extensions, files or folders), rows wholly empty left out, and the time limit. "..."
// puts a file (upper table) or folder (lower table) of the engine's machine into the
// selected row. "Help" offers to open the PHP project's site.
//
// Owner: the frame's page control, main thread.
#pragma once

#include <memory>

#include "gui/pages/ServerPage.h"

namespace Ui {
class HttpScriptsPage;
}

namespace bv::gui {

enum class ScriptKind { Cgi, Isapi };

class HttpScriptsPage : public ServerPage {
  Q_OBJECT

 public:
  HttpScriptsPage(ServerPageHost& host, ScriptKind kind, QWidget* parent = nullptr);
  ~HttpScriptsPage() override;

  void initialize() override;
  bool saveSettings() override;

  void browseInterpreter();
  void browseFolder();
  void askAboutInterpreter();

  ScriptKind kind() const { return m_kind; }
  Ui::HttpScriptsPage& ui() const { return *m_ui; }

 private:
  std::unique_ptr<Ui::HttpScriptsPage> m_ui;
  const ScriptKind m_kind;
};

}  // namespace bv::gui
