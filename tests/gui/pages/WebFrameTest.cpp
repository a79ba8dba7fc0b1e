// The web server tab as a whole against a scripted engine: the pages a super and a
// delegated administrator get, what showing each page sends (the selected domain in
// every request whose type names one) and what an ERROR answer does, the words of the
// pages it shares with the FTP tab, the Status page's own steps, the domain bar
// (refill, adding, removing), and the domain switch: the page on display is loaded
// again for the new domain, so applying it never writes one domain's values into
// another.
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextEdit>
#include <QTreeWidget>
#include <functional>

#include "gui/pages/CompressionPage.h"
#include "gui/pages/FilterRulesPage.h"
#include "gui/pages/HttpDefaultPagesPage.h"
#include "gui/pages/HttpDomainBar.h"
#include "gui/pages/HttpErrorPagesPage.h"
#include "gui/pages/HttpFolderListingPage.h"
#include "gui/pages/HttpMimeTypesPage.h"
#include "gui/pages/HttpOptionsPage.h"
#include "gui/pages/LogSettingsPage.h"
#include "gui/pages/ServerStatusPage.h"
#include "tests/gui/pages/FrameFixture.h"
#include "tests/gui/support/TestMain.h"
#include "ui_FilterRulesPage.h"
#include "ui_HttpDomainBar.h"
#include "ui_LogSettingsPage.h"
#include "ui_RuleListPanel.h"
#include "ui_ServerStatusPage.h"

using namespace bv::gui;
using namespace bv::gui::test;
using Page = THttpServerFrame::Page;

