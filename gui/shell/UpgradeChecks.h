// UpgradeChecks: the main window's two auto-upgraders.
//
// - The engine's (AutoUpgraderEngine): its version is the engine version of the last
//   full load; it is checked after every full load while "New Version Check on Connect"
//   is on, and on "Check for Newer Version Now!". It compares version numbers, asks, and
//   opens the announced page in the browser: this program installs nothing for the
//   engine, so an information file that names another method is not acted on.
//   Messages about unreachable hosts, missing information files and up-to-date engines
//   appear only for a check the user asked for; only a fetched information file can say
//   that the engine is up to date.
// - The program's own (AutoUpgraderGUI): an external setup program; its automatic check
//   is off and nothing starts it.
// Both fetch their information file from the maker's web site (kEngineInfoURL,
// kGuiInfoURL); nothing else is contacted until the user answers the question.
//
// Owner: a child of the main window (of(mainWindow) makes it on first use); main thread.
#pragma once

#include <QObject>
#include <string>

#include "gui/shell/UpgraderDialogs.h"
#include "upgrade/ZozAutoUpgrader.h"

namespace bv::gui {

class UpgradeChecks : public QObject {
  Q_OBJECT

 public:
  static constexpr const char* kEngineInfoURL = "https://www.quillmark.example/brisvel/update/engine.txt";
  static constexpr const char* kGuiInfoURL = "https://www.quillmark.example/brisvel/update/gui.txt";

  explicit UpgradeChecks(QObject* mainWindow);
  ~UpgradeChecks() override;
  static UpgradeChecks& of(QObject* mainWindow);

  // Starts the engine check (answers come later, through boxes and the browser).
  void checkEngine(const std::string& engineVersion, bool manual);

  zoz::ZozAutoUpgrader& engineUpgrader() { return m_engine; }
  zoz::ZozAutoUpgrader& guiUpgrader() { return m_gui; }
  UpgraderDialogs& dialogs() { return m_dialogs; }

 private:
  void hostUnreachable(const std::string& url);

  UpgraderDialogs m_dialogs;  // first: the upgraders point at it
  zoz::ZozAutoUpgrader m_engine;
  zoz::ZozAutoUpgrader m_gui;
  bool m_manual = false;
};

}  // namespace bv::gui
