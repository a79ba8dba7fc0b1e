// TsxTrayIcon: the main window's icon in the desktop's notification area, with its menu
// and a list of images to switch between (0: idle, 1: some server has clients).
//
// When the desktop has no notification area (available() false: no tray host, or the
// offscreen platform) nothing is placed and the main window minimises instead of
// hiding, so it can always be found again.
//
// Owner: the main window (Qt parent), main thread.
#pragma once

#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QVector>

class QMenu;
class QSystemTrayIcon;

namespace bv::gui {

class TsxTrayIcon : public QObject {
  Q_OBJECT

 public:
  // Longest tooltip kept; longer hints are cut.
  static constexpr int kMaxHint = 63;

  explicit TsxTrayIcon(QObject* owner);
  ~TsxTrayIcon() override;

  static bool available();

  void setHint(const QString& hint);
  QString hint() const { return m_hint; }
  void setImageList(const QVector<QIcon>& images) { m_images = images; }
  void setPopupMenu(QMenu* menu);
  void setPlaceOnTray(bool value);
  bool placeOnTray() const { return m_placed; }
  // Shows image `index` of the image list.
  void modifyIcon(int index);
  int iconIndex() const { return m_index; }

 signals:
  void leftButtonDoubleClicked();

 private:
  QSystemTrayIcon* m_icon = nullptr;
  QVector<QIcon> m_images;
  QPointer<QMenu> m_menu;
  QString m_hint;
  int m_index = -1;
  bool m_placed = false;
};

}  // namespace bv::gui
