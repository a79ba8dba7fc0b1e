/*
 * Keeps a stack of open dialogs threaded through the OpenDialog objects: each saves the previous
 * dialog, restores it on destruction and tells the listener at both steps.
 */
#include "gui/shell/OpenDialog.h"

#include <QDialog>

namespace bv::gui {
namespace {
QPointer<QDialog> g_active;
std::function<void(QDialog*)> g_listener;

void announce() {
  if (g_listener) g_listener(g_active.data());
}
}  // namespace

OpenDialog::OpenDialog(QDialog* dialog) : m_outer(g_active) {
  g_active = dialog;
  announce();
}

OpenDialog::~OpenDialog() {
  g_active = m_outer;
  announce();
}

QDialog* OpenDialog::active() { return g_active.data(); }

void OpenDialog::setListener(std::function<void(QDialog*)> listener) {
  g_listener = std::move(listener);
}

}  // namespace bv::gui
