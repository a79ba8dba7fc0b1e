// Draws the desktop program's pictures and writes them as JPEG files into the folder given
// as the first argument. A development tool: the .jpg files it writes are committed, and
// the program decodes them with libjpeg at run time (JpegPicture.h).
//
//   cmake --build build --target bv_make_pictures && build/bin/bv_make_pictures gui/pictures
#include <QApplication>
#include <QDir>
#include <QFont>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace {

const QColor kBlue(0x1f, 0x5f, 0xa8);
const QColor kGreen(0x2e, 0x9d, 0x4a);
const QColor kAmber(0xe8, 0xa3, 0x17);
const QColor kGrey(0x6b, 0x72, 0x80);

QImage canvas(int w, int h, QColor bg = Qt::white) {
  QImage img(w, h, QImage::Format_RGB32);
  img.fill(bg);
  return img;
}

void save(const QImage& img, const QString& dir, const QString& name) {
  img.save(QDir(dir).filePath(name), "JPG", 95);
}

// The program's mark: a rounded square holding a stylised "B"; `activity` adds a dot.
QImage appMark(bool activity) {
  QImage img = canvas(64, 64, QColor(0xf4, 0xf6, 0xf9));
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient g(0, 0, 0, 64);
  g.setColorAt(0, kBlue.lighter(125));
  g.setColorAt(1, kBlue.darker(120));
  p.setBrush(g);
  p.setPen(Qt::NoPen);
  p.drawRoundedRect(QRectF(3, 3, 58, 58), 12, 12);
  QFont f("DejaVu Sans", 34, QFont::Bold);
  p.setFont(f);
  p.setPen(Qt::white);
  p.drawText(QRect(0, 0, 64, 62), Qt::AlignCenter, "B");
  if (activity) {
    p.setBrush(kGreen);
    p.setPen(QPen(Qt::white, 3));
    p.drawEllipse(QPointF(48, 48), 11, 11);
  }
  return img;
}

// A sheet of paper: fixed pages of the main tree.
QImage page(bool selected) {
  QImage img = canvas(32, 32);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(selected ? kBlue : kGrey, 1.5));
  p.setBrush(selected ? QColor(0xdc, 0xe8, 0xf7) : QColor(0xf2, 0xf2, 0xf2));
  QPainterPath path;
  path.moveTo(7, 3);
  path.lineTo(20, 3);
  path.lineTo(26, 9);
  path.lineTo(26, 29);
  path.lineTo(7, 29);
  path.closeSubpath();
  p.drawPath(path);
  for (int y = 12; y <= 24; y += 4) p.drawLine(11, y, 22, y);
  return img;
}

// A server box with a short label underneath its lights.
QImage server(const QString& label, QColor colour) {
  QImage img = canvas(32, 32);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(colour.darker(130), 1.2));
  p.setBrush(colour);
  p.drawRoundedRect(QRectF(3, 4, 26, 24), 3, 3);
  p.setBrush(Qt::white);
  p.setPen(Qt::NoPen);
  p.drawEllipse(QPointF(8, 9), 1.8, 1.8);
  p.drawEllipse(QPointF(13, 9), 1.8, 1.8);
  QFont f("DejaVu Sans", 7, QFont::Bold);
  p.setFont(f);
  p.setPen(Qt::white);
  p.drawText(QRect(3, 13, 26, 14), Qt::AlignCenter, label);
  return img;
}

QImage folder(bool open) {
  QImage img = canvas(32, 32);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(kAmber.darker(140), 1.2));
  p.setBrush(kAmber.lighter(110));
  p.drawRoundedRect(QRectF(3, 7, 12, 6), 2, 2);
  p.setBrush(kAmber);
  if (open) {
    QPolygonF front({QPointF(3, 27), QPointF(7, 13), QPointF(29, 13), QPointF(25, 27)});
    p.drawRoundedRect(QRectF(3, 10, 24, 17), 2, 2);
    p.setBrush(kAmber.lighter(125));
    p.drawPolygon(front);
  } else {
    p.drawRoundedRect(QRectF(3, 10, 26, 17), 2, 2);
  }
  return img;
}

QImage file() {
  QImage img = page(false);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(kGrey, 1.2));
  p.drawLine(20, 3, 20, 9);
  p.drawLine(20, 9, 26, 9);
  return img;
}

// Banner of the login window.
QImage banner() {
  QImage img = canvas(400, 64);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient g(0, 0, 400, 0);
  g.setColorAt(0, kBlue.darker(115));
  g.setColorAt(1, kBlue.lighter(150));
  p.fillRect(img.rect(), g);
  p.drawImage(QRect(10, 6, 52, 52), appMark(false));
  QFont f("DejaVu Sans", 17, QFont::Bold);
  p.setFont(f);
  p.setPen(Qt::white);
  p.drawText(QRect(74, 6, 320, 30), Qt::AlignLeft | Qt::AlignVCenter, "Brisvel Server");
  QFont s("DejaVu Sans", 9);
  p.setFont(s);
  p.drawText(QRect(75, 34, 320, 22), Qt::AlignLeft | Qt::AlignVCenter, "FTP and web server administration");
  return img;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
  save(appMark(false), dir, "tray_idle.jpg");
  save(appMark(true), dir, "tray_active.jpg");
  save(page(false), dir, "page.jpg");
  save(page(true), dir, "page_selected.jpg");
  save(server("FTP", kBlue), dir, "server_ftp.jpg");
  save(server("WWW", kGreen), dir, "server_web.jpg");
  save(folder(false), dir, "folder.jpg");
  save(folder(true), dir, "folder_open.jpg");
  save(file(), dir, "file.jpg");
  save(banner(), dir, "banner.jpg");
  return 0;
}
