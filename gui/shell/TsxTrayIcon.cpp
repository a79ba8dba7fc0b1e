#include "gui/shell/TsxTrayIcon.h"

#include <QGuiApplication>
#include <QMenu>
#include <QSystemTrayIcon>

namespace bv::gui {

TsxTrayIcon::TsxTrayIcon(QObject* owner) : QObject(owner) {
  if (!available()) return;
  m_icon = new QSystemTrayIcon(this);
  connect(m_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
    if (r == QSystemTrayIcon::DoubleClick) emit leftButtonDoubleClicked();
  });
}

TsxTrayIcon::~TsxTrayIcon() {
  if (m_icon) m_icon->hide();
}

bool TsxTrayIcon::available() {
  if (QGuiApplication::platformName() == QLatin1String("offscreen")) return false;
  return QSystemTrayIcon::isSystemTrayAvailable();
}

void TsxTrayIcon::setHint(const QString& hint) {
  m_hint = hint.left(kMaxHint);
  if (m_icon) m_icon->setToolTip(m_hint);
}

void TsxTrayIcon::setPopupMenu(QMenu* menu) {
  m_menu = menu;
  if (m_icon) m_icon->setContextMenu(menu);
}

void TsxTrayIcon::setPlaceOnTray(bool value) {
  m_placed = value && m_icon;
  if (!m_icon) return;
  if (value) {
    if (m_index < 0) modifyIcon(0);
    m_icon->show();
  } else {
    m_icon->hide();
  }
}

void TsxTrayIcon::modifyIcon(int index) {
  if (index < 0 || index >= m_images.size()) return;
  m_index = index;
  if (m_icon) m_icon->setIcon(m_images[index]);
}

}  // namespace bv::gui
