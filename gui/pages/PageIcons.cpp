/*
 * Draws the server pages' icons with QPainter on transparent square pixmaps and keeps each one in
 * a function-local static, so each picture is drawn on first use and shared afterwards. draw()
 * sets up the antialiased canvas. lamp(), person() and arrow() are shapes reused by the public
 * getters and by stateImage(). connectionState() builds all nine state icons at once and maps any
 * index outside the list to image 5, which stateImage() draws as its default question mark.
 */
#include "gui/pages/PageIcons.h"

#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <array>
#include <functional>

namespace bv::gui {

namespace {

// The transparent fill is needed because a new QPixmap's content is undefined. The painter ends
// when p leaves scope, before the pixmap is returned.
QPixmap draw(int size, const std::function<void(QPainter&)>& paint) {
  QPixmap pm(size, size);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  paint(p);
  return pm;
}

QPixmap lamp(QColor light, QColor dark) {
  return draw(32, [&](QPainter& p) {
    // The gradient's centre at (12, 11) lies up and to the left of the disc's centre at (16, 16),
    // which gives the lamp its highlight in the upper left.
    QRadialGradient g(QPointF(12, 11), 16);
    g.setColorAt(0, light.lighter(160));
    g.setColorAt(0.5, light);
    g.setColorAt(1, dark);
    p.setPen(QPen(dark.darker(130), 1.5));
    p.setBrush(g);
    p.drawEllipse(QRectF(3, 3, 26, 26));
  });
}

// head is the centre of the head circle, and scale stretches every size; for example, 0.8 gives a
// head radius of 2.08 and shoulders reaching 3.6 to each side.
void person(QPainter& p, QPointF head, double scale, QColor colour) {
  p.setPen(QPen(colour.darker(150), 0.8));
  p.setBrush(colour);
  p.drawEllipse(head, 2.6 * scale, 2.6 * scale);
  QPainterPath body;
  const QPointF top(head.x(), head.y() + 3.2 * scale);
  // The body is a bust. It runs from the lower left at (x-4.5s, top+6s) up to the neck and down to
  // the lower right, and each curve bends through a shoulder corner level with the neck.
  body.moveTo(top.x() - 4.5 * scale, top.y() + 6 * scale);
  body.quadTo(top.x() - 4.5 * scale, top.y(), top.x(), top.y());
  body.quadTo(top.x() + 4.5 * scale, top.y(), top.x() + 4.5 * scale, top.y() + 6 * scale);
  body.closeSubpath();
  p.drawPath(body);
}

void arrow(QPainter& p, bool up, QColor colour) {
  p.setPen(Qt::NoPen);
  p.setBrush(colour);
  // The head and the shaft share the 16-pixel cell. The shaft overlaps the head by half a pixel
  // (7.5 against 8 going up, 8.5 against 8 going down), so no seam shows.
  QPolygonF head = up ? QPolygonF({{8, 1.5}, {14, 8}, {2, 8}}) : QPolygonF({{8, 14.5}, {14, 8}, {2, 8}});
  p.drawPolygon(head);
  p.drawRect(up ? QRectF(5.5, 7.5, 5, 7) : QRectF(5.5, 1.5, 5, 7));
}

// Images of the connection states, in the list's image order.
QPixmap stateImage(int image) {
  return draw(16, [image](QPainter& p) {
    // Case 5 has no drawing of its own and falls to the default question mark, which
    // connectionState() also uses for indices out of range.
    switch (image) {
      case 0: arrow(p, true, QColor(0x2e, 0x9d, 0x3c)); break;  // upload
      case 1:                                                  // delete
        p.setPen(QPen(QColor(0xc6, 0x28, 0x28), 2.6, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(4, 4), QPointF(12, 12));
        p.drawLine(QPointF(12, 4), QPointF(4, 12));
        break;
      case 2:  // a command
        p.setPen(QPen(QColor(0x37, 0x47, 0x4f), 2, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(3, 4), QPointF(8, 8));
        p.drawLine(QPointF(8, 8), QPointF(3, 12));
        p.drawLine(QPointF(9, 12.5), QPointF(13.5, 12.5));
        break;
      case 3: person(p, QPointF(8, 4.5), 1.0, QColor(0x42, 0x85, 0xd6)); break;  // logged in
      case 4: {                                                               // folders
        p.setPen(QPen(QColor(0xa6, 0x7c, 0x00), 0.8));
        p.setBrush(QColor(0xf5, 0xc4, 0x3b));
        p.drawRoundedRect(QRectF(1.5, 3, 6, 3), 1, 1);
        p.drawRoundedRect(QRectF(1.5, 4.5, 13, 9), 1.5, 1.5);
        break;
      }
      case 6:  // waiting
        p.setPen(QPen(QColor(0x55, 0x55, 0x55), 1.4));
        p.setBrush(Qt::white);
        p.drawEllipse(QRectF(2, 2, 12, 12));
        p.drawLine(QPointF(8, 8), QPointF(8, 4.5));
        p.drawLine(QPointF(8, 8), QPointF(10.5, 9.5));
        break;
      case 7:  // rename
        p.setPen(QPen(QColor(0x6a, 0x1b, 0x9a), 1.6, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(2, 8), QPointF(13, 8));
        p.drawLine(QPointF(10, 5), QPointF(13, 8));
        p.drawLine(QPointF(10, 11), QPointF(13, 8));
        break;
      case 8: arrow(p, false, QColor(0x1e, 0x63, 0xc4)); break;  // download
      default: {                                              // anything else
        p.setPen(QPen(QColor(0x75, 0x75, 0x75), 1.2));
        p.setBrush(QColor(0xee, 0xee, 0xee));
        p.drawEllipse(QRectF(2, 2, 12, 12));
        QFont f = p.font();
        f.setPixelSize(10);
        f.setBold(true);
        p.setFont(f);
        p.drawText(QRectF(2, 2, 12, 12), Qt::AlignCenter, QStringLiteral("?"));
        break;
      }
    }
  });
}

}  // namespace

QPixmap PageIcons::statusLamp(bool running) {
  // Both lamps are drawn on the first call only; later calls return the stored pixmaps.
  static const QPixmap green = lamp(QColor(0x3c, 0xc8, 0x4a), QColor(0x1b, 0x6e, 0x25));
  static const QPixmap red = lamp(QColor(0xe5, 0x39, 0x35), QColor(0x8e, 0x1b, 0x1b));
  return running ? green : red;
}

QIcon PageIcons::account(bool group) {
  static const QIcon groupIcon(draw(16, [](QPainter& p) {
    person(p, QPointF(5, 4), 0.8, QColor(0x90, 0xa4, 0xae));
    person(p, QPointF(10.5, 5.5), 0.9, QColor(0x42, 0x85, 0xd6));
  }));
  static const QIcon userIcon(draw(16, [](QPainter& p) { person(p, QPointF(8, 4.5), 1.0, QColor(0x42, 0x85, 0xd6)); }));
  return group ? groupIcon : userIcon;
}

QIcon PageIcons::connectionState(int image) {
  // The lambda fills the array once, on the first call, with one icon for each index 0 to 8.
  static const std::array<QIcon, kConnectionStateImages> icons = [] {
    std::array<QIcon, kConnectionStateImages> out;
    for (int i = 0; i < kConnectionStateImages; ++i) out[static_cast<std::size_t>(i)] = QIcon(stateImage(i));
    return out;
  }();
  // An index outside 0..8, for example -1 or 9, shows image 5, the question mark.
  if (image < 0 || image >= kConnectionStateImages) image = 5;
  return icons[static_cast<std::size_t>(image)];
}

}  // namespace bv::gui
