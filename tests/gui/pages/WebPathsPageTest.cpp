// The web Paths page against a scripted engine: the domain's accounts and folders, a
// folder's options and assignments (loading sends nothing back), the authentication
// switch and what it allows, rights of an assignment (a group's too), the home folder,
// adding and removing folders and assignments; at the window's first size the page
// tabs fit and whole paths show.
#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>

#include "gui/pages/AccountTree.h"
#include "gui/pages/HttpPathsPage.h"
#include "gui/pages/RightsPanel.h"
#include "gui/shell/GUIOptions.h"
#include "tests/gui/pages/FrameFixture.h"
#include "tests/gui/support/TestMain.h"
#include "ui_HttpPathsPage.h"

using namespace bv::gui;
using namespace bv::gui::test;
using Page = THttpServerFrame::Page;

namespace {

using SentList = std::vector<std::pair<std::string, Fields>>;
const std::string kDomain = "shop";

BVData accounts() {
  return WebFrameFixture::lists(MessageType::GET_HTTP_USER_GROUP_LIST,
                                {{Field::groupNameList, {"staff", "All Others"}},
                                 {Field::userNameList, {"Guest,All Others", "bob,staff"}}});
}

BVData folderOptions(bool home, bool auth, std::vector<std::string> users, std::vector<std::string> groups) {
  BVData r = WebFrameFixture::lists(MessageType::GET_HTTP_FOLDER_OPTIONS,
                                    {{Field::userNameList, users}, {Field::groupNameList, groups}});
  r.setBool(Field::result, true);
  r.setBool(Field::homeFolderChecked, home);
  r.setBool(Field::requireAuthorization, auth);
  return r;
}

BVData rights(std::initializer_list<Field> on) {
  BVData r(MessageType::GET_HTTP_PERMISSION_DATA, false);
  r.setBool(Field::result, true);
  for (Field f : {Field::downloadChecked, Field::uploadChecked, Field::deleteChecked, Field::listChecked,
                  Field::createChecked, Field::removeChecked, Field::inheritChecked})
    r.setBool(f, false);
  for (Field f : on) r.setBool(f, true);
  return r;
}

Fields d(Fields f = {}) { return WebFrameFixture::withDomain(kDomain, std::move(f)); }

// Shows the page for the domain "shop" with the folders given.
HttpPathsPage* showPage(WebFrameFixture& t, const std::vector<std::string>& folders) {
  t.setDomains({"Default", "shop"});
  t.script("GET_HTTP_USER_GROUP_LIST", d(), accounts());
  t.script("GET_HTTP_ALL_PATHS", d(), WebFrameFixture::lists(MessageType::GET_HTTP_ALL_PATHS, {{Field::pathList, folders}}));
  t.frame->setCurrentPageIndex(Page::Paths);
  t.forget();
  return t.frame->pathsPage();
}

void selectFolder(WebFrameFixture& t, int row, const BVData& answer) {
  auto& ui = t.frame->pathsPage()->ui();
  QTreeWidgetItem* item = ui.ListView->topLevelItem(row);
  t.script("GET_HTTP_FOLDER_OPTIONS", d({{"path", item->text(0).toStdString()}}), answer);
  ui.ListView->setCurrentItem(item);
}

void selectAccount(HttpPathsPage* page, const QString& name) {
  page->ui().TreeViewPathsUsers->setCurrentItem(page->ui().TreeViewPathsUsers->findNode(name));
}

QCheckBox* box(HttpPathsPage* page, Field f) { return page->ui().RightsBoxes->box(f); }

}  // namespace

class WebPathsPageTest : public QObject {
  Q_OBJECT

