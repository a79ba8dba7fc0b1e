// GUIOptions: the main window's placement in "DERezazaRUZ.ini" [MainWindow]: Top, Left,
// Height and Width of the client area (Height and Width negative when the window was
// maximized) and FirstRun, which is written back as it was read.
//
//   { GUIOptions p; p.Top = ...; }     // read at construction, written at destruction
//
// Owner: whoever makes it (the main window, for a moment), main thread.
#pragma once

#include <cstdint>

namespace bv::gui {

class GUIOptions {
 public:
  // The first size: a web server's fourteen page tabs in one row and whole folder paths
  // with the left panel shown, within a 1280x800 screen (the main window fits it into
  // smaller ones).
  static constexpr int32_t kDefaultHeight = 720;
  static constexpr int32_t kDefaultWidth = 1240;

  GUIOptions();
  ~GUIOptions();
  GUIOptions(const GUIOptions&) = delete;
  GUIOptions& operator=(const GUIOptions&) = delete;

  int32_t Top = 0;
  int32_t Left = 0;
  int32_t Height = kDefaultHeight;
  int32_t Width = kDefaultWidth;
  bool FirstRun = true;
};

}  // namespace bv::gui
