// The web server tab against the real engine, one step at a time: tests/e2e/
// test_gui_web_pages.py starts the engine with a web server "Web", runs this program
// and drives it through stdin (StepLoop.h), checking each step's effect with curl.
//   BV_ADMIN_PORT   the engine's administration port
// Commands:
//   options PORT                  Options page: listen on 127.0.0.1:PORT, apply (and start)
//   taken PORT                    the same on a port another program holds: the server is
//                                 shown stopped and one box says it could not start
//   domain NAME                   domain bar: add NAME (it becomes the selected domain)
//   private FOLDER USER PASSWORD  Users page: group "members", USER in it; Paths page:
//                                 FOLDER added, requiring authentication, USER assigned
//                                 with its download right
//   mime EXT TYPE                 MIME Types page: TYPE for files ending in EXT
//   notfound FILE                 Error Pages page: FILE answers 404
//   gzip EXT LEVEL                Compression page: EXT compressed at LEVEL
//   listing TITLE RRGGBB          Folder Listing page: the title and, through the
//                                 colour dialog, the background colour
//   end                           closes the connection
// The folder picker and the colour dialog are answered by the test; any message box
// fails the step.
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

#include "gui/pages/AccountTree.h"
#include "gui/pages/AccountUsersPage.h"
#include "gui/pages/CompressionPage.h"
#include "gui/pages/HttpDomainBar.h"
#include "gui/pages/HttpErrorPagesPage.h"
#include "gui/pages/HttpFolderListingPage.h"
#include "gui/pages/HttpMimeTypesPage.h"
#include "gui/pages/HttpOptionsPage.h"
#include "gui/pages/HttpPathsPage.h"
#include "gui/pages/RightsPanel.h"
#include "gui/pages/ServerStatusPage.h"
#include "gui/pages/THttpServerFrame.h"
#include "gui/pages/ValueListEditor.h"
#include "tests/gui/fullstack/StepLoop.h"
#include "tests/gui/support/TestMain.h"
#include "ui_AccountUsersPage.h"
#include "ui_CompressionPage.h"
#include "ui_HttpFolderListingPage.h"
#include "ui_HttpMimeTypesPage.h"
#include "ui_HttpOptionsPage.h"
#include "ui_HttpPathsPage.h"
#include "ui_ServerStatusPage.h"

using namespace bv::gui;
using bv::protocol::Field;
using Page = THttpServerFrame::Page;

namespace {

QTreeWidgetItem* findRow(QTreeWidget* list, const QString& text) {
  for (int i = 0; i < list->topLevelItemCount(); ++i)
    if (list->topLevelItem(i)->text(0) == text) return list->topLevelItem(i);
  return nullptr;
}

class Driver {
 public:
  Driver(THttpServerFrame& frame, test::FakePrompts& prompts) : m_frame(frame), m_prompts(prompts) {}

  bool run(const QStringList& c, QString& why) {
    m_why = &why;
    const QString& cmd = c.value(0);
    if (cmd == "options") return options(c.value(1));
    if (cmd == "taken") return taken(c.value(1));
    if (cmd == "domain") return domain(c.value(1));
    if (cmd == "private") return privateFolder(c.value(1), c.value(2), c.value(3));
    if (cmd == "mime") return mime(c.value(1), c.value(2));
    if (cmd == "notfound") return notFound(c.value(1));
    if (cmd == "gzip") return gzip(c.value(1), c.value(2));
    if (cmd == "listing") return listing(c.value(1), c.value(2));
    why = "unknown command " + cmd;
    return false;
  }

 private:
  bool check(bool ok, const QString& what) {
    if (!ok && m_why->isEmpty()) *m_why = what;
    return ok;
  }

  bool options(const QString& port) {
    m_frame.setCurrentPageIndex(Page::Options);
    auto& ui = m_frame.optionsPage()->ui();
    ui.HTTPIPEdit->setText("127.0.0.1");
    ui.ListeningPortWebLinkEdit->setText(port);
    ui.ApplyAndSaveServerSettingsButton->click();
    return true;
  }

  bool taken(const QString& port) {
    options(port);
    const bool said = m_prompts.boxes.size() == 1 && m_prompts.boxes[0].kind == "info" &&
                      m_prompts.boxes[0].text.startsWith("The HTTP server could not start.") &&
                      m_prompts.boxes[0].text.contains("standard error");
    if (!check(said, "no box said that the server could not start")) return false;
    m_prompts.boxes.clear();
    return check(m_frame.statusPage()->ui().StatusLabel->text() == "Stopped", "the server is not shown stopped");
  }