namespace {

// The expectation of a request of type for the domain: domainName only where the type
// carries one.
Fields forDomain(const std::string& type, const std::string& domain, Fields fields = {}) {
  if (BVData(type, true).has(Field::domainName)) fields["domainName"] = domain;
  return fields;
}

// An answer of type: empty, or with result true.
BVData answer(const std::string& type, bool ok = false) {
  BVData r(type, false);
  if (ok) r.setBool(Field::result, true);
  return r;
}

// One page whose values belong to the selected domain: its load (answered with values
// that tell the domains apart), its apply, and the field of the apply that carries them.
struct DomainPage {
  const char* name;
  Page page;
  std::function<void(WebFrameFixture&, const std::string& domain, const std::string& tag)> scriptLoad;
  std::function<void(THttpServerFrame&)> apply;
  std::string set, field;
  std::function<std::string(const std::string& tag)> value;
  std::function<void(WebFrameFixture&)> scriptAfterSet = [](WebFrameFixture&) {};
};

const std::vector<DomainPage>& domainPages() {
  using T = WebFrameFixture;
  static const std::vector<DomainPage> pages = {
      {"Options", Page::Options,
       [](T& t, const std::string& d, const std::string& tag) {
         t.script("GET_HTTP_OPTIONS", forDomain("GET_HTTP_OPTIONS", d),
                  T::reply(MessageType::GET_HTTP_OPTIONS, {{Field::maxPOSTSize, tag == "a" ? "11" : "22"}}));
       },
       [](THttpServerFrame& f) { f.optionsPage()->applyDomainSettings(); }, "SET_HTTP_DOMAIN_OPTIONS", "maxPOSTSize",
       [](const std::string& tag) { return tag == "a" ? "11" : "22"; },
       [](T& t) { t.script("HTTP_SERVER_ACTIVE", {}, T::result(MessageType::HTTP_SERVER_ACTIVE, true)); }},
      {"Log", Page::Log,
       [](T& t, const std::string& d, const std::string& tag) {
         t.script("GET_HTTP_LOG_SETTINGS", forDomain("GET_HTTP_LOG_SETTINGS", d),
                  T::reply(MessageType::GET_HTTP_LOG_SETTINGS, {{Field::logFormat, "0"}, {Field::logRotationDay, tag}}));
         t.script("GET_HTTP_LOG_TEXT", forDomain("GET_HTTP_LOG_TEXT", d, {{"lastReadTime", "0"}}),
                  T::reply(MessageType::GET_HTTP_LOG_TEXT, {{Field::lastReadTime, "7"}}));
       },
       [](THttpServerFrame& f) { f.logPage()->saveSettings(); }, "SET_HTTP_LOG_SETTINGS", "logRotationDay",
       [](const std::string& tag) { return tag; }},
      {"Default Pages", Page::DefaultPages,
       [](T& t, const std::string& d, const std::string& tag) {
         t.script("GET_HTTP_DEFAULT_PAGES", forDomain("GET_HTTP_DEFAULT_PAGES", d),
                  T::lists(MessageType::GET_HTTP_DEFAULT_PAGES, {{Field::defaultPages, {tag + ".html"}}}));
       },
       [](THttpServerFrame& f) { f.defaultPagesPage()->saveSettings(); }, "SET_HTTP_DEFAULT_PAGES", "defaultPages",
       [](const std::string& tag) { return tag + ".html"; }},
      {"Error Pages", Page::ErrorPages,
       [](T& t, const std::string& d, const std::string& tag) {
         t.script("GET_HTTP_ERROR_PAGES", forDomain("GET_HTTP_ERROR_PAGES", d),
                  T::reply(MessageType::GET_HTTP_ERROR_PAGES, {{Field::Error404Page, "/srv/" + tag + "/404.html"}}));
       },
       [](THttpServerFrame& f) { f.errorPagesPage()->saveSettings(); }, "SET_HTTP_ERROR_PAGES", "Error404Page",
       [](const std::string& tag) { return "/srv/" + tag + "/404.html"; }},
      {"MIME Types", Page::MimeTypes,
       [](T& t, const std::string& d, const std::string& tag) {
         t.script("GET_HTTP_MIME_TYPES", forDomain("GET_HTTP_MIME_TYPES", d),
                  T::lists(MessageType::GET_HTTP_MIME_TYPES,
                           {{Field::mimeContentTypes, {"text/" + tag}}, {Field::mimeExtension, {tag}}}));
       },
       [](THttpServerFrame& f) { f.mimeTypesPage()->saveSettings(); }, "SET_HTTP_MIME_TYPES", "mimeContentTypes",
       [](const std::string& tag) { return "text/" + tag; }},
      {"Compression", Page::Compression,
       [](T& t, const std::string& d, const std::string& tag) {
         BVData r = T::lists(MessageType::GET_HTTP_COMPRESSION_TYPES,
                             {{Field::compressionExtensions, {"html"}}, {Field::compressionLevels, {"6"}}});
         r.set(Field::compressionMaxSize, tag == "a" ? "3" : "9");
         t.script("GET_HTTP_COMPRESSION_TYPES", forDomain("GET_HTTP_COMPRESSION_TYPES", d), r);
       },
       [](THttpServerFrame& f) { f.compressionPage()->saveSettings(); }, "SET_HTTP_COMPRESSION_TYPES",
       "compressionMaxSize", [](const std::string& tag) { return tag == "a" ? "3" : "9"; }},
      {"Folder Listing", Page::FolderListing,
       [](T& t, const std::string& d, const std::string& tag) {
         t.script("GET_HTTP_DEFAULT_PAGE_OPTIONS", forDomain("GET_HTTP_DEFAULT_PAGE_OPTIONS", d),
                  T::reply(MessageType::GET_HTTP_DEFAULT_PAGE_OPTIONS,
                           {{Field::defaultHTMLPageTITLE, "Files of " + tag}, {Field::defaultHTMLPageBackgroundColor, "FFFFFF"}}));
       },
       [](THttpServerFrame& f) { f.folderListingPage()->saveSettings(); }, "SET_HTTP_DEFAULT_PAGE_OPTIONS",
       "defaultHTMLPageTITLE", [](const std::string& tag) { return "Files of " + tag; }},
  };
  return pages;
}

// The words of the Filter and Log pages a frame shows: the resolution switches' captions
// and the country switch's hint, the IP list's mode hint, the log file's group box and
// the "Clear Screen" hint.
template <class Frame>
QStringList filterAndLogWords(Frame& frame) {
  auto& filter = frame.filterPage()->ui();
  auto& log = frame.logPage()->ui();
  return {filter.CountryResolutionCheckBox->text(), filter.DomainResolutionCheckBox->text(),
          filter.CountryResolutionCheckBox->toolTip(),
          frame.filterPage()->panel(RuleKind::Ip)->ui().ModeComboBox->toolTip(), log.LogFileGroupBox->title(),
          log.ClearRawLogsBitBtn->toolTip()};
}

}  // namespace

class WebFrameTest : public QObject {
  Q_OBJECT

