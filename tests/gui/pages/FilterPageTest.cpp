// The Filter page against a scripted engine: which rule tabs the resolution switches
// show and which one is loaded, adding rules (the engine's verdict on IP rules, checks
// on host-name rules, country names as the lookup answers them), and applying a list.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include "gui/pages/CountryNames.h"
#include "gui/pages/FilterRulesPage.h"
#include "tests/gui/pages/FrameFixture.h"
#include "tests/gui/support/TestMain.h"
#include "ui_FilterRulesPage.h"
#include "ui_RuleListPanel.h"

using namespace bv::gui;
using namespace bv::gui::test;

namespace {

// Drives the Filter page (FilterRulesPage) of the real FTP server frame through FrameFixture,
// which adds serverName to every scripted request. showPage scripts the two switch queries and the
// rule list of the one tab they make current, then switches the frame to its Filter page, which
// sends all three. The tests check which tabs show and which one loads, what turning country
// resolution on sends, the country names offered, and what each kind of add sends or refuses on
// the page.
BVData ruleList(MessageType type, const std::string& mode, const std::vector<std::string>& rules) {
  BVData r(type, false);
  r.set(Field::filterMode, mode);
  r.setList(Field::filterData, rules);
  return r;
}

// The tab loaded is the most specific one switched on: the country list when country is on, else
// the domain list, else the IP list, and only that list is scripted. The IP answer's mode "abc" is
// not a number; the "both off" row expects it to show as mode index 0.
FilterRulesPage* showPage(FrameFixture& t, bool domainOn, bool countryOn) {
  t.script("FTP_DOMAIN_FILTER_ENABLED", {}, FrameFixture::result(MessageType::FTP_DOMAIN_FILTER_ENABLED, domainOn));
  t.script("FTP_COUNTRY_FILTER_ENABLED", {}, FrameFixture::result(MessageType::FTP_COUNTRY_FILTER_ENABLED, countryOn));
  if (countryOn)
    t.script("GET_FTP_COUNTRY_FILTER_MODE_DATA", {},
             ruleList(MessageType::GET_FTP_COUNTRY_FILTER_MODE_DATA, "1", {"CHILE", "Russia"}));
  else if (domainOn)
    t.script("GET_FTP_DOMAIN_FILTER_MODE_DATA", {}, ruleList(MessageType::GET_FTP_DOMAIN_FILTER_MODE_DATA, "0", {"*.example.com"}));
  else
    t.script("GET_FTP_IP_FILTER_MODE_DATA", {}, ruleList(MessageType::GET_FTP_IP_FILTER_MODE_DATA, "abc", {"10.0.0.x"}));
  // Making the Filter page current is what sends the three scripted requests.
  t.frame->setCurrentPageIndex(TFtpServerFrame::Filter);
  return t.frame->filterPage();
}

}  // namespace

class FilterPageTest : public QObject {
  Q_OBJECT

 private slots:
  // Each row lists the tab captions on show, in order: IP always, Domain when its switch is on,
  // Country when country is on. mode is the combo index that the loaded mode text gives.
  void switchesChooseTheTabs_data() {
    QTest::addColumn<bool>("domainOn");
    QTest::addColumn<bool>("countryOn");
    QTest::addColumn<QStringList>("tabs");
    QTest::addColumn<QString>("active");
    QTest::addColumn<QStringList>("rules");
    QTest::addColumn<int>("mode");
    QTest::newRow("both off") << false << false << QStringList{"IP Filter"} << "IP Filter" << QStringList{"10.0.0.x"} << 0;
    QTest::newRow("domain on") << true << false << QStringList{"IP Filter", "Domain Filter"} << "Domain Filter"
                               << QStringList{"*.example.com"} << 0;
    QTest::newRow("both on") << true << true << QStringList{"IP Filter", "Domain Filter", "Country Filter"}
                             << "Country Filter" << QStringList{"CHILE", "Russia"} << 1;
  }
  void switchesChooseTheTabs() {
    QFETCH(bool, domainOn);
    QFETCH(bool, countryOn);
    QFETCH(QStringList, tabs);
    QFETCH(QString, active);
    QFETCH(QStringList, rules);
    QFETCH(int, mode);
    FrameFixture t;
    if (!t.open()) return;
    FilterRulesPage* page = showPage(t, domainOn, countryOn);
    QCOMPARE(FrameFixture::visibleTabs(page->ui().FilterPageControl), tabs);
    QTabWidget* tabWidget = page->ui().FilterPageControl;
    QCOMPARE(tabWidget->tabText(tabWidget->currentIndex()), active);
    // The current tab's widget is taken as the RuleListPanel of the kind that was loaded.
    auto* panel = static_cast<RuleListPanel*>(tabWidget->currentWidget());
    QCOMPARE(panel->rules(), rules);
    QCOMPARE(panel->ui().ModeComboBox->currentIndex(), mode);
    QCOMPARE(page->ui().CountryResolutionCheckBox->isChecked(), countryOn);
    t.f.verifyScript();
  }

