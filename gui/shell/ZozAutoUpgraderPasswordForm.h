// ZozAutoUpgraderPasswordForm: asks for the user name and password of a protected
// download (ShowPasswordBox). OK stores both in the upgrader.
//
// Owner: ShowPasswordBox makes it on its stack and runs it modally (main thread);
// PasswordForm points at it meanwhile.
#pragma once

#include <QDialog>
#include <QPointer>
#include <memory>

namespace Ui {
class ZozAutoUpgraderPasswordForm;
}
namespace zoz {
class ZozAutoUpgrader;
}

namespace bv::gui {

class ZozAutoUpgraderPasswordForm : public QDialog {
  Q_OBJECT

 public:
  explicit ZozAutoUpgraderPasswordForm(zoz::ZozAutoUpgrader& upgrader, QWidget* parent = nullptr);
  ~ZozAutoUpgraderPasswordForm() override;
  Ui::ZozAutoUpgraderPasswordForm& ui() { return *m_ui; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void OKBtnClick();

  std::unique_ptr<Ui::ZozAutoUpgraderPasswordForm> m_ui;
  zoz::ZozAutoUpgrader& m_upgrader;
};

// Shows the box modally; true for OK (the entries are then the upgrader's HTTPUsername
// and HTTPPassword).
bool ShowPasswordBox(zoz::ZozAutoUpgrader& upgrader);

extern QPointer<ZozAutoUpgraderPasswordForm> PasswordForm;

}  // namespace bv::gui
