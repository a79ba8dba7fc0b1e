// The tray icon component: the mouse messages of the notification area become its
// button events, the release of the popup button opens the menu, Animate steps through
// the images.
#include <QMenu>
#include <QSignalSpy>

#include "gui/shell/TsxTrayIcon.h"
#include "tests/gui/support/TestMain.h"

using namespace bv::gui;

namespace {

// The events a component raised, in order, by name.
struct EventLog {
  QStringList names;
  explicit EventLog(TsxTrayIcon& icon) {
    const std::pair<const char*, void (TsxTrayIcon::*)()> events[] = {
        {"LeftBtnDown", &TsxTrayIcon::OnLeftBtnDown},     {"LeftBtnUp", &TsxTrayIcon::OnLeftBtnUp},
        {"LeftBtnDblClick", &TsxTrayIcon::OnLeftBtnDblClick}, {"RightBtnDown", &TsxTrayIcon::OnRightBtnDown},
        {"RightBtnUp", &TsxTrayIcon::OnRightBtnUp},       {"RightBtnDblClick", &TsxTrayIcon::OnRightBtnDblClick},
        {"MouseMove", &TsxTrayIcon::OnMouseMove},         {"ModifyIcon", &TsxTrayIcon::OnModifyIcon}};
    for (const auto& [name, signal] : events)
      QObject::connect(&icon, signal, &icon, [this, n = QString::fromLatin1(name)] { names << n; });
  }
};

}  // namespace

class TrayIconTest : public QObject {
  Q_OBJECT

 private slots:
  // Each mouse message raises its event; the release of the popup button (and only
  // that) then opens the menu. A hint is cut to 63 characters.
  void buttonsRaiseTheirEventsAndThePopupButtonOpensTheMenu_data() {
    QTest::addColumn<int>("button");  // TPopupButton
    QTest::addColumn<QList<int>>("messages");
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<bool>("menuOpen");
    const auto right = int(TPopupButton::pbRight), left = int(TPopupButton::pbLeft);
    QTest::newRow("right menu, left click") << right << QList<int>{513, 514} << QStringList{"LeftBtnDown", "LeftBtnUp"}
                                            << false;
    QTest::newRow("right menu, right click") << right << QList<int>{516, 517}
                                             << QStringList{"RightBtnDown", "RightBtnUp"} << true;
    QTest::newRow("left menu, left click") << left << QList<int>{513, 514} << QStringList{"LeftBtnDown", "LeftBtnUp"}
                                           << true;
    QTest::newRow("left menu, right click") << left << QList<int>{516, 517}
                                            << QStringList{"RightBtnDown", "RightBtnUp"} << false;
    QTest::newRow("double clicks and moves") << right << QList<int>{515, 518, 512, 1025}
                                             << QStringList{"LeftBtnDblClick", "RightBtnDblClick", "MouseMove"}
                                             << false;
  }
  void buttonsRaiseTheirEventsAndThePopupButtonOpensTheMenu() {
    QFETCH(int, button);
    QFETCH(QList<int>, messages);
    QFETCH(QStringList, events);
    QFETCH(bool, menuOpen);
    QObject owner;
    QMenu menu;
    menu.addAction(QStringLiteral("Restore Window"));
    auto* icon = new TsxTrayIcon(&owner);
    EventLog log(*icon);
    icon->setPopupMenu(&menu);
    icon->setPopupButton(TPopupButton(button));
    for (int m : messages) icon->NotifyMessage(m);
    QCOMPARE(log.names, events);
    QCOMPARE(menu.isVisible(), menuOpen);
    menu.close();

    icon->setHint(QString(100, QLatin1Char('h')));
    QCOMPARE(icon->hint().size(), TsxTrayIcon::kMaxHint);
  }

  // Animate shows the next image each time, starting again at 0 after the last;
  // ModifyIcon raises its event first. The animation timer calls do nothing.
  void animateStepsThroughTheImages() {
    QObject owner;
    auto* icon = new TsxTrayIcon(&owner);
    EventLog log(*icon);
    QPixmap red(16, 16), green(16, 16);
    red.fill(Qt::red);
    green.fill(Qt::green);
    icon->setImageList({QIcon(red), QIcon(green)});
    icon->StartAnimate(100);
    QList<int> shown;
    for (int i = 0; i < 3; ++i) {
      icon->Animate();
      shown << icon->iconIndex();
    }
    QCOMPARE(shown, QList<int>({1, 0, 1}));
    QCOMPARE(log.names, QStringList(3, QStringLiteral("ModifyIcon")));
    icon->EndAnimate();
    icon->ModifyIcon(0);
    QCOMPARE(icon->iconIndex(), 0);
    QCOMPARE(log.names.size(), 4);
  }
};

BV_GUI_TEST(TrayIconTest)
#include "TrayIconTest.moc"