 private slots:
  // At the window's first size, with the left panel shown, the web tab's page tabs stand
  // in one row and a long folder path is shown whole; a narrower window shows the
  // path's end (and the whole path as the hint).
  void firstSizeShowsEveryPageTabAndWholePaths() {
    WebFrameFixture t;
    if (!t.open()) return;
    const std::string path = "/srv/www/shop.example/data/releases/2024/november/customers/gui-www/";
    TBVGUIMainForm& w = *t.main;
    w.action("ShowTreeViewEditMenu")->trigger();
    // The first paint shows the web tab: its domains, then its Paths page for "shop".
    t.script("GET_HTTP_DOMAIN_LIST", {},
             WebFrameFixture::lists(MessageType::GET_HTTP_DOMAIN_LIST, {{Field::domainList, {"Default", "shop"}}}));
    t.script("GET_HTTP_USER_GROUP_LIST", d(), accounts());
    t.script("GET_HTTP_ALL_PATHS", d(), WebFrameFixture::lists(MessageType::GET_HTTP_ALL_PATHS, {{Field::pathList, {path}}}));
    w.show();
    QTRY_VERIFY(t.f.transport->pending() == 0 && !t.f.client->IsBusy());
    w.resize(GUIOptions::kDefaultWidth, GUIOptions::kDefaultHeight);  // the test screen is smaller
    QTest::qWait(50);
    QTabWidget* tabs = t.frame->pageControl();
    QVERIFY2(tabs->tabBar()->sizeHint().width() <= tabs->width(),
             qPrintable(QString("tabs need %1, have %2").arg(tabs->tabBar()->sizeHint().width()).arg(tabs->width())));
    HttpPathsPage* page = t.frame->pathsPage();
    selectFolder(t, 0, folderOptions(false, false, {}, {}));
    QLabel* label = page->ui().CurrentPathLabel;
    QCOMPARE(label->text(), QString::fromStdString(path));
    w.resize(780, GUIOptions::kDefaultHeight);  // the narrowest window with the panel
    QTest::qWait(50);
    QVERIFY2(label->text().startsWith(QChar(0x2026)) && label->text().endsWith("/customers/gui-www/"), qPrintable(label->text()));
    QCOMPARE(label->toolTip(), QString::fromStdString(path));
    t.f.verifyScript();
  }

  // Folders sorted ignoring case, none selected: the folder view is empty and its
  // boxes are off.
  void loadListsTheDomainsFolders() {
    WebFrameFixture t;
    if (!t.open()) return;
    HttpPathsPage* page = showPage(t, {"/srv/www/", "/srv/Assets/"});
    auto& ui = page->ui();
    QCOMPARE(ui.ListView->topLevelItem(0)->text(0), QStringLiteral("/srv/Assets/"));
    QCOMPARE(ui.TreeViewPathsUsers->topLevelItemCount(), 2);
    QCOMPARE(ui.CurrentPathLabel->text(), QStringLiteral("None selected"));
    QVERIFY(!ui.HomeFolderCheckBox->isEnabled() && !ui.RequireAuthorizationCheckBox->isEnabled());
    QVERIFY(!box(page, Field::listChecked)->isEnabled());
    QVERIFY(!ui.AssignFolderUserButton->isEnabled());
    t.f.verifyScript();
  }

  // The accounts sort as on the Users page, without regard to case: "alpha" before
  // "Web", "dave" before "Guest".
  void accountsSortIgnoringCase() {
    WebFrameFixture t;
    if (!t.open()) return;
    t.setDomains({"Default", "shop"});
    t.script("GET_HTTP_USER_GROUP_LIST", d(),
             WebFrameFixture::lists(MessageType::GET_HTTP_USER_GROUP_LIST,
                                    {{Field::groupNameList, {"Web", "alpha"}},
                                     {Field::userNameList, {"Guest,Web", "dave,Web", "amy,alpha"}}}));
    t.script("GET_HTTP_ALL_PATHS", d(),
             WebFrameFixture::lists(MessageType::GET_HTTP_ALL_PATHS, {{Field::pathList, {}}}));
    t.frame->setCurrentPageIndex(Page::Paths);
    QCOMPARE(WebFrameFixture::treeShape(t.frame->pathsPage()->ui().TreeViewPathsUsers),
             QStringList({"alpha(amy)", "Web(dave,Guest)"}));
    t.f.verifyScript();
  }

