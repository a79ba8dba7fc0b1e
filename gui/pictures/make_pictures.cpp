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

// The program's name on a blue band: the login window's banner and the About picture.
struct BandLayout {
  QRect band, mark, title, subtitle;
  int titlePoints, subtitlePoints;
};

void paintBand(QPainter& p, const BandLayout& l) {
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient g(l.band.left(), 0, l.band.right() + 1, 0);
  g.setColorAt(0, kBlue.darker(115));
  g.setColorAt(1, kBlue.lighter(150));
  p.fillRect(l.band, g);
  p.drawImage(l.mark, appMark(false));
  QFont f("DejaVu Sans", l.titlePoints, QFont::Bold);
  p.setFont(f);
  p.setPen(Qt::white);
  p.drawText(l.title, Qt::AlignLeft | Qt::AlignVCenter, "Brisvel Server");
  QFont s("DejaVu Sans", l.subtitlePoints);
  p.setFont(s);
  p.drawText(l.subtitle, Qt::AlignLeft | Qt::AlignVCenter, "FTP and web server administration");
}

// Banner of the login window.
QImage banner() {
  QImage img = canvas(400, 64);
  QPainter p(&img);
  paintBand(p, {img.rect(), QRect(10, 6, 52, 52), QRect(74, 6, 320, 30), QRect(75, 34, 320, 22), 17, 9});
  return img;
}

// An administrator: head and shoulders.
QImage adminUser() {
  QImage img = canvas(32, 32);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(kBlue.darker(130), 1.2));
  p.setBrush(kBlue.lighter(140));
  p.drawEllipse(QPointF(16, 10), 6, 6);
  QPainterPath body;
  body.moveTo(5, 29);
  body.cubicTo(5, 18, 27, 18, 27, 29);
  body.closeSubpath();
  p.setBrush(kBlue);
  p.drawPath(body);
  return img;
}

// A web domain: a globe.
QImage domain() {
  QImage img = canvas(32, 32);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(kGreen.darker(140), 1.4));
  p.setBrush(kGreen.lighter(160));
  p.drawEllipse(QPointF(16, 16), 12, 12);
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(QPointF(16, 16), 5, 12);
  p.drawLine(4, 16, 28, 16);
  p.drawLine(6, 10, 26, 10);
  p.drawLine(6, 22, 26, 22);
  return img;
}

// Left panel of the download wizard (118 x 218): the mark above a download arrow.
QImage wizardSide() {
  QImage img = canvas(118, 218);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient g(0, 0, 0, 218);
  g.setColorAt(0, kBlue.darker(125));
  g.setColorAt(1, kBlue.lighter(160));
  p.fillRect(img.rect(), g);
  p.drawImage(QRect(27, 18, 64, 64), appMark(false));
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(255, 255, 255, 220));
  p.drawRect(QRectF(49, 100, 20, 44));
  p.drawPolygon(QPolygonF({QPointF(35, 140), QPointF(83, 140), QPointF(59, 170)}));
  p.drawRoundedRect(QRectF(28, 178, 62, 8), 3, 3);
  return img;
}

// The About window's picture (420 x 260): the band above a light area for the texts.
QImage about() {
  QImage img = canvas(420, 260);
  QPainter p(&img);
  paintBand(p, {QRect(0, 0, 420, 110), QRect(22, 19, 72, 72), QRect(110, 18, 300, 40), QRect(112, 58, 300, 30), 22, 10});
  p.setPen(QPen(kBlue.lighter(160), 2));
  p.drawLine(0, 111, 420, 111);
  return img;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
  save(appMark(false), dir, "tray_idle.jpg");
  appMark(false).save(QDir(dir).filePath("BrisvelServerGUI.png"), "PNG");  // the desktop entry's icon
  save(appMark(true), dir, "tray_active.jpg");
  save(page(false), dir, "page.jpg");
  save(page(true), dir, "page_selected.jpg");
  save(server("FTP", kBlue), dir, "server_ftp.jpg");
  save(server("WWW", kGreen), dir, "server_web.jpg");
  save(folder(false), dir, "folder.jpg");
  save(folder(true), dir, "folder_open.jpg");
  save(file(), dir, "file.jpg");
  save(banner(), dir, "banner.jpg");
  save(adminUser(), dir, "admin_user.jpg");
  save(domain(), dir, "domain.jpg");
  save(wizardSide(), dir, "wizard_side.jpg");
  save(about(), dir, "about.jpg");
  return 0;
}
