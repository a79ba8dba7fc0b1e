/*
 * Loads the program's pictures from Qt resources, decodes the JPEG bytes with libjpeg into an
 * image and caches one pixmap per Picture value. A failed decode of any kind gives a null image,
 * which is cached like any other.
 */
#include "gui/shell/Pictures.h"

#include <QFile>
#include <QHash>
#include <csetjmp>
#include <cstdio>
#include <vector>

#include <jpeglib.h>

static void initPictureResources() { Q_INIT_RESOURCE(pictures); }

namespace bv::gui {
namespace {

// pub must stay the first member: libjpeg keeps a pointer to it, and onJpegError casts that
// pointer back to the whole struct.
struct ErrorManager {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
};

void onJpegError(j_common_ptr info) {
  auto* err = reinterpret_cast<ErrorManager*>(info->err);
  // Replaces libjpeg's default exit on fatal errors with a jump back into DecodeJpeg.
  std::longjmp(err->jump, 1);
}

void quietMessage(j_common_ptr) {}

// Largest picture side accepted; ours are small, anything bigger is a broken file.
constexpr JDIMENSION kMaxSide = 4096;

const char* resourceName(Picture p) {
  switch (p) {
    case Picture::TrayIdle: return ":/pictures/tray_idle.jpg";
    case Picture::TrayActive: return ":/pictures/tray_active.jpg";
    case Picture::Page: return ":/pictures/page.jpg";
    case Picture::PageSelected: return ":/pictures/page_selected.jpg";
    case Picture::ServerFtp: return ":/pictures/server_ftp.jpg";
    case Picture::ServerWeb: return ":/pictures/server_web.jpg";
    case Picture::Folder: return ":/pictures/folder.jpg";
    case Picture::FolderOpen: return ":/pictures/folder_open.jpg";
    case Picture::File: return ":/pictures/file.jpg";
    case Picture::Banner: return ":/pictures/banner.jpg";
  }
  // An unknown value gives an empty name, so the file fails to open and a null pixmap is cached.
  return "";
}

}  // namespace

// libjpeg reports errors by longjmp: nothing with a destructor lives between the
// setjmp and the calls that may jump, apart from `image`, which is assigned only after
// the last of them.
QImage DecodeJpeg(const QByteArray& bytes) {
  if (bytes.isEmpty()) return {};
  jpeg_decompress_struct info;
  ErrorManager err;
  info.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = onJpegError;
  err.pub.output_message = quietMessage;
  // Held by raw pointer so the cleanup after a jump can free it; a vector on the stack would skip
  // its destructor.
  std::vector<unsigned char>* pixels = new std::vector<unsigned char>;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&info);
    delete pixels;
    return {};
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.constData()),
               static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&info, TRUE);
  // Asking for RGB output makes three components the expected result, which the check below relies
  // on.
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  const JDIMENSION w = info.output_width, h = info.output_height;
  if (w == 0 || h == 0 || w > kMaxSide || h > kMaxSide || info.output_components != 3) {
    jpeg_destroy_decompress(&info);
    delete pixels;
    return {};
  }
  // A 16x16 picture gives a 48-byte stride and 768 bytes of pixels.
  const size_t stride = static_cast<size_t>(w) * 3;
  pixels->resize(stride * h);
  while (info.output_scanline < h) {
    JSAMPROW row = pixels->data() + stride * info.output_scanline;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  QImage image(pixels->data(), static_cast<int>(w), static_cast<int>(h), static_cast<qsizetype>(stride),
               QImage::Format_RGB888);
  // The image above only wraps the vector's buffer, which is freed next.
  QImage copy = image.copy();  // own the pixels
  delete pixels;
  return copy;
}

QPixmap Pictures::pixmap(Picture p) {
  static QHash<int, QPixmap> cache;
  auto it = cache.find(static_cast<int>(p));
  if (it != cache.end()) return *it;
  // Registers the resources once, before the first file is opened.
  static const bool init = (initPictureResources(), true);
  (void)init;
  QFile f(QString::fromLatin1(resourceName(p)));
  QPixmap pm;
  if (f.open(QIODevice::ReadOnly)) pm = QPixmap::fromImage(DecodeJpeg(f.readAll()));
  cache.insert(static_cast<int>(p), pm);
  return pm;
}

QIcon Pictures::icon(Picture p) { return QIcon(pixmap(p)); }

QIcon Pictures::icon(Picture normal, Picture selected) {
  QIcon i(pixmap(normal));
  i.addPixmap(pixmap(selected), QIcon::Selected);
  return i;
}

}  // namespace bv::gui