 private slots:
  void superAndDelegatedAdministratorsGetTheirPages_data() {
    QTest::addColumn<bool>("super");
    QTest::addColumn<QStringList>("pages");
    QTest::newRow("super") << true
                           << QStringList({"Status", "Paths", "Users", "Options", "Filter", "Log", "Actions",
                                           "Default Pages", "Error Pages", "MIME Types", "Compression", "CGI", "ISAPI",
                                           "Folder Listing"});
    QTest::newRow("delegated") << false
                               << QStringList({"Paths", "Users", "Log", "Default Pages", "Error Pages", "Folder Listing"});
  }
  void superAndDelegatedAdministratorsGetTheirPages() {
    QFETCH(bool, super);
    QFETCH(QStringList, pages);
    WebFrameFixture t;
    if (!t.open(super)) return;
    QCOMPARE(WebFrameFixture::visibleTabs(t.frame->pageControl()), pages);
    QCOMPARE(FrameFixture::childTexts(t.frame->serverNode()), pages);
    QCOMPARE(t.frame->serverNode()->text(0), QStringLiteral("HTTP - Web"));
    QCOMPARE(t.frame->pageNode(Page::IsapiFilters), nullptr);
    QCOMPARE(t.frame->currentPageIndex(), int(Page::Paths));
    QVERIFY(t.sent().empty());  // nothing is asked before a page is shown
  }

  // Every page's load as it is sent (with the selected domain where its type carries
  // one), and an ERROR answer to it: the engine's text in one box and the failure path.
  void eachPageLoadsAndAnErrorEndsTheConnection_data() {
    QTest::addColumn<int>("page");
    QTest::addColumn<QString>("load");
    QTest::newRow("Status") << int(Page::Status) << "GET_HTTP_STATUS";
    QTest::newRow("Paths") << int(Page::Paths) << "GET_HTTP_USER_GROUP_LIST";
    QTest::newRow("Users") << int(Page::Users) << "GET_HTTP_USER_GROUP_LIST";
    QTest::newRow("Options") << int(Page::Options) << "GET_HTTP_OPTIONS";
    QTest::newRow("Filter") << int(Page::Filter) << "HTTP_DOMAIN_FILTER_ENABLED";
    QTest::newRow("Log") << int(Page::Log) << "GET_HTTP_LOG_SETTINGS";
    QTest::newRow("Default Pages") << int(Page::DefaultPages) << "GET_HTTP_DEFAULT_PAGES";
    QTest::newRow("Error Pages") << int(Page::ErrorPages) << "GET_HTTP_ERROR_PAGES";
    QTest::newRow("MIME Types") << int(Page::MimeTypes) << "GET_HTTP_MIME_TYPES";
    QTest::newRow("Compression") << int(Page::Compression) << "GET_HTTP_COMPRESSION_TYPES";
    QTest::newRow("CGI") << int(Page::Cgi) << "GET_HTTP_CGI_DATA";
    QTest::newRow("ISAPI") << int(Page::Isapi) << "GET_HTTP_ISAPI_DATA";
    QTest::newRow("Folder Listing") << int(Page::FolderListing) << "GET_HTTP_DEFAULT_PAGE_OPTIONS";
  }
  void eachPageLoadsAndAnErrorEndsTheConnection() {
    QFETCH(int, page);
    QFETCH(QString, load);
    WebFrameFixture t;
    if (!t.open()) return;
    t.setDomains({"Default", "shop.example"});
    t.expect(load.toStdString(), forDomain(load.toStdString(), "shop.example"))
        .answer(GuiFixture::error("Engine says no"));
    t.frame->setCurrentPageIndex(page);
    QCOMPARE(t.boxTexts(), QStringList{"error: Error in response from server: Engine says no"});
    QVERIFY(t.main->closingForGood());
    t.f.verifyScript();
  }

  // Without a selected domain (before the first refill) no page of a domain asks
  // anything; the server's status does.
  void domainPagesWaitForADomain() {
    WebFrameFixture t;
    if (!t.open()) return;
    for (Page p : {Page::Paths, Page::Users, Page::Options, Page::Log, Page::DefaultPages, Page::ErrorPages,
                   Page::MimeTypes, Page::Compression, Page::Cgi, Page::Isapi, Page::FolderListing})
      t.frame->setCurrentPageIndex(p);
    t.frame->refreshActivePage();  // the Log page's poll neither
    QVERIFY(t.sent().empty());
    t.script("GET_HTTP_STATUS", {}, GuiFixture::status(MessageType::GET_HTTP_STATUS, 0));
    t.frame->refreshStatus();
    QCOMPARE(t.frame->statusPage()->ui().DeleteServerButton->text(), QStringLiteral("Remove HTTP Server"));
    t.f.verifyScript();
  }

