// The FTP server tab against the real engine, one step at a time: tests/e2e/
// test_gui_ftp_pages.py starts the engine, runs this program and drives it through
// stdin, checking each step's effect with a real FTP client in between.
//   BV_ADMIN_PORT   the engine's administration port
// Commands (one per line on stdin; the program answers "@@ok <command>" or
// "@@fail <why>" on stdout, and "@@country <name>" while kicking):
//   options PORT              Options page: listen on 127.0.0.1:PORT, apply (and start)
//   account USER PASS FOLDER  Users page: group "crew", user USER in it; Paths page:
//                             FOLDER for USER (the engine gives it list and download),
//                             made the home folder
//   upload USER FOLDER        Paths page: tick Upload on FOLDER for USER
//   limits USER KBPS BANNER   Users page: download limit of USER; Messages page: banner
//   banner TEXT               Messages page: the banner
//   said COMMAND ...          runs the command, which must bring exactly one box; answers
//                             "@@box <kind> <text>" (\r and \n written as such) before "@@ok said"
//   country-on                Filter page: country resolution on
//   kick USER PORT            Actions page: the connection of USER from PORT is disconnected
//   block                     Filter page: the country of the kicked connection blocked
//   server start|stop|restart Status page: shown (its state read), then the button clicked
//   state                     answers "@@state <state> start=0|1 stop=0|1 restart=0|1",
//                             the Status page's state and which of its buttons are enabled
//   end                       closes the connection
// Prompts and the folder picker are answered by the test; any other message box fails it.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTreeWidget>

#include "gui/pages/AccountTree.h"
#include "gui/pages/AccountUsersPage.h"
#include "gui/pages/ConnectionsPage.h"
#include "gui/pages/FilterRulesPage.h"
#include "gui/pages/FtpMessagesPage.h"
#include "gui/pages/FtpOptionsPage.h"
#include "gui/pages/FtpPathsPage.h"
#include "gui/pages/RightsPanel.h"
#include "gui/pages/ServerStatusPage.h"
#include "gui/pages/TFtpServerFrame.h"
#include "gui/pages/ValueListEditor.h"
#include "gui/shell/TBVGUIMainForm.h"
#include "gui/shell/WindowHelpers.h"
#include "tests/gui/fullstack/EngineSession.h"
#include "tests/gui/fullstack/StepLoop.h"
#include "tests/gui/support/FakePrompts.h"
#include "tests/gui/support/TestMain.h"
#include "ui_AccountUsersPage.h"
#include "ui_ConnectionsPage.h"
#include "ui_FilterRulesPage.h"
#include "ui_FtpMessagesPage.h"
#include "ui_FtpOptionsPage.h"
#include "ui_FtpPathsPage.h"
#include "ui_RuleListPanel.h"
#include "ui_ServerStatusPage.h"

using namespace bv::gui;
using Page = TFtpServerFrame::Page;

namespace {

// The row whose first column is text (and, when given, whose column column is value).
QTreeWidgetItem* findRow(QTreeWidget* list, const QString& text, int column = -1, const QString& value = {}) {
  for (int i = 0; i < list->topLevelItemCount(); ++i) {
    QTreeWidgetItem* row = list->topLevelItem(i);
    if (row->text(0) == text && (column < 0 || row->text(column) == value)) return row;
  }
  return nullptr;
}

class Driver {
 public:
  Driver(TFtpServerFrame& frame, test::FakePrompts& prompts) : m_frame(frame), m_prompts(prompts) {}

  // Runs one command; false with why set when it failed.
  bool run(const QStringList& c) {
    const QString& cmd = c.value(0);
    if (cmd == "options") return options(c.value(1));
    if (cmd == "account") return account(c.value(1), c.value(2), c.value(3));
    if (cmd == "upload") return upload(c.value(1), c.value(2));
    if (cmd == "limits") return limits(c.value(1), c.value(2), c.mid(3).join(' '));
    if (cmd == "banner") return banner(c.mid(1).join(' '));
    if (cmd == "said") return said(c.mid(1));
    if (cmd == "country-on") return countryOn();
    if (cmd == "kick") return kick(c.value(1), c.value(2));
    if (cmd == "block") return block();
    if (cmd == "server") return server(c.value(1));
    if (cmd == "state") return state();
    why = "unknown command " + cmd;
    return false;
  }

  QString why;

