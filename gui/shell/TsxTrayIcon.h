// TsxTrayIcon: the main window's icon in the desktop's notification area, with its menu
// and a list of images to switch between (0: idle, 1: some server has clients).
//
// Mouse actions on the icon arrive as the desktop's mouse messages (NotifyMessage:
// 512 move, 513/514 left button down/up, 515 left double click, 516/517 right button
// down/up, 518 right double click) and are reported as the On... signals; the release
// of the PopupButton then opens the popup menu at the cursor (PopMenu). The component
// opens its menu itself, so the notification area gets no menu of its own and the
// choice of button holds everywhere. Qt's tray reports clicks, not presses and releases:
// a click is fed as down then up, a double click as the double click.
//
// Animate steps through the image list (after the last image it starts again at 0);
// StartAnimate and EndAnimate have no effect.
//
// When the desktop has no notification area (available() false: no tray host, or the
// offscreen platform) nothing is placed; the component still keeps its images and
// reports the messages it is given. The area can come and go while the program runs
// (a panel restarts): placing asks again each time, and the icon is made the first time
// it is placed with an area there.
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

enum class TPopupButton { pbLeft, pbRight };

class TsxTrayIcon : public QObject {
  Q_OBJECT

 public:
  // Longest tooltip kept; longer hints are cut.
  static constexpr int kMaxHint = 63;
  // The mouse messages NotifyMessage takes.
  enum MouseMessage {
    kMouseMove = 512,
    kLeftBtnDown = 513,
    kLeftBtnUp = 514,
    kLeftBtnDblClick = 515,
    kRightBtnDown = 516,
    kRightBtnUp = 517,
    kRightBtnDblClick = 518,
  };

  explicit TsxTrayIcon(QObject* owner);
  ~TsxTrayIcon() override;

  // Whether the desktop has a notification area now.
  static bool available();
  // Tests answer available() themselves; nullptr asks the desktop again.
  static void setAvailabilityProbe(bool (*probe)());

  void setHint(const QString& hint);
  QString hint() const { return m_hint; }
  // Stored only.
  void setHide(bool value) { m_hide = value; }
  bool hide() const { return m_hide; }
  void setImageList(const QVector<QIcon>& images) { m_images = images; }
  void setPopupMenu(QMenu* menu);
  QMenu* popupMenu() const;
  void setPopupButton(TPopupButton button) { m_popupButton = button; }
  TPopupButton popupButton() const { return m_popupButton; }
  // Shows (true) or removes the icon; it is shown only while available().
  void setPlaceOnTray(bool value);
  bool placeOnTray() const { return m_placed; }

  // Raises OnModifyIcon, then shows image `index` of the image list.
  void ModifyIcon(int index);
  int iconIndex() const { return m_index; }
  // The next image of the list (after the last, the first).
  void Animate();
  void StartAnimate(int interval);
  void EndAnimate();
  // Opens the popup menu at the cursor.
  void PopMenu();
  // One mouse message from the notification area.
  void NotifyMessage(int mouseMessage);

 signals:
  void OnLeftBtnDown();
  void OnRightBtnDown();
  void OnLeftBtnUp();
  void OnRightBtnUp();
  void OnLeftBtnDblClick();
  void OnRightBtnDblClick();
  void OnModifyIcon();
  void OnMouseMove();

 private:
  void makeIcon();

  QSystemTrayIcon* m_icon = nullptr;  // made when first placed
  QVector<QIcon> m_images;
  QPointer<QMenu> m_menu;
  QString m_hint;
  TPopupButton m_popupButton = TPopupButton::pbRight;
  int m_index = -1;
  int m_animation = 0;
  bool m_placed = false;
  bool m_hide = false;
};

}  // namespace bv::gui
