// The Server Manager, Cache and Dynamic DNS pages against the real engine:
// tests/e2e/test_gui_fixed_pages.py starts BrisvelServerEngine on loopback (FTP servers
// "Main" and "Beta", a file already downloaded once through the file cache) and runs this
// program with
//   BV_ADMIN_PORT     the engine's administration port (root logs in with no password)
//   BV_FREE_PORT      a free port to move the administration endpoint to
//   BV_TAKEN_PORT     a port another socket holds
//   BV_CACHED_FILE    the name of the downloaded file
// Boxes and prompts are answered by a fake; everything else is the real program talking
// HTTP. The script checks the engine's side afterwards.
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTreeWidget>

#include "gui/pages/FixedPages.h"
#include "gui/pages/TCacheFrame.h"
#include "gui/pages/TDynamicDnsFrame.h"
#include "gui/pages/TServerManagerFrame.h"
#include "gui/shell/AdminClient.h"
#include "gui/shell/HttpAdminTransport.h"
#include "gui/shell/QtLoopDriver.h"
#include "gui/shell/TBVGUIMainForm.h"
#include "gui/shell/WindowHelpers.h"
#include "tests/gui/support/FakePrompts.h"
#include "tests/gui/support/TestMain.h"
#include "ui_TCacheFrame.h"
#include "ui_TDynamicDnsFrame.h"
#include "ui_TServerManagerFrame.h"

using namespace bv::gui;

namespace {

QString env(const char* name) { return qEnvironmentVariable(name); }

QStringList boxTexts(const test::FakePrompts& p) {
  QStringList out;
  for (const auto& b : p.boxes) out << b.text;
  return out;
}

}  // namespace

class FixedPagesFullStackTest : public QObject {
  Q_OBJECT

  std::unique_ptr<QTemporaryDir> m_settings;
  std::unique_ptr<QtLoopDriver> m_driver;
  std::unique_ptr<AdminClient> m_client;
  test::FakePrompts m_prompts;
  LoginData m_root;

  // A full load as `login`; the window is BVGUIMainForm while it lives.
  std::unique_ptr<TBVGUIMainForm> open(LoginData* login) {
    m_client->SetLoginData(login);
    auto main = std::make_unique<TBVGUIMainForm>();
    BVGUIMainForm = main.get();
    if (!main->InitialLoad()) return nullptr;
    return main;
  }

 private slots:
  void initTestCase() {
    if (env("BV_ADMIN_PORT").isEmpty()) QSKIP("run by tests/e2e/test_gui_fixed_pages.py");
    m_settings = std::make_unique<QTemporaryDir>();
    SetGuiIniFolder(m_settings->path());
    SetPrompts(&m_prompts);
    RegisterFixedPages();
    m_driver = std::make_unique<QtLoopDriver>();
    m_client = std::make_unique<AdminClient>(std::make_unique<HttpAdminTransport>());
    SetTheAdminClient(m_client.get());
    m_root = {"127.0.0.1", env("BV_ADMIN_PORT").toStdString(), "root", ""};
  }
  void cleanupTestCase() {
    SetTheAdminClient(nullptr);
    m_client.reset();
    SetPrompts(nullptr);
  }
  void init() { m_prompts.boxes.clear(); }

  // root adds an administrator and gives it "Beta"; logged in as that administrator, the
  // program shows "Beta" only, without the super administrator's pages.
  void delegatedAdministratorSeesOnlyItsServers() {
    auto main = open(&m_root);
    QVERIFY(main);
    auto* page = qobject_cast<TServerManagerFrame*>(main->serverManagerPage());
    Ui::TServerManagerFrame& u = page->ui();
    m_prompts.names = {"deleg", "pw123"};
    u.AddAdminUserBitBtn->click();
    QCOMPARE(u.AdminSettingsUsersListView->selectedItems().front()->text(0), QString("deleg"));
    QCOMPARE(u.AdminSettingsDelegation->currentWidget(), u.AdminSettingsPageControlWebFTP);
    const auto beta = u.AdminSettingsFTPListViewFrom->findItems("Beta", Qt::MatchExactly);
    QCOMPARE(beta.size(), 1);
    u.AdminSettingsFTPListViewFrom->setCurrentItem(beta.front());
    u.AdminSettingsFTPAssignBitBtn->click();
    QCOMPARE(u.AdminSettingsFTPListViewTo->count(), 1);
    main.reset();

    LoginData deleg{"127.0.0.1", m_root.Port, "deleg", "pw123"};
    auto theirs = open(&deleg);
    QVERIFY(theirs);
    QCOMPARE(theirs->ftpServerNames(), QStringList({"Beta"}));
    QVERIFY(!theirs->isSuper());
    QCOMPARE(theirs->pageControl()->count(), 2);  // Server Manager and "FTP - Beta"
    QCOMPARE(theirs->pageControl()->tabText(1), QString("FTP - Beta"));
    theirs.reset();
    QVERIFY2(m_prompts.boxes.empty(), qPrintable(boxTexts(m_prompts).join(" | ")));
  }