 private:
  bool check(bool ok, const QString& what) {
    if (!ok && why.isEmpty()) why = what;
    return ok;
  }

  bool options(const QString& port) {
    m_frame.setCurrentPageIndex(Page::Options);
    auto& ui = m_frame.optionsPage()->ui();
    ui.IPEdit->setText("127.0.0.1");
    ui.ListeningPortMaskEdit->setText(port);
    ui.EnableAntiHammeringCheckBox->setChecked(false);
    ui.ApplyAndSaveFTPOptionsBitBtn->click();
    return true;
  }

  bool account(const QString& user, const QString& password, const QString& folder) {
    m_frame.setCurrentPageIndex(Page::Users);
    AccountUsersPage* users = m_frame.usersPage();
    m_prompts.names = {QStringLiteral("crew")};
    users->addGroup();
    if (!check(users->ui().TreeViewUsers->currentItem() &&
                   users->ui().TreeViewUsers->currentItem()->text(0) == "crew",
               "the new group is not selected"))
      return false;
    m_prompts.names = {user, password};
    users->addUser();
    if (!check(users->ui().TreeViewUsers->findNode(user), "the new user is not in the tree")) return false;

    m_frame.setCurrentPageIndex(Page::Paths);
    FtpPathsPage* paths = m_frame.pathsPage();
    auto& ui = paths->ui();
    ui.TreeViewSettings->setCurrentItem(ui.TreeViewSettings->findNode(user));
    m_prompts.paths = {folder};
    paths->addFolder();
    QTreeWidgetItem* row = findRow(ui.ListViewSettings, folder);
    if (!check(row, "the folder was not added")) return false;
    ui.ListViewSettings->setCurrentItem(row);
    RightsPanel* rights = ui.RightsBoxes;
    if (!check(rights->box(bv::protocol::Field::listChecked)->isChecked() &&
                   rights->box(bv::protocol::Field::downloadChecked)->isChecked() &&
                   !rights->box(bv::protocol::Field::uploadChecked)->isChecked(),
               "a new folder should come with list and download, without upload"))
      return false;
    if (!ui.CheckBoxHome->isChecked()) ui.CheckBoxHome->click();  // the first folder may be home already
    return check(ui.CheckBoxHome->isChecked(), "the home folder was not set");
  }

  bool upload(const QString& user, const QString& folder) {
    m_frame.setCurrentPageIndex(Page::Paths);
    auto& ui = m_frame.pathsPage()->ui();
    ui.TreeViewSettings->setCurrentItem(ui.TreeViewSettings->findNode(user));
    ui.ListViewSettings->setCurrentItem(findRow(ui.ListViewSettings, folder));
    QCheckBox* up = ui.RightsBoxes->box(bv::protocol::Field::uploadChecked);
    if (!check(up->isEnabled() && !up->isChecked(), "Upload is not ready to tick")) return false;
    up->click();
    return true;
  }

  bool limits(const QString& user, const QString& kbps, const QString& banner) {
    m_frame.setCurrentPageIndex(Page::Users);
    auto& ui = m_frame.usersPage()->ui();
    ui.TreeViewUsers->setCurrentItem(ui.TreeViewUsers->findNode(user));
    ui.ValueListEditorSpeedLimits->item(AccountUsersPage::DownloadSpeed, 1)->setText(kbps);
    m_frame.setCurrentPageIndex(Page::Messages);
    m_frame.messagesPage()->ui().BannerEdit->setText(banner);
    m_frame.messagesPage()->ui().ApplyAndSaveMessagesBitBtn->click();
    return true;
  }

  bool banner(const QString& text) {
    m_frame.setCurrentPageIndex(Page::Messages);
    m_frame.messagesPage()->ui().BannerEdit->setText(text);
    m_frame.messagesPage()->ui().ApplyAndSaveMessagesBitBtn->click();
    return true;
  }

  // The box a command brought, for the test to judge.
  bool said(const QStringList& command) {
    if (!check(!command.isEmpty() && command[0] != "said", "said needs a command")) return false;
    const bool ok = run(command);
    if (!check(m_prompts.boxes.size() == 1, QStringLiteral("%1 boxes instead of one").arg(m_prompts.boxes.size())))
      return false;
    const test::FakePrompts::Box box = m_prompts.boxes[0];
    m_prompts.boxes.clear();
    const QString text = QString(box.text).replace('\r', QStringLiteral("\\r")).replace('\n', QStringLiteral("\\n"));
    test::Say("box " + box.kind + " " + text);
    return ok;
  }