  // The Filter and Log pages the two tabs share speak each its own tab's words: the web
  // tab's captions, and no hints where the FTP tab has them.
  void filterAndLogPagesSpeakTheirTabsWords_data() {
    QTest::addColumn<bool>("web");
    QTest::addColumn<QStringList>("words");
    QTest::newRow("FTP") << false
                         << QStringList{"Enable country filter", "Enable domain filter",
                                        "Sets the country resolution for logging and filtering",
                                        "Chooses the IP filtering schema", "Log File", "Clears screen logs"};
    QTest::newRow("web") << true << QStringList{"Country filter", "Domain filter", "", "", "Log File Path", ""};
  }
  void filterAndLogPagesSpeakTheirTabsWords() {
    QFETCH(bool, web);
    QFETCH(QStringList, words);
    if (web) {
      WebFrameFixture t;
      if (!t.open()) return;
      QCOMPARE(filterAndLogWords(*t.frame), words);
    } else {
      FrameFixture t;
      if (!t.open()) return;
      QCOMPARE(filterAndLogWords(*t.frame), words);
    }
  }

  // Start and Restart: afterwards the web page asks whether the server runs and shows
  // that (not the restart's answer), also when the restart was declined.
  void startAndRestartShowWhetherTheServerRuns_data() {
    QTest::addColumn<bool>("running");
    QTest::addColumn<bool>("yes");
    QTest::addColumn<bool>("restarts");
    QTest::addColumn<bool>("runsAfter");
    QTest::addColumn<QStringList>("boxes");
    const QString question =
        "question: The changes you have made requires the restarting of server which requires the disconnection of "
        "the connected 3 users. Do you accept to restart?";
    const QString portTaken = WebFrameFixture::notStartedBox();
    QTest::newRow("running, clients, declined") << true << false << false << true << QStringList{question};
    QTest::newRow("running, clients, restarted") << true << true << true << true << QStringList{question};
    QTest::newRow("stopped, started") << false << false << true << true << QStringList{};
    QTest::newRow("stopped, port taken") << false << false << true << false << QStringList{portTaken};
  }
  void startAndRestartShowWhetherTheServerRuns() {
    QFETCH(bool, running);
    QFETCH(bool, yes);
    QFETCH(bool, restarts);
    QFETCH(bool, runsAfter);
    QFETCH(QStringList, boxes);
    WebFrameFixture t;
    if (!t.open()) return;
    t.f.prompts.yesNo.push_back(yes);
    t.script("HTTP_SERVER_ACTIVE", {}, WebFrameFixture::result(MessageType::HTTP_SERVER_ACTIVE, running));
    if (running)
      t.script("GET_HTTP_USER_COUNT", {}, WebFrameFixture::reply(MessageType::GET_HTTP_USER_COUNT, {{Field::userCount, "3"}}));
    if (restarts)  // its answer says nothing of the server's state
      t.script("RESTART_HTTP_SERVER", {}, WebFrameFixture::result(MessageType::RESTART_HTTP_SERVER, true));
    t.script("HTTP_SERVER_ACTIVE", {}, WebFrameFixture::result(MessageType::HTTP_SERVER_ACTIVE, runsAfter));
    auto& ui = t.frame->statusPage()->ui();
    (running ? ui.RestartBitBtn : ui.StartBitBtn)->click();
    QCOMPARE(ui.StatusLabel->text(), runsAfter ? QStringLiteral("Running") : QStringLiteral("Stopped"));
    QCOMPARE(t.boxTexts(), boxes);
    t.f.verifyScript();
  }

