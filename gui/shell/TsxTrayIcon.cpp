/*
 * Wraps a QSystemTrayIcon that setPlaceOnTray makes on first use, and turns its activation reasons
 * into the mouse messages NotifyMessage dispatches. Clicks from Qt and messages fed in by callers
 * therefore take one path to the On... signals and the popup menu. The chosen image index and the
 * hint are kept while no icon exists and are applied when the icon is made.
 */
#include "gui/shell/TsxTrayIcon.h"

#include <QCursor>
#include <QGuiApplication>
#include <QMenu>
#include <QSystemTrayIcon>

namespace bv::gui {

namespace {

// Set by tests through setAvailabilityProbe; while it is set, it overrides the desktop query.
bool (*gAvailabilityProbe)() = nullptr;

}  // namespace

TsxTrayIcon::TsxTrayIcon(QObject* owner) : QObject(owner) {}

TsxTrayIcon::~TsxTrayIcon() {
  // Hides the icon so it leaves the notification area before the icon, a child of this component,
  // is freed.
  if (m_icon) m_icon->hide();
}

bool TsxTrayIcon::available() {
  if (gAvailabilityProbe) return gAvailabilityProbe();
  if (QGuiApplication::platformName() == QLatin1String("offscreen")) return false;
  return QSystemTrayIcon::isSystemTrayAvailable();
}

void TsxTrayIcon::setAvailabilityProbe(bool (*probe)()) { gAvailabilityProbe = probe; }

void TsxTrayIcon::makeIcon() {
  m_icon = new QSystemTrayIcon(this);
  m_icon->setToolTip(m_hint);
  if (m_index >= 0 && m_index < m_images.size()) m_icon->setIcon(m_images[m_index]);
  connect(m_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
    switch (r) {
      case QSystemTrayIcon::Trigger:
        NotifyMessage(kLeftBtnDown);
        NotifyMessage(kLeftBtnUp);
        break;
      case QSystemTrayIcon::Context:
        NotifyMessage(kRightBtnDown);
        NotifyMessage(kRightBtnUp);
        break;
      case QSystemTrayIcon::DoubleClick: NotifyMessage(kLeftBtnDblClick); break;
      default: break;
    }
  });
}

void TsxTrayIcon::setHint(const QString& hint) {
  m_hint = hint.left(kMaxHint);
  if (m_icon) m_icon->setToolTip(m_hint);
}

void TsxTrayIcon::setPopupMenu(QMenu* menu) { m_menu = menu; }

QMenu* TsxTrayIcon::popupMenu() const { return m_menu; }

void TsxTrayIcon::setPlaceOnTray(bool value) {
  // m_placed records what was done, not what was asked: asking while no area exists leaves it
  // false.
  const bool place = value && available();
  if (place && !m_icon) makeIcon();
  m_placed = place;
  if (!m_icon) return;
  if (place) {
    // Until an image is chosen: the first one.
    if (m_index < 0) m_icon->setIcon(m_images.isEmpty() ? QGuiApplication::windowIcon() : m_images[0]);
    m_icon->show();
  } else {
    m_icon->hide();
  }
}

void TsxTrayIcon::ModifyIcon(int index) {
  emit OnModifyIcon();
  // OnModifyIcon is raised even for an index outside the list, which then changes nothing.
  if (index < 0 || index >= m_images.size()) return;
  m_index = index;
  if (m_icon) m_icon->setIcon(m_images[index]);
}

void TsxTrayIcon::Animate() {
  if (m_images.isEmpty()) return;
  // m_animation starts at 0, so with two images the first Animate shows image 1 and the next shows
  // image 0.
  m_animation = (m_animation + 1) % static_cast<int>(m_images.size());
  ModifyIcon(m_animation);
}

void TsxTrayIcon::StartAnimate(int) {}

void TsxTrayIcon::EndAnimate() {}

void TsxTrayIcon::PopMenu() {
  if (m_menu) m_menu->popup(QCursor::pos());
}

void TsxTrayIcon::NotifyMessage(int mouseMessage) {
  switch (mouseMessage) {
    case kMouseMove: emit OnMouseMove(); break;
    case kLeftBtnDown: emit OnLeftBtnDown(); break;
    case kLeftBtnUp:
      emit OnLeftBtnUp();
      if (m_popupButton == TPopupButton::pbLeft) PopMenu();
      break;
    case kLeftBtnDblClick: emit OnLeftBtnDblClick(); break;
    case kRightBtnDown: emit OnRightBtnDown(); break;
    case kRightBtnUp:
      emit OnRightBtnUp();
      if (m_popupButton == TPopupButton::pbRight) PopMenu();
      break;
    case kRightBtnDblClick: emit OnRightBtnDblClick(); break;
    default: break;
  }
}

}  // namespace bv::gui
