// The Paths page against a scripted engine: the account tree and the folders of the
// selected account, the rights of a folder (loading sends nothing back; each box sends
// the whole rights message), the home folder, adding and removing folders.
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>

#include "gui/pages/AccountTree.h"
#include "gui/pages/FtpPathsPage.h"
#include "gui/pages/RightsPanel.h"
#include "tests/gui/pages/FrameFixture.h"
#include "tests/gui/support/TestMain.h"
#include "ui_FtpPathsPage.h"

using namespace bv::gui;
using namespace bv::gui::test;

namespace {

using SentList = std::vector<std::pair<std::string, Fields>>;

BVData groupList() {
  BVData r(MessageType::GET_FTP_GROUP_LIST, false);
  r.setList(Field::groupNameList, {"staff"});
  r.setList(Field::userNameList, {"bob,staff"});
  return r;
}

BVData paths(const std::vector<std::string>& list) {
  BVData r(MessageType::GET_FTP_ALL_PATHS, false);
  r.setList(Field::pathList, list);
  return r;
}

// Rights as the engine answers them: only the named fields true.
BVData rights(std::initializer_list<Field> on) {
  BVData r(MessageType::GET_FTP_PERMISSION_DATA, false);
  for (Field f : {Field::homeFolderChecked, Field::downloadChecked, Field::uploadChecked, Field::deleteChecked,
                  Field::listChecked, Field::createChecked, Field::removeChecked, Field::cdChecked,
                  Field::inheritChecked})
    r.setBool(f, false);
  for (Field f : on) r.setBool(f, true);
  return r;
}

Fields rightsSent(const std::string& account, const std::string& path, std::initializer_list<const char*> on) {
  Fields f = {{"userOrGroupName", account}, {"path", path}};
  for (const char* k : {"cdChecked", "createChecked", "deleteChecked", "inheritChecked", "listChecked",
                        "downloadChecked", "removeChecked", "uploadChecked"})
    f[k] = "false";
  for (const char* k : on) f[k] = "true";
  return f;
}

// Shows the page: the first account (group "staff") and its folders are loaded.
FtpPathsPage* showPage(FrameFixture& t, const std::vector<std::string>& folders = {"/srv/ftp/", "/srv/pub/"}) {
  t.script("GET_FTP_GROUP_LIST", {}, groupList());
  t.script("GET_FTP_ALL_PATHS", {{"userOrGroupName", "staff"}}, paths(folders));
  t.frame->setCurrentPageIndex(TFtpServerFrame::Paths);
  t.forget();
  return t.frame->pathsPage();
}

void selectFolder(FrameFixture& t, int row, const BVData& answer) {
  FtpPathsPage* page = t.frame->pathsPage();
  QTreeWidgetItem* item = page->ui().ListViewSettings->topLevelItem(row);
  t.script("GET_FTP_PERMISSION_DATA", {{"userOrGroupName", "staff"}, {"path", item->text(0).toStdString()}}, answer);
  page->ui().ListViewSettings->setCurrentItem(item);
}

QCheckBox* box(FtpPathsPage* page, Field f) { return page->ui().RightsBoxes->box(f); }

}  // namespace

class PathsPageTest : public QObject {
  Q_OBJECT

 private slots:
  // The first account is selected and its folders listed in the engine's order; no
  // folder is selected, so every box is empty and disabled.
  void loadListsTheFirstAccountsFolders() {
    FrameFixture t;
    if (!t.open()) return;
    FtpPathsPage* page = showPage(t, {"/srv/pub/", "/srv/ftp/"});
    auto& ui = page->ui();
    QCOMPARE(ui.TreeViewSettings->currentItem()->text(0), QStringLiteral("staff"));
    QCOMPARE(ui.CurrentUserGroupLabel->text(), QStringLiteral("staff"));
    QCOMPARE(ui.ListViewSettings->topLevelItemCount(), 2);
    QCOMPARE(ui.ListViewSettings->topLevelItem(0)->text(0), QStringLiteral("/srv/pub/"));
    QVERIFY(!ui.CheckBoxHome->isEnabled());
    QVERIFY(!box(page, Field::uploadChecked)->isEnabled());
    t.f.verifyScript();
  }

