/*
 * Reads the main window's placement from the GUI INI file at construction and writes it back at
 * destruction; when the file cannot be opened, the members keep their defaults and nothing is
 * written.
 */
#include "gui/shell/GUIOptions.h"

#include "engine/shell/StoreJournal.h"
#include "gui/shell/WindowHelpers.h"

namespace bv::gui {
namespace {
constexpr const char* kSection = "MainWindow";
}

GUIOptions::GUIOptions() {
  shell::IniFile* ini = OpenGuiIni();
  if (!ini) return;
  Top = ini->ReadInteger(kSection, "Top", 0);
  Left = ini->ReadInteger(kSection, "Left", 0);
  Height = ini->ReadInteger(kSection, "Height", kDefaultHeight);
  Width = ini->ReadInteger(kSection, "Width", kDefaultWidth);
  // A missing key reads as 1, so a new file counts as a first run.
  FirstRun = ini->ReadInteger(kSection, "FirstRun", 1) != 0;
  CloseServerIni(ini);
}

GUIOptions::~GUIOptions() {
  shell::IniFile* ini = OpenGuiIni();
  if (!ini) return;
  ini->WriteInteger(kSection, "Top", Top);
  ini->WriteInteger(kSection, "Left", Left);
  ini->WriteInteger(kSection, "Height", Height);
  ini->WriteInteger(kSection, "Width", Width);
  ini->WriteInteger(kSection, "FirstRun", FirstRun ? 1 : 0);
  ini->UpdateFile(shell::kNoTakeBack);
  CloseServerIni(ini);
}

}  // namespace bv::gui