  // A folder's options: the boxes as the engine says (nothing sent back), users first
  // then groups; choosing the same folder again asks nothing. Assigning follows the
  // authentication box, and never for "Guest".
  void folderOptionsAndWhoMayBeAssigned() {
    WebFrameFixture t;
    if (!t.open()) return;
    HttpPathsPage* page = showPage(t, {"/srv/private/"});
    auto& ui = page->ui();
    selectFolder(t, 0, folderOptions(true, true, {"bob"}, {"staff"}));
    QVERIFY(ui.HomeFolderCheckBox->isChecked() && ui.RequireAuthorizationCheckBox->isChecked());
    QCOMPARE(ui.ListViewSettings->topLevelItemCount(), 2);
    QCOMPARE(ui.ListViewSettings->topLevelItem(0)->text(0), QStringLiteral("bob"));
    QCOMPARE(ui.ListViewSettings->topLevelItem(1)->text(0), QStringLiteral("staff"));
    ui.ListView->setCurrentItem(nullptr);
    t.script("GET_HTTP_FOLDER_OPTIONS", d({{"path", "/srv/private/"}}), folderOptions(true, true, {"bob"}, {"staff"}));
    ui.ListView->setCurrentItem(ui.ListView->topLevelItem(0));
    ui.ListView->setCurrentItem(ui.ListView->topLevelItem(0));  // the same again: nothing
    QCOMPARE(t.sentTypes(), std::vector<std::string>({"GET_HTTP_FOLDER_OPTIONS", "GET_HTTP_FOLDER_OPTIONS"}));

    selectAccount(page, "bob");
    QVERIFY(ui.AssignFolderUserButton->isEnabled() && ui.RemoveFolderUserButton->isEnabled());
    selectAccount(page, "Guest");
    QVERIFY(!ui.AssignFolderUserButton->isEnabled() && !ui.RemoveFolderUserButton->isEnabled());
    selectAccount(page, "staff");
    QVERIFY(ui.AssignFolderUserButton->isEnabled());

    // Authentication off: sent, the folder loaded again, assigning no longer offered.
    t.forget();
    t.script("SET_HTTP_AUTHORIZATION", d({{"path", "/srv/private/"}, {"requireAuthorization", "false"}}),
             WebFrameFixture::result(MessageType::SET_HTTP_AUTHORIZATION, true));
    t.script("GET_HTTP_FOLDER_OPTIONS", d({{"path", "/srv/private/"}}), folderOptions(true, false, {}, {}));
    ui.RequireAuthorizationCheckBox->click();
    QVERIFY(!ui.RequireAuthorizationCheckBox->isChecked());
    QVERIFY(!ui.AssignFolderUserButton->isEnabled());
    t.f.verifyScript();
  }

  // An assignment's rights (a group's under userName); a click sends all seven; a
  // refused change is shown and the engine's rights come back.
  void rightsOfAnAssignment() {
    WebFrameFixture t;
    if (!t.open()) return;
    HttpPathsPage* page = showPage(t, {"/srv/private/"});
    auto& ui = page->ui();
    selectFolder(t, 0, folderOptions(false, true, {"bob"}, {"staff"}));
    t.script("GET_HTTP_PERMISSION_DATA", d({{"path", "/srv/private/"}, {"userName", "staff"}}),
             rights({Field::downloadChecked, Field::listChecked, Field::inheritChecked}));
    ui.ListViewSettings->setCurrentItem(ui.ListViewSettings->topLevelItem(1));
    QVERIFY(box(page, Field::listChecked)->isChecked() && box(page, Field::uploadChecked)->isEnabled());
    t.forget();
    t.script("SET_HTTP_PERMISSION_DATA",
             d({{"path", "/srv/private/"}, {"userName", "staff"}, {"downloadChecked", "true"}, {"listChecked", "true"},
                {"inheritChecked", "true"}, {"uploadChecked", "true"}, {"deleteChecked", "false"},
                {"createChecked", "false"}, {"removeChecked", "false"}}),
             WebFrameFixture::result(MessageType::SET_HTTP_PERMISSION_DATA, true));
    box(page, Field::uploadChecked)->click();
    t.script("SET_HTTP_PERMISSION_DATA", d(), WebFrameFixture::result(MessageType::SET_HTTP_PERMISSION_DATA, false));
    t.script("GET_HTTP_PERMISSION_DATA", d({{"userName", "staff"}}), rights({Field::listChecked}));
    box(page, Field::deleteChecked)->click();
    QVERIFY(!box(page, Field::deleteChecked)->isChecked());
    QCOMPARE(t.boxTexts(), QStringList{"error: The rights of \"staff\" on /srv/private/ were not changed."});
    t.f.verifyScript();
  }

  // Home on, refused by the engine: one request, the box as the engine has it.
  void homeFolderFollowsTheEngine() {
    WebFrameFixture t;
    if (!t.open()) return;
    HttpPathsPage* page = showPage(t, {"/srv/www/"});
    selectFolder(t, 0, folderOptions(false, false, {}, {}));
    t.script("SET_HTTP_HOME_DIR", d({{"path", "/srv/www/"}, {"homeFolderChecked", "true"}}),
             WebFrameFixture::result(MessageType::SET_HTTP_HOME_DIR, false));
    page->ui().HomeFolderCheckBox->click();
    QVERIFY(!page->ui().HomeFolderCheckBox->isChecked());
    QCOMPARE(t.f.prompts.count("error"), 1);
    t.f.verifyScript();
  }