  // The stop step ends quietly when an exchange fails: the program goes on, and a failed
  // stop gives Stop and Restart back. The remove button has the web page's hint.
  void stopFailsQuietly() {
    WebFrameFixture t;
    if (!t.open()) return;
    auto& ui = t.frame->statusPage()->ui();
    t.frame->statusPage()->showRunning();
    t.expect("GET_HTTP_USER_COUNT").answer(GuiFixture::error("count refused"));
    ui.StopBitBtn->click();
    QVERIFY(!t.main->closingForGood());
    t.script("GET_HTTP_USER_COUNT", {}, WebFrameFixture::reply(MessageType::GET_HTTP_USER_COUNT, {{Field::userCount, "0"}}));
    t.expect("STOP_HTTP_SERVER").answer(GuiFixture::error("stop refused"));
    ui.StopBitBtn->click();
    QVERIFY(!t.main->closingForGood());
    QVERIFY(ui.StopBitBtn->isEnabled() && ui.RestartBitBtn->isEnabled());
    QCOMPARE(ui.StatusLabel->text(), QStringLiteral("Running"));
    QCOMPARE(ui.DeleteServerButton->toolTip(), QStringLiteral("Removes the HTTP server"));
    t.f.verifyScript();
  }

  // The main window's refill: the first one takes the last domain of the list; later
  // ones keep the selection while it is listed, else take the last domain. A long name
  // is shown by its end.
  void refillKeepsOrReplacesTheSelection() {
    WebFrameFixture t;
    if (!t.open()) return;
    HttpDomainBar* bar = t.frame->domainBar();
    t.setDomains({"Default"});
    QCOMPARE(t.frame->selectedDomain(), QStringLiteral("Default"));
    QCOMPARE(bar->ui().CurrentDomainLabel->text(), QStringLiteral("Default"));
    t.setDomains({"alpha.example", "Default", "zeta.example"});
    QCOMPARE(t.frame->selectedDomain(), QStringLiteral("Default"));
    QCOMPARE(bar->ui().DomainsListView->currentItem()->text(), QStringLiteral("Default"));
    const QString longName = QStringLiteral("a-rather-long-sub.domain.example");  // 32 characters
    t.setDomains({"Default", longName});
    QCOMPARE(t.frame->selectedDomain(), QStringLiteral("Default"));
    bar->selectIndex(1);
    QCOMPARE(bar->ui().CurrentDomainLabel->text(), QStringLiteral("...") + longName.right(23));
    t.setDomains({"Default", "other.example"});  // removed elsewhere
    QCOMPARE(t.frame->selectedDomain(), QStringLiteral("other.example"));
    t.setDomains({});
    QCOMPARE(t.frame->selectedDomain(), QString());
    QVERIFY(t.sent().empty());  // the Paths page is on show but was loaded by nobody
  }

  // The main window making the tab current: the domain list (sorted ignoring case), the
  // last domain selected the first time, the page on display loaded for it; the next
  // time the same domain stays selected.
  void theMainWindowFillsTheDomainList() {
    WebFrameFixture t;
    if (!t.open()) return;
    for (int round = 0; round < 2; ++round) {
      t.script("GET_HTTP_DOMAIN_LIST", {}, WebFrameFixture::lists(MessageType::GET_HTTP_DOMAIN_LIST,
                                                                 {{Field::domainList, {"shop", "Default", "blog"}}}));
      t.script("GET_HTTP_USER_GROUP_LIST", {{"domainName", "shop"}}, WebFrameFixture::reply(MessageType::GET_HTTP_USER_GROUP_LIST));
      t.script("GET_HTTP_ALL_PATHS", {{"domainName", "shop"}}, WebFrameFixture::reply(MessageType::GET_HTTP_ALL_PATHS));
      t.main->pageControl()->setCurrentIndex(round == 0 ? t.main->firstServerTab() : 0);
      if (round == 1) t.main->pageControl()->setCurrentIndex(t.main->firstServerTab());
      QCOMPARE(t.frame->domainBar()->domains(), QStringList({"blog", "Default", "shop"}));
      QCOMPARE(t.frame->selectedDomain(), QStringLiteral("shop"));
    }
    t.f.verifyScript();
  }