  // Turning country resolution on sends it, shows the Country tab and loads it.
  void countrySwitchShowsAndLoadsItsTab() {
    FrameFixture t;
    if (!t.open()) return;
    FilterRulesPage* page = showPage(t, false, false);
    // The click sends the switch-on and then the country list load, and both are scripted before
    // it.
    t.script("ENABLE_FTP_COUNTRY_RESOLUTION", {{"countryResolutionEnabled", "true"}},
             FrameFixture::result(MessageType::ENABLE_FTP_COUNTRY_RESOLUTION, true));
    t.script("GET_FTP_COUNTRY_FILTER_MODE_DATA", {}, ruleList(MessageType::GET_FTP_COUNTRY_FILTER_MODE_DATA, "1", {}));
    page->ui().CountryResolutionCheckBox->click();
    QCOMPARE(page->ui().FilterPageControl->currentWidget(), page->panel(RuleKind::Country));
    t.f.verifyScript();
  }

  // The names offered are the lookup's own; a name it never answers (stored by an older
  // program) is marked in the list.
  void countryNamesAreTheLookupsOwn() {
    // The list holds the lookup's upper-case names, headed by "LAN Subnet". IsCountryRuleName
    // matches "chile" to "CHILE", so that check ignores case.
    const QStringList& names = CountryRuleNames();
    QCOMPARE(names.first(), QStringLiteral("LAN Subnet"));
    QVERIFY(names.contains("RUSSIAN FEDERATION"));
    QVERIFY(names.contains("UNITED STATES"));
    QVERIFY(!names.contains("Russia"));
    QVERIFY(IsCountryRuleName("chile"));
    QVERIFY(!names.contains("-") && !names.contains("--"));

    FrameFixture t;
    if (!t.open()) return;
    // The loaded country rules are CHILE, a lookup name, and Russia, which is not one, so only the
    // second row gets the tooltip.
    RuleListPanel* panel = showPage(t, false, true)->panel(RuleKind::Country);
    QCOMPARE(panel->ui().RuleComboBox->count(), names.size());
    QVERIFY(panel->ui().RuleListBox->item(0)->toolTip().isEmpty());
    QVERIFY(panel->ui().RuleListBox->item(1)->toolTip().contains("matches no client"));
  }

