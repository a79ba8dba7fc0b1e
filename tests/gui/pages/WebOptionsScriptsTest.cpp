// The web tab's Options page (server half with the restart step, domain half that
// starts only a stopped server) and its CGI and ISAPI pages (two parallel-list tables
// each, the time limit, browsing into a row, the interpreter question) against a
// scripted engine.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>

#include "gui/pages/HttpOptionsPage.h"
#include "gui/pages/HttpScriptsPage.h"
#include "gui/pages/ServerStatusPage.h"
#include "gui/pages/ValueListEditor.h"
#include "tests/gui/pages/FrameFixture.h"
#include "tests/gui/support/TestMain.h"
#include "ui_HttpOptionsPage.h"
#include "ui_HttpScriptsPage.h"
#include "ui_ServerStatusPage.h"

using namespace bv::gui;
using namespace bv::gui::test;
using Page = THttpServerFrame::Page;

namespace {

Fields d(Fields f = {}) { return WebFrameFixture::withDomain("Default", std::move(f)); }

HttpOptionsPage* showOptions(WebFrameFixture& t) {
  t.setDomains({"Default"});
  t.script("GET_HTTP_OPTIONS", d(),
           WebFrameFixture::reply(MessageType::GET_HTTP_OPTIONS, {{Field::ip, "0.0.0.0"},
                                                                  {Field::listeningPort, "8080"},
                                                                  {Field::connectionLimit, "128"},
                                                                  {Field::quotaEnabled, "TRUE"},
                                                                  {Field::maxPOSTSize, "4"}}));
  t.frame->setCurrentPageIndex(Page::Options);
  t.forget();
  return t.frame->optionsPage();
}

}  // namespace

class WebOptionsScriptsTest : public QObject {
  Q_OBJECT

 private slots:
  // A limit equal to the bar's position still shows; the server half goes without a
  // domain and runs the restart step.
  void serverHalfAppliesAndRestarts() {
    WebFrameFixture t;
    if (!t.open()) return;
    auto& ui = showOptions(t)->ui();
    QCOMPARE(ui.HTTPNumberOfConnectionsLabel->text(), QStringLiteral("128"));
    QVERIFY(ui.quotaChoiceCheckBox->isChecked());
    ui.HTTPIPButton->click();
    ui.HTTPDefaultPortButton->click();
    t.script("SET_HTTP_SERVER_OPTIONS", {{"ip", "0.0.0.0"}, {"listeningPort", "80"}, {"connectionLimit", "128"}},
             WebFrameFixture::result(MessageType::SET_HTTP_SERVER_OPTIONS, true));
    t.script("HTTP_SERVER_ACTIVE", {}, WebFrameFixture::result(MessageType::HTTP_SERVER_ACTIVE, true));
    t.script("GET_HTTP_USER_COUNT", {}, WebFrameFixture::reply(MessageType::GET_HTTP_USER_COUNT, {{Field::userCount, "0"}}));
    t.script("RESTART_HTTP_SERVER", {}, WebFrameFixture::result(MessageType::RESTART_HTTP_SERVER, true));
    ui.ApplyAndSaveServerSettingsButton->click();
    QVERIFY(t.sent().front().second.count("domainName") == 0);
    ui.ListeningPortWebLinkEdit->setText("99999");  // the engine would refuse it
    ui.ApplyAndSaveServerSettingsButton->click();
    QCOMPARE(t.f.prompts.count("error"), 1);
    t.f.verifyScript();
  }

  // A server that cannot start after "Apply & Save & Restart" (its port taken: the
  // restart answers false) is shown stopped, and a box says so and where the engine
  // wrote why.
  void serverHalfWhoseServerCannotStartSaysSo() {
    WebFrameFixture t;
    if (!t.open()) return;
    auto& ui = showOptions(t)->ui();
    t.script("SET_HTTP_SERVER_OPTIONS", {}, WebFrameFixture::result(MessageType::SET_HTTP_SERVER_OPTIONS, true));
    t.script("HTTP_SERVER_ACTIVE", {}, WebFrameFixture::result(MessageType::HTTP_SERVER_ACTIVE, false));
    t.script("RESTART_HTTP_SERVER", {}, WebFrameFixture::result(MessageType::RESTART_HTTP_SERVER, false));
    ui.ApplyAndSaveServerSettingsButton->click();
    QCOMPARE(t.boxTexts(), QStringList{WebFrameFixture::notStartedBox()});
    QCOMPARE(t.frame->statusPage()->ui().StatusLabel->text(), QStringLiteral("Stopped"));
    t.f.verifyScript();
  }

