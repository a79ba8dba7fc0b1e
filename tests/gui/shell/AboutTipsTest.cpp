// The About and Tips windows through the main window's Help menu.
#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include "gui/shell/DialogHooks.h"
#include "gui/shell/PageFactory.h"
#include "gui/shell/TAboutForm.h"
#include "gui/shell/TBVGUIMainForm.h"
#include "gui/shell/TTipsForm.h"
#include "tests/gui/support/GuiFixture.h"
#include "tests/gui/support/TestMain.h"
#include "tests/gui/support/WhenShown.h"
#include "ui_TAboutForm.h"
#include "ui_TTipsForm.h"

using namespace bv::gui;
using namespace bv::gui::test;

namespace {

// A main window loaded against a scripted INITIALIZE answer that carries the given engine version;
// the fixture outlives nothing, as it is declared before the window.
struct Loaded {
  GuiFixture f;
  std::unique_ptr<TBVGUIMainForm> main;
  explicit Loaded(const std::string& engineVersion) {
    // The hooks are installed before the window exists, so the dialogs it opens go through them.
    InstallDialogHooks();
    auto init = GuiFixture::initialize({}, {});
    init.set(bv::protocol::Field::engineVersion, engineVersion);
    f.transport->expect("INITIALIZE").answer(init);
    main = std::make_unique<TBVGUIMainForm>();
    main->action("NewVersionCheckConnectMenu")->trigger();  // no engine check here
    // Consumes the one scripted INITIALIZE answer.
    main->InitialLoad();
  }
};

}  // namespace

class AboutTipsTest : public QObject {
  Q_OBJECT

 private slots:
  // Resets the page factory hooks after each test so none carry over to the next.
  void cleanup() { PageFactory::hooks() = {}; }

  void aboutShowsBothVersions() {
    Loaded l("9.0.1 beta");  // another version than the program's: shown as it came
    whenShown(AboutForm, [](TAboutForm* form) {
      QCOMPARE(form->ui().VersionLabel->text(), QString("GUI Controller version: 8.2.7R"));
      QCOMPARE(form->ui().EngineVersionLabel->text(), QString("Engine version: 9.0.1 beta"));
      QVERIFY(form->windowFlags() & Qt::FramelessWindowHint);
      QTest::mouseClick(form->ui().CopyrightLabel, Qt::LeftButton);
      // Closing through the button clears AboutForm, which is checked once trigger returns.
      form->ui().Button->click();
    });
    QVERIFY(l.main->action("AboutMenu")->isEnabled());
    l.main->action("AboutMenu")->trigger();
    QCOMPARE(l.f.prompts.openedUrls, QStringList({"https://www.quillmark.example/"}));
    QVERIFY(!AboutForm);
  }

  void tipsNeverRepeatAndKeepTheSwitch() {
    Loaded l("8.2.7");
    QVERIFY(l.main->showTipsAtStartup());
    whenShown(TipsForm, [](TTipsForm* form) {
      QVERIFY(form->ui().CheckBoxTips->isChecked());
      QCOMPARE(form->windowTitle(), QString("Brisvel Server Tips: Did you know?"));
      const int first = form->shownIndex();
      QVERIFY(first >= 0 && first < TTipsForm::tips().size());
      QCOMPARE(form->ui().Memo->toPlainText(), TTipsForm::tips()[first]);
      // The draw repeats until it differs from the tip shown.
      QList<int> draws = {first, first, (first + 5) % 14};
      // Drawing is replaced by the list: n must be the tip count, 14, and with first = 3 the draws
      // 3, 3, 8 make Next show tip 8, taking all three values.
      form->setRandom([&draws](int n) {
        Q_ASSERT(n == 14);
        return draws.takeFirst();
      });
      form->ui().NextBitBtn->click();
      QCOMPARE(form->shownIndex(), (first + 5) % 14);
      QVERIFY(draws.isEmpty());
      // Unchecked before closing, so the startup setting reads false afterwards.
      form->ui().CheckBoxTips->setChecked(false);
      form->ui().CloseBitBtn->click();
    });
    l.main->action("TipsMenu")->trigger();
    QVERIFY(!l.main->showTipsAtStartup());
    QCOMPARE(TTipsForm::tips().size(), 14);
  }
};

BV_GUI_TEST(AboutTipsTest)
#include "AboutTipsTest.moc"
