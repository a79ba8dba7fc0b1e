// Pictures: the program's own pictures, stored as JPEG files in the resources and decoded
// with libjpeg (DecodeJpeg), never through Qt's image plugins.
//
//   QIcon icon = Pictures::icon(Picture::ServerFtp);
//   QImage img = DecodeJpeg(bytes);        // null image for bytes that are no JPEG
//
// Threads: main thread (the cache is not locked). Decoded pictures live until the end.
#pragma once

#include <QIcon>
#include <QImage>
#include <QPixmap>

namespace bv::gui {

enum class Picture {
  TrayIdle,      // tray icon, no server has clients
  TrayActive,    // tray icon, some server has clients
  Page,          // fixed pages in the main tree
  PageSelected,
  ServerFtp,
  ServerWeb,
  Folder,        // folder dialog
  FolderOpen,
  File,
  Banner,        // top of the login window
};

QImage DecodeJpeg(const QByteArray& bytes);

class Pictures {
 public:
  static QPixmap pixmap(Picture p);
  static QIcon icon(Picture p);
  // Normal image plus a second image for the selected state.
  static QIcon icon(Picture normal, Picture selected);
};

}  // namespace bv::gui