  void addDomain_data() {
    QTest::addColumn<bool>("super");
    QTest::addColumn<QString>("answer");  // the name prompt's answer; null: cancelled
    QTest::addColumn<QString>("result");  // the engine's answer; empty: nothing is sent
    QTest::addColumn<QStringList>("boxes");
    QTest::addColumn<QString>("selected");
    QTest::newRow("delegated") << false << "" << "" << QStringList{"error: This operation is not supported for the user:root."}
                               << "shop";
    QTest::newRow("cancelled") << true << QString() << "" << QStringList{} << "shop";
    QTest::newRow("listed in other case")
        << true << "SHOP" << "" << QStringList{"info: The domain SHOP already exists. Please either delete or modify it."}
        << "shop";
    QTest::newRow("added") << true << "blog.example" << "true" << QStringList{} << "blog.example";
    QTest::newRow("refused") << true << "blog.example" << "false"
                             << QStringList{"error: The domain blog.example was not added."} << "shop";
  }
  void addDomain() {
    QFETCH(bool, super);
    QFETCH(QString, answer);
    QFETCH(QString, result);
    QFETCH(QStringList, boxes);
    QFETCH(QString, selected);
    WebFrameFixture t;
    if (!t.open(super)) return;
    t.setDomains({"Default", "shop"});
    t.showQuietly(Page::Paths);
    t.f.prompts.names = {answer};
    if (!result.isEmpty())
      t.script("ADD_HTTP_DOMAIN", {{"domainName", answer.toStdString()}},
               WebFrameFixture::result(MessageType::ADD_HTTP_DOMAIN, result == "true"));
    if (result == "true") {  // the new domain's Paths page is loaded
      t.script("GET_HTTP_USER_GROUP_LIST", {{"domainName", "blog.example"}},
               WebFrameFixture::reply(MessageType::GET_HTTP_USER_GROUP_LIST));
      t.script("GET_HTTP_ALL_PATHS", {{"domainName", "blog.example"}}, WebFrameFixture::reply(MessageType::GET_HTTP_ALL_PATHS));
    }
    t.frame->domainBar()->ui().AddDomainButton->click();
    QCOMPARE(t.boxTexts(), boxes);
    QCOMPARE(t.frame->selectedDomain(), selected);
    QCOMPARE(t.frame->domainBar()->domains().contains(QStringLiteral("blog.example")), result == "true");
    t.f.verifyScript();
  }

  // Removing: "Default" never, a question first; the next domain becomes the selected
  // one and the page on display is loaded for it.
  void removeDomainSelectsAnother() {
    WebFrameFixture t;
    if (!t.open()) return;
    t.setDomains({"Default", "blog", "shop"});
    t.showQuietly(Page::DefaultPages);
    HttpDomainBar* bar = t.frame->domainBar();
    t.script("GET_HTTP_DEFAULT_PAGES", {{"domainName", "Default"}}, WebFrameFixture::reply(MessageType::GET_HTTP_DEFAULT_PAGES));
    bar->selectIndex(0);
    t.forget();
    bar->ui().RemoveDomainButton->click();
    QCOMPARE(t.boxTexts(), QStringList{"info: The default domain is not allowed to be deleted."});

    t.script("GET_HTTP_DEFAULT_PAGES", {{"domainName", "blog"}}, WebFrameFixture::reply(MessageType::GET_HTTP_DEFAULT_PAGES));
    bar->selectIndex(1);
    t.forget();
    t.f.prompts.yesNo = {false, true};
    bar->ui().RemoveDomainButton->click();  // No
    QVERIFY(t.sent().empty());
    t.script("DELETE_HTTP_DOMAIN", {{"domainName", "blog"}}, WebFrameFixture::result(MessageType::DELETE_HTTP_DOMAIN, true));
    t.script("GET_HTTP_DEFAULT_PAGES", {{"domainName", "shop"}},
             WebFrameFixture::lists(MessageType::GET_HTTP_DEFAULT_PAGES, {{Field::defaultPages, {"shop.html"}}}));
    bar->ui().RemoveDomainButton->click();  // Yes
    QCOMPARE(t.f.prompts.boxes.at(1).text, QStringLiteral("Do you really want to delete the domain blog ?"));
    QCOMPARE(bar->domains(), QStringList({"Default", "shop"}));
    QCOMPARE(t.frame->selectedDomain(), QStringLiteral("shop"));
    QCOMPARE(t.frame->defaultPagesPage()->pages(), QStringList{"shop.html"});
    t.f.verifyScript();
  }