  // The accounts sort as on the Users page, without regard to case: "alpha" before
  // "Web", "dave" before "Guest"; the first group's folders are loaded.
  void accountsSortIgnoringCase() {
    FrameFixture t;
    if (!t.open()) return;
    t.script("GET_FTP_GROUP_LIST", {},
             FrameFixture::lists(MessageType::GET_FTP_GROUP_LIST,
                                 {{Field::groupNameList, {"Web", "alpha"}},
                                  {Field::userNameList, {"Guest,Web", "dave,Web", "amy,alpha"}}}));
    t.script("GET_FTP_ALL_PATHS", {{"userOrGroupName", "alpha"}}, paths({}));
    t.frame->setCurrentPageIndex(TFtpServerFrame::Paths);
    QCOMPARE(FrameFixture::treeShape(t.frame->pathsPage()->ui().TreeViewSettings),
             QStringList({"alpha(amy)", "Web(dave,Guest)"}));
    t.f.verifyScript();
  }

  // Loading a folder's rights checks the boxes and sends nothing back; ticking Upload
  // then sends exactly the rights message with all eight rights.
  void tickingUploadSendsTheRightsMessage() {
    FrameFixture t;
    if (!t.open()) return;
    FtpPathsPage* page = showPage(t);
    selectFolder(t, 0, rights({Field::downloadChecked, Field::listChecked, Field::cdChecked, Field::inheritChecked}));
    QVERIFY(box(page, Field::listChecked)->isChecked());
    QVERIFY(box(page, Field::uploadChecked)->isEnabled());
    QCOMPARE(t.sentTypes(), std::vector<std::string>({"GET_FTP_PERMISSION_DATA"}));
    t.forget();
    t.script("SET_FTP_PERMISSION_DATA", {}, FrameFixture::result(MessageType::SET_FTP_PERMISSION_DATA, true));
    box(page, Field::uploadChecked)->click();
    QCOMPARE(t.sent(), (SentList{{"SET_FTP_PERMISSION_DATA",
                                  rightsSent("staff", "/srv/ftp/",
                                             {"downloadChecked", "listChecked", "cdChecked", "inheritChecked",
                                              "uploadChecked"})}}));
    t.f.verifyScript();
  }

  // A refused change (a warning here) is shown and the engine's rights come back.
  void aRefusedRightIsShownAndReloaded() {
    FrameFixture t;
    if (!t.open()) return;
    FtpPathsPage* page = showPage(t);
    selectFolder(t, 0, rights({Field::listChecked}));
    t.expect("SET_FTP_PERMISSION_DATA").answer(FrameFixture::warning("Authentication Error (you must be super admin)!"));
    t.script("GET_FTP_PERMISSION_DATA", {{"path", "/srv/ftp/"}}, rights({Field::listChecked}));
    box(page, Field::deleteChecked)->click();
    QVERIFY(!box(page, Field::deleteChecked)->isChecked());
    QCOMPARE(t.f.prompts.count("info"), 1);
    t.f.verifyScript();
  }

