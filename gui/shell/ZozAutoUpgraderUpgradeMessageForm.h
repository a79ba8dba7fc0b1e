// ZozAutoUpgraderUpgradeMessageForm: the auto-upgrader's question "update now or later?",
// shown through ShowUpgradeBox. A fixed-size, topmost dialog whose height follows its
// text.
//
// Owner: ShowUpgradeBox makes it on its stack and runs it modally (main thread);
// UpgradeMessageForm points at it meanwhile.
#pragma once

#include <QDialog>
#include <QPointer>
#include <memory>

namespace Ui {
class ZozAutoUpgraderUpgradeMessageForm;
}

namespace bv::gui {

class ZozAutoUpgraderUpgradeMessageForm : public QDialog {
  Q_OBJECT

 public:
  // title: the application's title; message: the information file's message.
  ZozAutoUpgraderUpgradeMessageForm(const QString& title, const QString& message, QWidget* parent = nullptr);
  ~ZozAutoUpgraderUpgradeMessageForm() override;
  Ui::ZozAutoUpgraderUpgradeMessageForm& ui() { return *m_ui; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  std::unique_ptr<Ui::ZozAutoUpgraderUpgradeMessageForm> m_ui;
};

// The title as the question names it: a title holding the placeholder word becomes the
// placeholder "<AppTitle>".
QString UpgradeQuestionTitle(const QString& title);
// Shows the question modally; true: update now.
bool ShowUpgradeBox(const QString& title, const QString& message);

extern QPointer<ZozAutoUpgraderUpgradeMessageForm> UpgradeMessageForm;

}  // namespace bv::gui