  // The heart of the domain bar: with a page of a domain on display, choosing another
  // domain loads the page for it, and its apply then names that domain with that
  // domain's values (never the values loaded for the domain before).
  void switchingDomainsNeverWritesIntoAnotherDomain_data() {
    QTest::addColumn<int>("row");
    for (std::size_t i = 0; i < domainPages().size(); ++i) QTest::newRow(domainPages()[i].name) << int(i);
  }
  void switchingDomainsNeverWritesIntoAnotherDomain() {
    QFETCH(int, row);
    const DomainPage& p = domainPages()[static_cast<std::size_t>(row)];
    WebFrameFixture t;
    if (!t.open()) return;
    t.setDomains({"a.example", "b.example"});  // b.example, the last, is selected
    p.scriptLoad(t, "b.example", "b");
    t.frame->setCurrentPageIndex(p.page);
    p.scriptLoad(t, "a.example", "a");
    t.frame->domainBar()->ui().DomainsListView->setCurrentRow(0);  // a click on a.example
    QCOMPARE(t.frame->selectedDomain(), QStringLiteral("a.example"));
    t.expect(p.set, forDomain(p.set, "a.example", {{p.field, p.value("a")}}))
        .answer(answer(p.set, true));
    p.scriptAfterSet(t);
    p.apply(*t.frame);
    t.f.verifyScript();
  }

  // Pages of the server's (Status, Actions, CGI, ISAPI) are not reloaded by a switch;
  // the screen log is emptied and the next poll starts again from 0 for the new domain.
  void switchingLeavesServerPagesAndRestartsTheScreenLog() {
    WebFrameFixture t;
    if (!t.open()) return;
    t.setDomains({"a.example", "b.example"});
    t.showQuietly(Page::Cgi);
    t.frame->domainBar()->selectIndex(0);
    QVERIFY(t.sent().empty());

    t.showQuietly(Page::Log);
    LogSettingsPage* log = t.frame->logPage();
    t.script("GET_HTTP_LOG_TEXT", {{"domainName", "a.example"}, {"lastReadTime", "0"}},
             WebFrameFixture::reply(MessageType::GET_HTTP_LOG_TEXT, {{Field::logLines, "\"1 GET /a\""}, {Field::lastReadTime, "42"}}));
    t.frame->refreshActivePage();
    QCOMPARE(log->lastReadTime(), 42);
    QVERIFY(!log->ui().ServerRichEdit->toPlainText().isEmpty());
    t.script("GET_HTTP_LOG_SETTINGS", {{"domainName", "b.example"}},
             WebFrameFixture::reply(MessageType::GET_HTTP_LOG_SETTINGS, {{Field::logFormat, "0"}}));
    t.script("GET_HTTP_LOG_TEXT", {{"domainName", "b.example"}, {"lastReadTime", "0"}},
             WebFrameFixture::reply(MessageType::GET_HTTP_LOG_TEXT, {{Field::lastReadTime, "5"}}));
    t.frame->domainBar()->selectIndex(1);
    QVERIFY(log->ui().ServerRichEdit->toPlainText().isEmpty());
    QCOMPARE(log->lastReadTime(), 5);
    t.f.verifyScript();
  }

  // Paths, Users and Filter are loaded again by a switch too.
  void switchingReloadsTheAccountPages_data() {
    QTest::addColumn<int>("page");
    QTest::addColumn<QStringList>("loads");
    QTest::newRow("Paths") << int(Page::Paths) << QStringList{"GET_HTTP_USER_GROUP_LIST", "GET_HTTP_ALL_PATHS"};
    QTest::newRow("Users") << int(Page::Users) << QStringList{"GET_HTTP_USER_GROUP_LIST"};
    QTest::newRow("Filter") << int(Page::Filter)
                            << QStringList{"HTTP_DOMAIN_FILTER_ENABLED", "HTTP_COUNTRY_FILTER_ENABLED",
                                           "GET_HTTP_IP_FILTER_MODE_DATA"};
  }
  void switchingReloadsTheAccountPages() {
    QFETCH(int, page);
    QFETCH(QStringList, loads);
    WebFrameFixture t;
    if (!t.open()) return;
    t.setDomains({"a.example", "b.example"});
    t.showQuietly(page);
    for (const QString& load : loads) {
      const std::string type = load.toStdString();
      t.script(type, forDomain(type, "a.example"), answer(type));
    }
    t.frame->domainBar()->selectIndex(0);
    t.f.verifyScript();
  }
};

BV_GUI_TEST(WebFrameTest)
#include "WebFrameTest.moc"