  bool countryOn() {
    m_frame.setCurrentPageIndex(Page::Filter);
    QCheckBox* box = m_frame.filterPage()->ui().CountryResolutionCheckBox;
    if (!box->isChecked()) box->click();
    return check(box->isChecked(), "country resolution is off");
  }

  bool kick(const QString& user, const QString& port) {
    constexpr int kPortColumn = 3;
    m_frame.setCurrentPageIndex(Page::Actions);
    auto& ui = m_frame.actionsPage()->ui();
    QTreeWidgetItem* row = findRow(ui.ListViewReports, user, kPortColumn, port);
    for (int i = 0; i < 50 && !row; ++i) {  // the engine lists a session once it logged in
      QTest::qWait(100);
      ui.RefreshActionsBitBtn->click();
      row = findRow(ui.ListViewReports, user, kPortColumn, port);
    }
    if (!check(row, "no connection of " + user + " from port " + port)) return false;
    m_country = row->text(4);
    test::Say("country " + m_country);
    ui.ListViewReports->setCurrentItem(row);
    ui.DisconnectSelectedBitBtn->click();
    return check(!findRow(ui.ListViewReports, user, kPortColumn, port), "the row stayed");
  }

  bool block() {
    m_frame.setCurrentPageIndex(Page::Filter);
    FilterRulesPage* filter = m_frame.filterPage();
    RuleListPanel* panel = filter->panel(RuleKind::Country);
    if (!check(filter->ui().FilterPageControl->currentWidget() == panel, "the country tab is not in front"))
      return false;
    auto& ui = panel->ui();
    const int index = ui.RuleComboBox->findText(m_country);
    if (!check(index >= 0, "the list offers no \"" + m_country + "\"")) return false;
    ui.RuleComboBox->setCurrentIndex(index);
    ui.AddButton->click();
    ui.ModeComboBox->setCurrentIndex(1);  // block only the countries listed
    ui.ApplyButton->click();
    return check(panel->rules().contains(m_country), "the country is not listed");
  }

  bool server(const QString& action) {
    m_frame.setCurrentPageIndex(Page::Status);
    auto& ui = m_frame.statusPage()->ui();
    QPushButton* button = action == "start"     ? ui.StartBitBtn
                          : action == "stop"    ? ui.StopBitBtn
                          : action == "restart" ? ui.RestartBitBtn
                                                : nullptr;
    if (!check(button, "no server action " + action) || !check(button->isEnabled(), action + " is disabled"))
      return false;
    button->click();
    return true;
  }

  bool state() {
    auto& ui = m_frame.statusPage()->ui();
    const auto on = [](const QPushButton* b) { return b->isEnabled() ? QStringLiteral("1") : QStringLiteral("0"); };
    test::Say(QStringLiteral("state %1 start=%2 stop=%3 restart=%4")
                  .arg(ui.StatusLabel->text(), on(ui.StartBitBtn), on(ui.StopBitBtn), on(ui.RestartBitBtn)));
    return true;
  }

  TFtpServerFrame& m_frame;
  test::FakePrompts& m_prompts;
  QString m_country;
};

}  // namespace

class FtpPagesFullStackTest : public QObject {
  Q_OBJECT

 private slots:
  void stepsDrivenByTheFtpClient() {
    const QString port = qEnvironmentVariable("BV_ADMIN_PORT");
    if (port.isEmpty() || !qEnvironmentVariableIsSet("BV_FTP_PAGES")) QSKIP("run by tests/e2e/test_gui_ftp_pages.py");
    test::FakePrompts prompts;
    test::EngineSession session(prompts, port);
    TBVGUIMainForm* main = session.connect();
    QVERIFY(main);
    TFtpServerFrame* frame = test::FindFrame<TFtpServerFrame>(*main, "Alpha");
    QVERIFY2(frame, "no tab of the FTP server Alpha");
    Driver steps(*frame, prompts);
    QVERIFY(test::RunSteps(session, prompts, [&](const QStringList& command, QString& why) {
      const bool ok = steps.run(command);
      why = steps.why;
      return ok;
    }));
    QVERIFY(session.closeConnection());
  }
};

BV_GUI_TEST(FtpPagesFullStackTest)
#include "FtpPagesFullStackTest.moc"