  // What each add sends, and what stays on the page.
  void addingRules_data() {
    // sentField is the request field that carries the input, result is the engine's verdict as
    // text, box is the expected message as "kind: text", and inputAfter is what the edit keeps. IP
    // rules are judged by the engine: 1.2.3 is sent, refused, reported in an error box and cleared
    // from the edit. Host-name and country rules are judged on the page: an empty or malformed
    // host, or no country picked, gets a box, and a duplicate, even one differing in case, is
    // dropped silently. None of these send anything.
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("sentField");  // empty: nothing sent
    QTest::addColumn<QString>("result");
    QTest::addColumn<QStringList>("rules");
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("inputAfter");
    const int ip = int(RuleKind::Ip), host = int(RuleKind::HostName), country = int(RuleKind::Country);
    QTest::newRow("ip taken") << ip << "192.168.1.x" << "ip" << "true" << QStringList{"10.0.0.x", "192.168.1.x"} << ""
                              << "192.168.1.x";
    QTest::newRow("ip refused") << ip << "1.2.3" << "ip" << "false" << QStringList{"10.0.0.x"}
                                << "error: Invalid IP address/rule entered." << "";
    QTest::newRow("host") << host << "*.example.org" << "filterData" << "true"
                          << QStringList{"*.example.com", "*.example.org"} << "" << "*.example.org";
    QTest::newRow("host twice") << host << "*.EXAMPLE.com" << "" << "" << QStringList{"*.example.com"} << "" << "*.EXAMPLE.com";
    QTest::newRow("host empty") << host << "" << "" << "" << QStringList{"*.example.com"}
                                << "error: A host name rule is made of letters, digits, '.', '-', '_' and '*', for "
                                   "example *.example.com"
                                << "";
    QTest::newRow("host bad") << host << "a b/c" << "" << "" << QStringList{"*.example.com"}
                              << "error: A host name rule is made of letters, digits, '.', '-', '_' and '*', for "
                                 "example *.example.com"
                              << "a b/c";
    QTest::newRow("country") << country << "UNITED STATES" << "countryName" << "true"
                             << QStringList{"CHILE", "Russia", "UNITED STATES"} << "" << "";
    QTest::newRow("country twice") << country << "CHILE" << "" << "" << QStringList{"CHILE", "Russia"} << "" << "";
    QTest::newRow("no country") << country << "" << "" << "" << QStringList{"CHILE", "Russia"}
                                << "error: Pick a country from the list first." << "";
  }
  void addingRules() {
    QFETCH(int, kind);
    QFETCH(QString, input);
    QFETCH(QString, sentField);
    QFETCH(QString, result);
    QFETCH(QStringList, rules);
    QFETCH(QString, box);
    QFETCH(QString, inputAfter);
    const auto k = RuleKind(kind);
    FrameFixture t;
    if (!t.open()) return;
    // The switches are set so that the kind's own tab is the one loaded: both off for IP, domain
    // on for host names, country on for countries.
    FilterRulesPage* page = showPage(t, k == RuleKind::HostName, k == RuleKind::Country);
    RuleListPanel* panel = page->panel(k);
    // Forgetting the loads and boxes leaves sent() and boxTexts() with only what the add does.
    t.forget();
    if (k == RuleKind::Country)
      panel->ui().RuleComboBox->setCurrentIndex(panel->ui().RuleComboBox->findText(input));
    else
      panel->ui().RuleEdit->setText(input);
    const std::string type = k == RuleKind::Ip ? "ADD_FTP_FILTER_IP"
                             : k == RuleKind::HostName ? "ADD_FTP_FILTER_DOMAIN"
                                                       : "ADD_FTP_FILTER_COUNTRY";
    // The verdict is scripted only for rows that send. The request must carry the input under
    // sentField, and the answer's result field holds that row's verdict.
    if (!sentField.isEmpty()) {
      BVData answer(type, false);
      answer.setBool(Field::result, result == "true");
      t.script(type, {{sentField.toStdString(), input.toStdString()}}, answer);
    }
    panel->ui().AddButton->click();
    QCOMPARE(panel->rules(), rules);
    QCOMPARE(t.boxTexts(), box.isEmpty() ? QStringList() : QStringList{box});
    if (k != RuleKind::Country) QCOMPARE(panel->ui().RuleEdit->text(), inputAfter);
    if (sentField.isEmpty()) QVERIFY(t.sent().empty());
    t.f.verifyScript();
  }

  // Deleting changes only the page; applying sends the mode and the whole list.
  void applySendsModeAndList() {
    FrameFixture t;
    if (!t.open()) return;
    RuleListPanel* panel = showPage(t, false, false)->panel(RuleKind::Ip);
    t.forget();
    // The mode change and the emptied list stay on the page until Apply, which sends mode index 1
    // and the empty list as an empty filterData text.
    panel->ui().ModeComboBox->setCurrentIndex(1);
    panel->ui().DeleteAllButton->click();
    QVERIFY(t.sent().empty());
    t.script("SET_FTP_IP_FILTER_MODE_DATA", {{"filterMode", "1"}, {"filterData", ""}},
             FrameFixture::result(MessageType::SET_FTP_IP_FILTER_MODE_DATA, true));
    panel->ui().ApplyButton->click();
    t.f.verifyScript();
  }
};

BV_GUI_TEST(FilterPageTest)
#include "FilterPageTest.moc"