  // Home on: SET_FTP_HOME_DIR, then Change and List are ticked, each sending the rights
  // (the second with both); home off: an empty path.
  void homeFolderSetsChangeAndList() {
    FrameFixture t;
    if (!t.open()) return;
    FtpPathsPage* page = showPage(t);
    selectFolder(t, 1, rights({Field::downloadChecked}));
    t.forget();
    t.script("SET_FTP_HOME_DIR", {}, FrameFixture::result(MessageType::SET_FTP_HOME_DIR, true));
    for (int i = 0; i < 2; ++i)
      t.script("SET_FTP_PERMISSION_DATA", {}, FrameFixture::result(MessageType::SET_FTP_PERMISSION_DATA, true));
    t.script("SET_FTP_HOME_DIR", {}, FrameFixture::result(MessageType::SET_FTP_HOME_DIR, true));
    page->ui().CheckBoxHome->click();
    page->ui().CheckBoxHome->click();
    QCOMPARE(t.sent(),
             (SentList{{"SET_FTP_HOME_DIR", {{"userOrGroupName", "staff"}, {"path", "/srv/pub/"}}},
                       {"SET_FTP_PERMISSION_DATA", rightsSent("staff", "/srv/pub/", {"downloadChecked", "cdChecked"})},
                       {"SET_FTP_PERMISSION_DATA",
                        rightsSent("staff", "/srv/pub/", {"downloadChecked", "cdChecked", "listChecked"})},
                       {"SET_FTP_HOME_DIR", {{"userOrGroupName", "staff"}, {"path", ""}}}}));
    t.f.verifyScript();
  }

  // The picker's answer gets a trailing '/'; "/" is taken as it is; a cancelled picker
  // or a path the engine would refuse sends nothing; a refusal shows its box.
  void addFolder_data() {
    QTest::addColumn<QString>("picked");
    QTest::addColumn<QString>("sent");    // empty: nothing sent
    QTest::addColumn<QString>("result");  // the engine's answer
    QTest::addColumn<QString>("box");
    QTest::newRow("folder") << "/srv/new" << "/srv/new/" << "true" << "";
    QTest::newRow("root") << "/" << "/" << "true" << "";
    QTest::newRow("cancelled") << "" << "" << "" << "";
    QTest::newRow("refused") << "/srv/ftp/" << "/srv/ftp/" << "false" << "error: Path already exists or invalid!";
    QTest::newRow("not a full path") << "srv/x" << "" << ""
                                     << "error: \"srv/x/\" cannot be given as a folder: a folder is a full path "
                                        "starting with \"/\", without the characters * ? | or control characters.";
  }
  void addFolder() {
    QFETCH(QString, picked);
    QFETCH(QString, sent);
    QFETCH(QString, result);
    QFETCH(QString, box);
    FrameFixture t;
    if (!t.open()) return;
    FtpPathsPage* page = showPage(t);
    t.f.prompts.paths.push_back(picked);
    if (!sent.isEmpty())
      t.script("ADD_FTP_FOLDER", {{"userOrGroupName", "staff"}, {"path", sent.toStdString()}},
               FrameFixture::result(MessageType::ADD_FTP_FOLDER, result == "true"));
    page->ui().AddFolderBitBtn->click();
    QCOMPARE(t.f.prompts.pathModes.back(), RemotePathMode::Folder);
    QCOMPARE(t.boxTexts(), box.isEmpty() ? QStringList() : QStringList{box});
    const int rows = page->ui().ListViewSettings->topLevelItemCount();
    QCOMPARE(rows, result == "true" ? 3 : 2);
    if (result == "true") QCOMPARE(page->ui().ListViewSettings->topLevelItem(2)->text(0), sent);
    t.f.verifyScript();
  }

  // Removing asks nothing and lists the account's folders again.
  void removeFolderReloadsTheList() {
    FrameFixture t;
    if (!t.open()) return;
    FtpPathsPage* page = showPage(t);
    selectFolder(t, 0, rights({}));
    t.script("DELETE_FTP_FOLDER", {{"userName", "staff"}, {"path", "/srv/ftp/"}},
             FrameFixture::result(MessageType::DELETE_FTP_FOLDER, true));
    t.script("GET_FTP_ALL_PATHS", {{"userOrGroupName", "staff"}}, paths({"/srv/pub/"}));
    page->ui().RemoveFolderBitBtn->click();
    QCOMPARE(page->ui().ListViewSettings->topLevelItemCount(), 1);
    QVERIFY(!page->ui().CheckBoxHome->isEnabled());
    QVERIFY(t.f.prompts.boxes.empty());
    t.f.verifyScript();
  }
};

BV_GUI_TEST(PathsPageTest)
#include "PathsPageTest.moc"