  // The 6-second timer of an administrator that is no super administrator asks only what
  // it may ask: no server's status (the engine refuses that to it), so no box comes up
  // while the program runs, also with its server's tab on display.
  void delegatedAdministratorsTimerAsksNothingRefused() {
    LoginData deleg{"127.0.0.1", m_root.Port, "deleg", "pw123"};
    auto main = open(&deleg);
    QVERIFY(main);
    QCOMPARE(main->pageControl()->count(), 2);
    main->pageControl()->setCurrentIndex(1);  // "FTP - Beta": its Paths page loads
    for (int tick = 0; tick < 4; ++tick) main->timerTick();
    QCOMPARE(main->elapsedSeconds(), 12);
    QVERIFY(!main->closingForGood());
    QVERIFY2(m_prompts.boxes.empty(), qPrintable(boxTexts(m_prompts).join(" | ")));
  }

  void cacheListFillsAndEmptiesOnClear() {
    auto main = open(&m_root);
    QVERIFY(main);
    auto* page = qobject_cast<TCacheFrame*>(main->pageControl()->widget(1));
    main->pageControl()->setCurrentWidget(page);
    QTreeWidget* list = page->ui().ListViewCache;
    QTreeWidgetItem* row = nullptr;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
      if (list->topLevelItem(i)->text(0).endsWith(env("BV_CACHED_FILE"))) row = list->topLevelItem(i);
    QVERIFY2(row, "the downloaded file is not listed");
    QCOMPARE(row->text(2), QString("1"));  // downloaded twice: one hit
    QCOMPARE(row->text(1), QString("200KB"));
    page->ui().ClearBitBtn->click();
    QCOMPARE(list->topLevelItemCount(), 0);
    page->RefreshBitBtnClick();
    QVERIFY(list->findItems(env("BV_CACHED_FILE"), Qt::MatchEndsWith).isEmpty());
    QVERIFY2(m_prompts.boxes.empty(), qPrintable(boxTexts(m_prompts).join(" | ")));
  }

  void dynamicDnsHostReachesTheEngine() {
    auto main = open(&m_root);
    QVERIFY(main);
    auto* page = qobject_cast<TDynamicDnsFrame*>(main->pageControl()->widget(2));
    main->pageControl()->setCurrentWidget(page);
    m_prompts.names = {"home.example.net"};
    page->ui().AddDynDNSDomainButton->click();
    QVERIFY(page->domainPending());
    page->ui().UserName->setText("alice");
    page->ui().Password->setText("s3cret");
    page->ui().DynamicDNSTypeComboBox->setCurrentIndex(0);
    page->ui().SaveDNSBtn->click();
    QVERIFY(!page->domainPending());
    QVERIFY2(m_prompts.boxes.empty(), qPrintable(boxTexts(m_prompts).join(" | ")));
  }

  // Last: the endpoint moves to a free port; a taken port is refused by the engine, which
  // stays where it was, and the program finds its way back there.
  void endpointMovesAndRollsBack() {
    auto main = open(&m_root);
    QVERIFY(main);
    auto* page = qobject_cast<TServerManagerFrame*>(main->serverManagerPage());
    Ui::TServerManagerFrame& u = page->ui();
    u.AdminServerIPLabeledEdit->setText("127.0.0.1");
    u.AdminServerPortLabeledEdit->setText(env("BV_FREE_PORT"));
    u.AdminServerSubmitBitBtn->click();
    QVERIFY2(m_prompts.boxes.empty(), qPrintable(boxTexts(m_prompts).join(" | ")));
    QCOMPARE(QString::fromStdString(m_client->Url()), "http://127.0.0.1:" + env("BV_FREE_PORT"));

    u.AdminServerPortLabeledEdit->setText(env("BV_TAKEN_PORT"));
    u.AdminServerSubmitBitBtn->click();
    QVERIFY(!m_prompts.boxes.empty());
    QCOMPARE(m_prompts.boxes.back().text, QString("Unable to change admin server settings!"));
    QCOMPARE(QString::fromStdString(m_client->Url()), "http://127.0.0.1:" + env("BV_FREE_PORT"));
    QCOMPARE(u.AdminServerPortLabeledEdit->text(), env("BV_FREE_PORT"));
    QVERIFY(!main->closingForGood());  // reloaded from the engine at its old place
    QCOMPARE(main->ftpServerNames().size(), 2);
  }
};

BV_GUI_TEST(FixedPagesFullStackTest)
BV_GUI_TEST_MAIN()
#include "FixedPagesFullStackTest.moc"
