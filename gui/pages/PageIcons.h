// PageIcons: the small pictures of the server pages, drawn once with QPainter: the
// status lamps, the account tree's group and user marks and the Actions page's
// connection states.
//
//   label->setPixmap(PageIcons::statusLamp(true));       // 32x32 green lamp
//   item->setIcon(0, PageIcons::account(true));          // a group
//   row->setIcon(0, PageIcons::connectionState(ActionStateImage(code)));
//
// Threads: main thread (a QGuiApplication must exist). Pictures live until the end.
#pragma once

#include <QIcon>
#include <QPixmap>

namespace bv::gui {

class PageIcons {
 public:
  static QPixmap statusLamp(bool running);
  static QIcon account(bool group);
  // Image index 0..8 of the connection list (see ActionStateImage).
  static QIcon connectionState(int image);
  static constexpr int kConnectionStateImages = 9;
};

}  // namespace bv::gui