  bool domain(const QString& name) {
    m_prompts.names = {name};
    m_frame.domainBar()->addDomain();
    return check(m_frame.selectedDomain() == name, "the new domain is not the selected one");
  }

  bool privateFolder(const QString& folder, const QString& user, const QString& password) {
    m_frame.setCurrentPageIndex(Page::Users);
    AccountUsersPage* users = m_frame.usersPage();
    m_prompts.names = {QStringLiteral("members")};
    users->addGroup();
    m_prompts.names = {user, password};
    users->addUser();
    if (!check(users->ui().TreeViewUsers->findNode(user), "the new user is not in the tree")) return false;

    m_frame.setCurrentPageIndex(Page::Paths);
    auto& ui = m_frame.pathsPage()->ui();
    m_prompts.paths = {folder};
    m_frame.pathsPage()->addFolder();
    QTreeWidgetItem* row = findRow(ui.ListView, folder);
    if (!check(row, "the folder was not added")) return false;
    ui.ListView->setCurrentItem(row);
    if (!ui.RequireAuthorizationCheckBox->isChecked()) ui.RequireAuthorizationCheckBox->click();
    if (!check(ui.RequireAuthorizationCheckBox->isChecked(), "authentication is not required")) return false;
    ui.TreeViewPathsUsers->setCurrentItem(ui.TreeViewPathsUsers->findNode(user));
    if (!check(ui.AssignFolderUserButton->isEnabled(), "the user cannot be assigned")) return false;
    ui.AssignFolderUserButton->click();
    QTreeWidgetItem* assigned = findRow(ui.ListViewSettings, user);
    if (!check(assigned, "the user was not assigned")) return false;
    ui.ListViewSettings->setCurrentItem(assigned);
    QCheckBox* download = ui.RightsBoxes->box(Field::downloadChecked);
    if (!check(download->isEnabled(), "the rights are not on show")) return false;
    if (!download->isChecked()) download->click();
    return check(download->isChecked(), "the user may not download");
  }

  bool mime(const QString& extension, const QString& type) {
    m_frame.setCurrentPageIndex(Page::MimeTypes);
    auto& ui = m_frame.mimeTypesPage()->ui();
    ui.ValueListEditorMIMETypes->addRow(type, extension);
    ui.MIMETypesApplyAndSaveBitBtn->click();
    return true;
  }

  bool notFound(const QString& file) {
    m_frame.setCurrentPageIndex(Page::ErrorPages);
    m_frame.errorPagesPage()->edit(HttpErrorPagesPage::E404)->setText(file);
    return m_frame.errorPagesPage()->saveSettings();
  }

  bool gzip(const QString& extension, const QString& level) {
    m_frame.setCurrentPageIndex(Page::Compression);
    auto& ui = m_frame.compressionPage()->ui();
    ui.ValueListEditorCompression->addRow(extension, level);
    ui.ApplySaveCompressionBitBtn->click();
    return true;
  }

  bool listing(const QString& title, const QString& colour) {
    m_frame.setCurrentPageIndex(Page::FolderListing);
    HttpFolderListingPage* page = m_frame.folderListingPage();
    page->edit(Field::defaultHTMLPageTITLE)->setText(title);
    m_prompts.colors = {QColor(QLatin1Char('#') + colour)};
    page->findChild<QPushButton*>("BackgroundColorSelectBitBtn")->click();
    if (!check(page->edit(Field::defaultHTMLPageBackgroundColor)->text() == colour.toUpper(), "the colour was not taken"))
      return false;
    page->ui().ApplyFolderListingPageBitBtn->click();
    return true;
  }

  THttpServerFrame& m_frame;
  test::FakePrompts& m_prompts;
  QString* m_why = nullptr;
};

}  // namespace

class WebPagesFullStackTest : public QObject {
  Q_OBJECT

 private slots:
  void stepsDrivenByCurl() {
    const QString port = qEnvironmentVariable("BV_ADMIN_PORT");
    if (port.isEmpty() || !qEnvironmentVariableIsSet("BV_WEB_PAGES")) QSKIP("run by tests/e2e/test_gui_web_pages.py");
    test::FakePrompts prompts;
    test::EngineSession session(prompts, port);
    TBVGUIMainForm* main = session.connect();
    QVERIFY(main);
    THttpServerFrame* frame = test::FindFrame<THttpServerFrame>(*main, "Web");
    QVERIFY2(frame, "no tab of the web server Web");
    Driver steps(*frame, prompts);
    QVERIFY(test::RunSteps(session, prompts, [&](const QStringList& c, QString& why) { return steps.run(c, why); }));
    QVERIFY(session.closeConnection());
  }
};

BV_GUI_TEST(WebPagesFullStackTest)
#include "WebPagesFullStackTest.moc"