  void addFolder_data() {
    QTest::addColumn<QString>("picked");  // empty: cancelled
    QTest::addColumn<QString>("sent");    // empty: nothing sent
    QTest::addColumn<bool>("added");
    QTest::addColumn<QStringList>("boxes");
    QTest::newRow("cancelled") << "" << "" << false << QStringList{};
    QTest::newRow("slash added") << "/srv/new" << "/srv/new/" << true << QStringList{};
    QTest::newRow("root") << "/" << "/" << true << QStringList{};
    QTest::newRow("refused") << "/srv/www/" << "/srv/www/" << false << QStringList{"error: Path already exists!"};
    QTest::newRow("not absolute") << "srv" << "" << false
                                  << QStringList{"error: \"srv/\" cannot be given as a folder: a folder is a full path "
                                                 "starting with \"/\", without the characters * ? | or control "
                                                 "characters."};
  }
  void addFolder() {
    QFETCH(QString, picked);
    QFETCH(QString, sent);
    QFETCH(bool, added);
    QFETCH(QStringList, boxes);
    WebFrameFixture t;
    if (!t.open()) return;
    HttpPathsPage* page = showPage(t, {"/srv/www/"});
    t.f.prompts.paths = {picked};
    if (!sent.isEmpty())
      t.script("ADD_HTTP_FOLDER", d({{"path", sent.toStdString()}}), WebFrameFixture::result(MessageType::ADD_HTTP_FOLDER, added));
    page->ui().AddFolderButton->click();
    QCOMPARE(page->ui().ListView->topLevelItemCount(), added ? 2 : 1);
    QCOMPARE(t.boxTexts(), boxes);
    t.f.verifyScript();
  }

  // Removing asks nothing; removing the last folder shows the engine's list again.
  void removeFolder() {
    WebFrameFixture t;
    if (!t.open()) return;
    HttpPathsPage* page = showPage(t, {"/srv/www/"});
    page->ui().RemoveFolderButton->click();
    QCOMPARE(t.boxTexts(), QStringList{"error: Please choose a folder to remove."});
    selectFolder(t, 0, folderOptions(true, false, {}, {}));
    t.script("DELETE_HTTP_FOLDER", d({{"path", "/srv/www/"}}), WebFrameFixture::result(MessageType::DELETE_HTTP_FOLDER, true));
    t.script("GET_HTTP_ALL_PATHS", d(), WebFrameFixture::lists(MessageType::GET_HTTP_ALL_PATHS, {{Field::pathList, {"/var/www/"}}}));
    page->ui().RemoveFolderButton->click();
    QCOMPARE(page->ui().ListView->topLevelItemCount(), 1);
    QCOMPARE(page->ui().ListView->topLevelItem(0)->text(0), QStringLiteral("/var/www/"));
    QCOMPARE(page->ui().CurrentPathLabel->text(), QStringLiteral("None selected"));
    t.f.verifyScript();
  }

  // Assigning a user and removing a group: isGroup from the account, rows follow.
  void assignAndUnassign() {
    WebFrameFixture t;
    if (!t.open()) return;
    HttpPathsPage* page = showPage(t, {"/srv/private/"});
    auto& ui = page->ui();
    page->assignAccount();
    QCOMPARE(t.boxTexts(), QStringList{"info: Please select a path from above to assign the user/group."});
    selectFolder(t, 0, folderOptions(false, true, {}, {"staff"}));
    selectAccount(page, "bob");
    t.forget();
    t.script("ASSIGN_USER_GROUP_TO_HTTP_FOLDER",
             d({{"path", "/srv/private/"}, {"isGroup", "false"}, {"userOrGroupName", "bob"}}),
             WebFrameFixture::result(MessageType::ASSIGN_USER_GROUP_TO_HTTP_FOLDER, true));
    ui.AssignFolderUserButton->click();
    QCOMPARE(ui.ListViewSettings->topLevelItemCount(), 2);
    ui.RemoveFolderUserButton->click();
    QCOMPARE(t.boxTexts(), QStringList{"info: Please select a user or group to remove from below first."});
    t.script("GET_HTTP_PERMISSION_DATA", d({{"userName", "staff"}}), rights({}));
    ui.ListViewSettings->setCurrentItem(ui.ListViewSettings->topLevelItem(0));
    t.script("REMOVE_USER_GROUP_FROM_HTTP_FOLDER",
             d({{"path", "/srv/private/"}, {"isGroup", "true"}, {"userOrGroupName", "staff"}}),
             WebFrameFixture::result(MessageType::REMOVE_USER_GROUP_FROM_HTTP_FOLDER, true));
    ui.RemoveFolderUserButton->click();
    QCOMPARE(ui.ListViewSettings->topLevelItemCount(), 1);
    QCOMPARE(ui.ListViewSettings->topLevelItem(0)->text(0), QStringLiteral("bob"));
    QVERIFY(!box(page, Field::listChecked)->isEnabled());
    t.f.verifyScript();
  }
};

BV_GUI_TEST(WebPathsPageTest)
#include "WebPathsPageTest.moc"
