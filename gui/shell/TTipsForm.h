// TTipsForm: one usage tip at a time, drawn at random (never the same one twice in a
// row), and the "show tips at program startup" switch.
//
// Owner: the main window's "Tips" hook makes it on its stack with the current switch and
// runs it modally (the open-dialog record is kept meanwhile); the switch as the user left
// it is startupSwitch() afterwards. Main thread. TipsForm points at it meanwhile.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QStringList>
#include <functional>
#include <memory>

namespace Ui {
class TTipsForm;
}

namespace bv::gui {

class TTipsForm : public QDialog {
  Q_OBJECT

 public:
  TTipsForm(QWidget* owner, bool showAtStartup);
  ~TTipsForm() override;
  Ui::TTipsForm& ui() { return *m_ui; }

  static const QStringList& tips();
  int shownIndex() const { return m_shown; }
  bool startupSwitch() const;
  // Tests: the source of random tip numbers in [0, n).
  void setRandom(std::function<int(int n)> random) { m_random = std::move(random); }
  void NextBitBtnClick();
  int run();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  std::unique_ptr<Ui::TTipsForm> m_ui;
  int m_shown = -1;
  bool m_firstShow = true;
  std::function<int(int)> m_random;
};

extern QPointer<TTipsForm> TipsForm;

}  // namespace bv::gui