  // The domain half: a running server takes it as it is; a stopped one is started.
  void domainHalfStartsOnlyAStoppedServer_data() {
    QTest::addColumn<bool>("running");
    QTest::newRow("running") << true;
    QTest::newRow("stopped") << false;
  }
  void domainHalfStartsOnlyAStoppedServer() {
    QFETCH(bool, running);
    WebFrameFixture t;
    if (!t.open()) return;
    auto& ui = showOptions(t)->ui();
    ui.quotaChoiceCheckBox->click();
    ui.MaxPOSTSizeEdit->setText("16");
    t.script("SET_HTTP_DOMAIN_OPTIONS", d({{"quotaEnabled", "false"}, {"maxPOSTSize", "16"}}),
             WebFrameFixture::result(MessageType::SET_HTTP_DOMAIN_OPTIONS, true));
    t.script("HTTP_SERVER_ACTIVE", {}, WebFrameFixture::result(MessageType::HTTP_SERVER_ACTIVE, running));
    if (!running) {
      t.script("HTTP_SERVER_ACTIVE", {}, WebFrameFixture::result(MessageType::HTTP_SERVER_ACTIVE, false));
      t.script("RESTART_HTTP_SERVER", {}, WebFrameFixture::result(MessageType::RESTART_HTTP_SERVER, true));
    }
    ui.ApplyAndSaveDomainSettingsBitBtn->click();
    t.f.verifyScript();
  }

  // Items without a partner are left out; two rows of one extension go as two entries;
  // a browsed file goes into the selected row; the time limit takes four digits.
  void scriptTablesTravelAsParallelLists_data() {
    QTest::addColumn<bool>("cgi");
    QTest::newRow("CGI") << true;
    QTest::newRow("ISAPI") << false;
  }
  void scriptTablesTravelAsParallelLists() {
    QFETCH(bool, cgi);
    const std::string w = cgi ? "CGI" : "ISAPI";
    WebFrameFixture t;
    if (!t.open()) return;
    t.setDomains({"Default"});
    BVData answer = WebFrameFixture::lists(MessageType(cgi ? MessageType::GET_HTTP_CGI_DATA : MessageType::GET_HTTP_ISAPI_DATA),
                                           {});
    answer.setList(cgi ? Field::CGIExtensions : Field::ISAPIExtensions, {"php", "pl", "py"});
    answer.setList(cgi ? Field::CGIFiles : Field::ISAPIFiles, {"/usr/bin/php-cgi", "/usr/bin/perl"});
    answer.set(cgi ? Field::CGITimeout : Field::ISAPITimeout, "30");
    t.script("GET_HTTP_" + w + "_DATA", d(), answer);
    t.frame->setCurrentPageIndex(cgi ? Page::Cgi : Page::Isapi);
    HttpScriptsPage* page = cgi ? t.frame->cgiPage() : t.frame->isapiPage();
    auto& ui = page->ui();
    ValueListEditor* interpreters = ui.ValueListEditorInterpreters;
    QCOMPARE(interpreters->rowCount(), 2);
    interpreters->addRow("php", "/opt/php8/bin/php-cgi");
    interpreters->setCurrentCell(1, 0);
    t.f.prompts.paths = {QStringLiteral("/usr/bin/perl5")};
    ui.BrowseInterpreterBitBtn->click();
    QCOMPARE(t.f.prompts.pathModes.back(), RemotePathMode::ExistingFile);
    ui.MaxTimeoutEdit->setText("12345");
    QVERIFY(!ui.MaxTimeoutEdit->hasAcceptableInput() || ui.MaxTimeoutEdit->text().size() <= 4);
    ui.MaxTimeoutEdit->setText("60");
    t.script("SET_HTTP_" + w + "_DATA",
             d({{w + "Extensions", "php,php,pl"},
                {w + "Files", "/usr/bin/php-cgi,/opt/php8/bin/php-cgi,/usr/bin/perl5"},
                {w + "ExecutableExtensions", ""},
                {w + "AssignedPaths", ""},
                {w + "Timeout", "60"}}),
             WebFrameFixture::result(MessageType(cgi ? MessageType::SET_HTTP_CGI_DATA : MessageType::SET_HTTP_ISAPI_DATA),
                                     true));
    ui.ApplyAndSaveBitBtn->click();
    t.f.prompts.yesNo = {true};
    ui.HelpBitBtn->click();
    QCOMPARE(t.f.prompts.boxes.back().caption, QStringLiteral("Do you want to download the latest PHP interpreter now?"));
    QCOMPARE(t.f.prompts.openedUrls, QStringList{"https://www.php.net/"});
    t.f.verifyScript();
  }
};

BV_GUI_TEST(WebOptionsScriptsTest)
#include "WebOptionsScriptsTest.moc"
