// The Server Manager page on a scripted engine: the administrator list and view, adding
// and removing administrators, delegation of FTP servers, web domains and folders (every
// change sent at once), demotion, the endpoint move with its roll-back, own password.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTreeWidget>

#include "gui/pages/TServerManagerFrame.h"
#include "protocol/AdminPasswords.h"
#include "tests/gui/pages/PageFixture.h"
#include "tests/gui/support/TestMain.h"
#include "ui_TServerManagerFrame.h"

using namespace bv::gui;
using namespace bv::gui::test;
using bv::protocol::BVData;
using bv::protocol::Field;
using bv::protocol::MessageType;
using Kind = AdminReply::Kind;

namespace {

// Builds an engine answer to GET_ADMIN_SETTINGS: the super flag, every FTP server and those
// delegated, every web domain and those delegated, and the FTP user limit (3 unless given). Web
// entries are "server*domain" strings, which the page shows as a server node with domain children.
BVData settings(bool super, std::vector<std::string> ftpAll = {}, std::vector<std::string> ftpOwn = {},
                std::vector<std::string> webAll = {}, std::vector<std::string> webOwn = {}, int limit = 3) {
  BVData r(MessageType::GET_ADMIN_SETTINGS, false);
  r.setBool(Field::adminIsSuper, super);
  r.setList(Field::adminAllFTPServers, ftpAll);
  r.setList(Field::adminAssociatedFTPServers, ftpOwn);
  r.setList(Field::adminAllWebDomains, webAll);
  r.setList(Field::adminAssociatedWebDomains, webOwn);
  r.setNumber(Field::adminFTPUsersCount, limit);
  return r;
}

// Builds an engine answer to GET_ADMIN_FOLDERS holding the given folder list in the given order.
BVData folderList(std::vector<std::string> list) {
  BVData r(MessageType::GET_ADMIN_FOLDERS, false);
  r.setList(Field::adminFolders, list);
  return r;
}

// Texts of the top-level items in display order, so a test can check how the page sorted the
// names.
QStringList names(QTreeWidget* list) {
  QStringList out;
  for (int i = 0; i < list->topLevelItemCount(); ++i) out << list->topLevelItem(i)->text(0);
  return out;
}

// Flattens a two-level tree into one "parent:child|child" string per top-level item. For example,
// server Web1 with domains a.com and b.com gives "Web1:a.com|b.com", and a server with no children
// gives "Web1:".
QStringList tree(QTreeWidget* t) {
  QStringList out;
  for (int i = 0; i < t->topLevelItemCount(); ++i) {
    QStringList kids;
    for (int k = 0; k < t->topLevelItem(i)->childCount(); ++k) kids << t->topLevelItem(i)->child(k)->text(0);
    out << t->topLevelItem(i)->text(0) + ":" + kids.join('|');
  }
  return out;
}

// First top-level item whose text equals the name exactly, with case counted; nullptr when there
// is none, which addAdmin uses to tell whether "carol" was listed.
QTreeWidgetItem* find(QTreeWidget* list, const QString& name) {
  for (int i = 0; i < list->topLevelItemCount(); ++i)
    if (list->topLevelItem(i)->text(0) == name) return list->topLevelItem(i);
  return nullptr;
}

// A loaded main window plus the Server Manager frame and its generated ui; page and ui stay null
// until open() runs.
struct ManagerSession : PageFixture {
  TServerManagerFrame* page = nullptr;
  Ui::TServerManagerFrame* ui = nullptr;
  // load() runs with super left true, so both INITIALIZE and GET_ADMIN_USERS must be answered
  // before the frame is looked up.
  void open(const std::vector<std::string>& admins) {
    load(admins);
    page = qobject_cast<TServerManagerFrame*>(main->serverManagerPage());
    ui = &page->ui();
  }
  // Selects a delegated administrator "bob": FTP servers A, B, C (A his), web domains.
  void selectBob() {
    // Both answers are queued before the selection, because selecting bob sends GET_ADMIN_SETTINGS
    // and then GET_ADMIN_FOLDERS. "web1*b.com" is lower case on purpose: listAndViews expects it
    // under the "Web1" node, so servers group without regard to case. The limit of 7 ends up in
    // the limit cell.
    f.transport->expect("GET_ADMIN_SETTINGS", {{"adminUsername", "bob"}})
        .answer(settings(false, {"FtpA", "FtpB", "FtpC"}, {"FtpA"}, {"Web1*a.com", "web1*b.com", "Web2*c.com"},
                         {"Web1*a.com"}, 7));
    f.transport->expect("GET_ADMIN_FOLDERS", {{"adminUsername", "bob"}}).answer(folderList({"/srv/bob/"}));
    // Changing the current item is what triggers the two requests; settle() lets them be answered.
    ui->AdminSettingsUsersListView->setCurrentItem(find(ui->AdminSettingsUsersListView, "bob"));
    f.settle();
  }
};

}  // namespace

// QtTest slots for the Server Manager page; each test builds its own ManagerSession, so no window
// or script carries over.
class ServerManagerPageTest : public QObject {
  Q_OBJECT

 private slots:
  // QtTest calls init() before every test function; the endpoint settle time is set to 0 so the
  // endpoint move in endpointMoveAndRollBack does not wait on it.
  void init() { TServerManagerFrame::setEndpointSettleMs(0); }

  // Checks the list order, the empty view before any selection, a delegated and a super
  // administrator's view, and a reload that keeps the selection.
  void listAndViews() {
    ManagerSession s;
    // The engine sends the names unsorted; the list must show them sorted without regard to case:
    // "Alice", "bob", "root", "zed".
    s.open({"zed", "root", "bob", "Alice"});
    QCOMPARE(names(s.ui->AdminSettingsUsersListView), QStringList({"Alice", "bob", "root", "zed"}));
    QVERIFY(s.ui->AdminSettingsUsersListView->selectedItems().isEmpty());
    QCOMPARE(s.ui->AdminSettingsCurrentUserPanel->text(), QString("Current User: <None Selected>"));
    QVERIFY(!s.ui->SuperAdminCheckBox->isEnabled());
    QVERIFY(!s.ui->AdminSettingsLeftBottomPanel->isHidden());  // root sees the endpoint

    s.selectBob();
    QCOMPARE(s.ui->AdminSettingsDelegation->currentWidget(), s.ui->AdminSettingsPageControlWebFTP);
    QVERIFY(!s.ui->AdminSettingsFoldersGroupBox->isHidden());
    QVERIFY(!s.ui->SuperAdminCheckBox->isChecked());
    // Row 0, column 1 of the value editor holds bob's FTP user limit from settings(..., 7).
    QCOMPARE(s.ui->ValueListEditorFTP->item(0, 1)->text(), QString("7"));
    QCOMPARE(s.ui->AdminSettingsFTPListViewFrom->count(), 3);
    QCOMPARE(s.ui->AdminSettingsFTPListViewTo->item(0)->text(), QString("FtpA"));
    // Domains are grouped under their server: a.com and b.com under Web1, c.com under Web2.
    QCOMPARE(tree(s.ui->AdminSettingsWebTreeViewFrom), QStringList({"Web1:a.com|b.com", "Web2:c.com"}));
    QCOMPARE(tree(s.ui->AdminSettingsWebTreeViewTo), QStringList({"Web1:a.com"}));
    QCOMPARE(s.ui->AdminSettingsFoldersListBox->item(0)->text(), QString("/srv/bob/"));
    QCOMPARE(s.ui->AdminSettingsCurrentUserPanel->text(), QString("Current User: bob"));

    // A super administrator: full access, the other lists stay as they were.
    s.f.transport->expect("GET_ADMIN_SETTINGS", {{"adminUsername", "Alice"}}).answer(settings(true));
    s.ui->AdminSettingsUsersListView->setCurrentItem(find(s.ui->AdminSettingsUsersListView, "Alice"));
    s.f.settle();
    QCOMPARE(s.ui->AdminSettingsDelegation->currentWidget(), s.ui->AdminSettingsPanel2);
    QCOMPARE(s.ui->AdminSettingsPanel2->text(), QString("You have full access to all domains/servers/users."));
    QVERIFY(s.ui->AdminSettingsFoldersGroupBox->isHidden());
    QVERIFY(s.ui->SuperAdminCheckBox->isChecked());
    // Still bob's single FtpA: a super administrator's answer leaves the delegation lists as they
    // were.
    QCOMPARE(s.ui->AdminSettingsFTPListViewTo->count(), 1);

    // The timer's reload keeps the selection (names compared without regard to case).
    s.f.transport->expect("GET_ADMIN_USERS").answer(PageFixture::users({"ALICE", "bob"}));
    s.f.transport->expect("GET_ADMIN_SETTINGS", {{"adminUsername", "ALICE"}}).answer(settings(true));
    s.page->reloadAdminsKeepingSelection();
    s.f.settle();
    QCOMPARE(s.ui->AdminSettingsUsersListView->selectedItems().front()->text(0), QString("ALICE"));
    s.f.verifyScript();
    // None of the steps above may show a message box.
    QCOMPARE(s.prompts.boxes.size(), std::size_t{0});
  }

  // The endpoint group is shown for "root" in any case and hidden for any other administrator,
  // even a super one.
  void endpointGroupOnlyForRoot_data() {
    QTest::addColumn<QString>("user");
    QTest::addColumn<bool>("shown");
    QTest::newRow("root") << "root" << true;
    QTest::newRow("ROOT") << "ROOT" << true;
    QTest::newRow("other super") << "chief" << false;
  }
  void endpointGroupOnlyForRoot() {
    QFETCH(QString, user);
    QFETCH(bool, shown);
    ManagerSession s;
    // The login name must be set before open(), because the page decides on load whether to show
    // the endpoint group.
    s.f.login.Username = user.toStdString();
    s.open({"chief", "root"});
    QCOMPARE(!s.ui->AdminSettingsLeftBottomPanel->isHidden(), shown);
    if (!shown) {
      // With the group hidden, the submit button still answers with a refusal box.
      s.ui->AdminServerSubmitBitBtn->click();
      QCOMPARE(s.prompts.boxes.back().text, QString("Only \"root\" user can change the admin listening data."));
    }
    s.f.verifyScript();
  }

  // answers are the replies to the page's name prompts in order: the new name, then its password.
  // The "box: " prefix marks the exact text expected in the last message box.
  void addAdmin_data() {
    QTest::addColumn<QStringList>("answers");
    QTest::addColumn<QString>("outcome");  // "box: text", "nothing", "added", "warning", "refused"
    // "Alice" already exists, so "ALICE" is refused before anything is sent.
    QTest::newRow("same name other case") << QStringList{"ALICE"} << "box: User already exists!";
    QTest::newRow("name cancelled") << QStringList{} << "nothing";
    QTest::newRow("password cancelled") << QStringList{"carol"} << "nothing";
    QTest::newRow("added") << QStringList{"carol", "pw"} << "added";
    QTest::newRow("warning") << QStringList{"carol", "pw"} << "warning";
    QTest::newRow("refused") << QStringList{"carol", "pw"} << "refused";
    QTest::newRow("empty password")
        << QStringList{"carol", ""} << "box: The administrator carol was not added: an administrator needs a password.";
    QTest::newRow("password ending in a blank")
        << QStringList{"carol", "pw "}
        << "box: That password cannot be used: it begins or ends with a blank, which an FTP login drops.";
  }
  void addAdmin() {
    QFETCH(QStringList, answers);
    QFETCH(QString, outcome);
    ManagerSession s;
    s.open({"Alice", "root"});
    for (const QString& a : answers) s.prompts.names.push_back(a);
    // Both rows expect the exact name and password; the engine answers true for "added" and false
    // for "refused".
    if (outcome == "added" || outcome == "refused") {
      s.f.transport->expect("ADD_ADMIN_USER", {{"adminUsername", "carol"}, {"adminPassword", "pw"}})
          .answer(GuiFixture::result(MessageType::ADD_ADMIN_USER, outcome == "added"));
    } else if (outcome == "warning") {
      // A WARNING_TYPE answer instead of the ADD_ADMIN_USER result; any fields are accepted here.
      BVData w(MessageType::WARNING_TYPE, false);
      w.set(Field::warningMessage, "not allowed");
      s.f.transport->expect("ADD_ADMIN_USER").answer(w);
    }
    // A successful add selects the new administrator, which sends its settings and folder
    // requests.
    if (outcome == "added") {
      s.f.transport->expect("GET_ADMIN_SETTINGS", {{"adminUsername", "carol"}}).answer(settings(false));
      s.f.transport->expect("GET_ADMIN_FOLDERS").answer(folderList({}));
    }
    s.ui->AddAdminUserBitBtn->click();
    s.f.settle();
    s.f.verifyScript();
    // The first prompt must ask for a restricted name allowing '-' but not '*' or '.', and not as
    // a password; a second prompt, when there is one, must be a password prompt.
    if (!s.prompts.nameRequests.empty()) {
      const NameRequest& r = s.prompts.nameRequests.front();
      QVERIFY(r.restricted && r.allowDash && !r.allowStar && !r.allowDot && !r.password);
      if (s.prompts.nameRequests.size() > 1) QVERIFY(s.prompts.nameRequests[1].password);
    }
    const bool listed = find(s.ui->AdminSettingsUsersListView, "carol") != nullptr;
    // Only an accepted add leaves "carol" in the list; a warning, a refusal or any box keeps the
    // list unchanged.
    QCOMPARE(listed, outcome == "added");
    if (outcome.startsWith("box: ")) {
      QVERIFY(!s.prompts.boxes.empty());
      QCOMPARE(s.prompts.boxes.back().text, outcome.mid(5));
    }
    if (outcome == "added") QCOMPARE(s.ui->AdminSettingsCurrentUserPanel->text(), QString("Current User: carol"));
    if (outcome == "refused") QCOMPARE(s.prompts.boxes.back().text, QString("The engine did not add the administrator carol."));
  }

  // Covers removing with nothing selected, a declined confirmation, an engine refusal and a
  // successful removal.
  void removeAdmin() {
    ManagerSession s;
    s.open({"bob", "root"});
    s.ui->RemoveAdminUserBitBtn->click();
    QCOMPARE(s.prompts.boxes.back().text, QString("Please select a user first!"));

    s.f.transport->expect("GET_ADMIN_SETTINGS", {{"adminUsername", "root"}}).answer(settings(true));
    s.ui->AdminSettingsUsersListView->setCurrentItem(find(s.ui->AdminSettingsUsersListView, "root"));
    // The first confirmation is answered No, so that click sends nothing; the second is answered
    // Yes.
    s.prompts.yesNo = {false, true};
    s.ui->RemoveAdminUserBitBtn->click();  // No: nothing sent
    s.f.transport->expect("REMOVE_ADMIN_USER", {{"adminUsername", "root"}})
        .answer(GuiFixture::result(MessageType::REMOVE_ADMIN_USER, false));
    s.ui->RemoveAdminUserBitBtn->click();
    s.f.settle();
    // The engine refused, so the box is shown and root stays listed.
    QCOMPARE(s.prompts.boxes.back().text, QString("The user \"root\" cannot be removed!"));
    QVERIFY(find(s.ui->AdminSettingsUsersListView, "root"));

    s.selectBob();
    s.prompts.yesNo = {true};
    s.f.transport->expect("REMOVE_ADMIN_USER", {{"adminUsername", "bob"}})
        .answer(GuiFixture::result(MessageType::REMOVE_ADMIN_USER, true));
    s.ui->RemoveAdminUserBitBtn->click();
    s.f.settle();
    // After bob's removal only root remains and nothing is selected.
    QCOMPARE(names(s.ui->AdminSettingsUsersListView), QStringList({"root"}));
    QCOMPARE(s.prompts.boxes.back().caption, QString("Really remove admin?"));
    QVERIFY(s.ui->AdminSettingsUsersListView->selectedItems().isEmpty());
    s.f.verifyScript();
  }

  // Every change of the delegation goes out at once with the whole picture.
  void delegationChangesAreSent() {
    ManagerSession s;
    s.open({"bob", "root"});
    s.selectBob();
    Ui::TServerManagerFrame& u = *s.ui;
    auto expectSet = [&s](const std::string& ftp, const std::string& web, const std::string& limit) {
      s.f.transport->expect("SET_ADMIN_SETTINGS", {{"adminUsername", "bob"},
                                                   {"adminAssociatedFTPServers", ftp},
                                                   {"adminAssociatedWebDomains", web},
                                                   {"adminIsSuper", "false"},
                                                   {"adminFTPUsersCount", limit}})
          .answer(GuiFixture::result(MessageType::SET_ADMIN_SETTINGS, true));
    };
    // Row 1 is FtpB; assigning it sends "FtpA,FtpB".
    u.AdminSettingsFTPListViewFrom->setCurrentRow(1);
    expectSet("FtpA,FtpB", "Web1*a.com", "7");
    u.AdminSettingsFTPAssignBitBtn->click();
    u.AdminSettingsFTPListViewFrom->setCurrentRow(0);
    // FtpA is already delegated, so no expectation is queued and none may be sent.
    u.AdminSettingsFTPAssignBitBtn->click();  // already there: nothing
    u.AdminSettingsFTPListViewTo->setCurrentRow(0);
    expectSet("FtpB", "Web1*a.com", "7");
    u.AdminSettingsUnassignFTP->click();

    // Top-level item 1 is the Web2 server node, not a domain, so assigning it only shows a box.
    u.AdminSettingsWebTreeViewFrom->setCurrentItem(u.AdminSettingsWebTreeViewFrom->topLevelItem(1));
    u.AdminSettingsWebAssignBitBtn->click();
    QCOMPARE(s.prompts.boxes.back().text, QString("Please select a domain (not server) first!"));
    u.AdminSettingsWebTreeViewFrom->setCurrentItem(u.AdminSettingsWebTreeViewFrom->topLevelItem(1)->child(0));
    expectSet("FtpB", "Web1*a.com,Web2*c.com", "7");
    u.AdminSettingsWebAssignBitBtn->click();
    // Unassigning Web2's only domain removes the Web2 server node from the delegated tree as well.
    u.AdminSettingsWebTreeViewTo->setCurrentItem(u.AdminSettingsWebTreeViewTo->topLevelItem(1)->child(0));
    expectSet("FtpB", "Web1*a.com", "7");
    u.AdminSettingsWebUnassignBitBtn->click();
    QCOMPARE(tree(u.AdminSettingsWebTreeViewTo), QStringList({"Web1:a.com"}));  // no empty server node

    // Each accepted keystroke in the limit cell is sent; a sixth digit is refused.
    QTableWidget* limit = u.ValueListEditorFTP;
    limit->setCurrentCell(0, 1);
    limit->editItem(limit->item(0, 1));
    auto* editor = limit->findChild<QLineEdit*>();
    QVERIFY(editor);
    editor->selectAll();
    // Five expectations are queued before typing: each of the first five digits sends the limit as
    // typed so far, and the sixth keystroke is refused.
    for (const char* v : {"1", "12", "123", "1234", "12345"}) expectSet("FtpB", "Web1*a.com", v);
    QTest::keyClicks(editor, "123456");
    s.f.settle();
    QCOMPARE(limit->item(0, 1)->text(), QString("12345"));
    s.f.verifyScript();
    // The only box allowed in this test is the "select a domain (not server)" one.
    for (const auto& b : s.prompts.boxes) QVERIFY2(b.text.contains("not server"), qPrintable(b.text));
  }

  // Unchecking "Super Admin" sends empty delegation lists, not those on display (which
  // belong to the administrator shown before), then shows the engine's view again.
  void demotionSendsEmptyLists() {
    ManagerSession s;
    s.open({"bob", "carol", "root"});
    s.selectBob();
    s.f.transport->expect("GET_ADMIN_SETTINGS", {{"adminUsername", "carol"}}).answer(settings(true));
    s.ui->AdminSettingsUsersListView->setCurrentItem(find(s.ui->AdminSettingsUsersListView, "carol"));
    s.f.settle();
    QCOMPARE(s.ui->AdminSettingsFTPListViewTo->count(), 1);  // bob's, still on display
    s.f.transport->expect("SET_ADMIN_SETTINGS", {{"adminUsername", "carol"},
                                                 {"adminIsSuper", "false"},
                                                 {"adminAssociatedFTPServers", ""},
                                                 {"adminAssociatedWebDomains", ""}})
        .answer(GuiFixture::result(MessageType::SET_ADMIN_SETTINGS, true));
    s.f.transport->expect("GET_ADMIN_SETTINGS", {{"adminUsername", "carol"}})
        .answer(settings(false, {"FtpA"}, {}, {}, {}, 1));
    s.f.transport->expect("GET_ADMIN_FOLDERS", {{"adminUsername", "carol"}}).answer(folderList({}));
    QTest::mouseClick(s.ui->SuperAdminCheckBox, Qt::LeftButton);
    s.f.settle();
    QCOMPARE(s.ui->AdminSettingsFTPListViewTo->count(), 0);

    // One's own account cannot be demoted: nothing is sent, the engine's value is shown.
    s.f.transport->expect("GET_ADMIN_SETTINGS", {{"adminUsername", "root"}}).answer(settings(true));
    s.ui->AdminSettingsUsersListView->setCurrentItem(find(s.ui->AdminSettingsUsersListView, "root"));
    s.f.transport->expect("GET_ADMIN_SETTINGS", {{"adminUsername", "root"}}).answer(settings(true));
    QTest::mouseClick(s.ui->SuperAdminCheckBox, Qt::LeftButton);
    s.f.settle();
    QVERIFY(s.prompts.boxes.back().text.startsWith("You cannot set your user to normal (non-super) yourself."));
    QVERIFY(s.ui->SuperAdminCheckBox->isChecked());
    s.f.verifyScript();
  }

  // Covers the folder buttons with no selection, for a super administrator, and for bob.
  void foldersOfADelegatedAdministrator() {
    ManagerSession s;
    s.open({"bob", "root"});
    // The button is enabled by hand so the no-selection box can be reached.
    s.ui->AdminSettingsAddFolderBitBtn->setEnabled(true);
    s.ui->AdminSettingsAddFolderBitBtn->click();
    QCOMPARE(s.prompts.boxes.back().text, QString("Please select an admin user first!"));
    s.f.transport->expect("GET_ADMIN_SETTINGS").answer(settings(true));
    s.ui->AdminSettingsUsersListView->setCurrentItem(find(s.ui->AdminSettingsUsersListView, "root"));
    s.ui->AdminSettingsAddFolderBitBtn->click();
    QCOMPARE(s.prompts.boxes.back().text, QString("User root already has all paths permissioned."));

    s.selectBob();
    // The picker answers are taken in order: "/srv/data" gets a trailing '/', the same folder
    // again sends nothing, "" is a cancel, and "/" is kept as it is.
    s.prompts.paths = {"/srv/data", "/srv/data/", "", "/"};
    // Each add sends the full folder list, bob's existing "/srv/bob/" first.
    s.f.transport->expect("SET_ADMIN_FOLDERS", {{"adminUsername", "bob"}, {"adminFolders", "/srv/bob/,/srv/data/"}})
        .answer(GuiFixture::result(MessageType::SET_ADMIN_FOLDERS, true));
    s.ui->AdminSettingsAddFolderBitBtn->click();
    s.ui->AdminSettingsAddFolderBitBtn->click();  // already listed
    s.ui->AdminSettingsAddFolderBitBtn->click();  // cancelled
    s.f.transport->expect("SET_ADMIN_FOLDERS", {{"adminFolders", "/srv/bob/,/srv/data/,/"}})
        .answer(GuiFixture::result(MessageType::SET_ADMIN_FOLDERS, true));
    s.ui->AdminSettingsAddFolderBitBtn->click();  // the root folder itself
    s.f.settle();

    s.ui->AdminSettingsRemoveFolderBitBtn->click();
    QCOMPARE(s.prompts.boxes.back().text, QString("Please select a valid folder first!"));
    // Row 0 is "/srv/bob/"; removing it sends the remaining list, and the page then reloads bob's
    // settings and folders.
    s.ui->AdminSettingsFoldersListBox->setCurrentRow(0);
    s.f.transport->expect("SET_ADMIN_FOLDERS", {{"adminFolders", "/srv/data/,/"}})
        .answer(GuiFixture::result(MessageType::SET_ADMIN_FOLDERS, true));
    s.f.transport->expect("GET_ADMIN_SETTINGS", {{"adminUsername", "bob"}}).answer(settings(false));
    s.f.transport->expect("GET_ADMIN_FOLDERS").answer(folderList({"/srv/data/", "/"}));
    s.ui->AdminSettingsRemoveFolderBitBtn->click();
    s.f.settle();
    QCOMPARE(s.ui->AdminSettingsFoldersListBox->count(), 2);
    s.f.verifyScript();
  }

  // accepted is the engine's answer to the change; reachable is whether the new endpoint answers
  // the check. A refusal never reaches the check, so it rolls back like a failed check.
  void endpointMoveAndRollBack_data() {
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<bool>("reachable");
    QTest::newRow("moved") << true << true;
    QTest::newRow("check fails") << true << false;
    QTest::newRow("refused") << false << false;
  }
  void endpointMoveAndRollBack() {
    QFETCH(bool, accepted);
    QFETCH(bool, reachable);
    ManagerSession s;
    s.open({"root"});
    s.ui->AdminServerIPLabeledEdit->setText("0.0.0.0");
    s.ui->AdminServerPortLabeledEdit->clear();
    // The port field holds at most five digits, so the trailing 7 is dropped and 31000 is kept.
    QTest::keyClicks(s.ui->AdminServerPortLabeledEdit, "310007");  // a sixth digit is refused
    QCOMPARE(s.ui->AdminServerPortLabeledEdit->text(), QString("31000"));
    s.f.transport->expect("CHANGE_ADMIN_SETTINGS", {{"ip", "0.0.0.0"}, {"listeningPort", "31000"}})
        .answer(GuiFixture::result(MessageType::CHANGE_ADMIN_SETTINGS, accepted));
    if (accepted) {
      // The connection check is only sent after the engine accepts the change; it succeeds or
      // fails as HostUnreachable.
      auto& check = s.f.transport->expect("CHECK_CONNECTION");
      if (reachable)
        check.answer(GuiFixture::result(MessageType::CHECK_CONNECTION, true));
      else
        check.fail(Kind::HostUnreachable);
    }
    // Without a working new endpoint the page reconnects on the old one, which runs INITIALIZE and
    // the administrator list again.
    if (!reachable) {
      s.f.transport->expect("INITIALIZE").answer(GuiFixture::initialize({}, {}));
      s.f.transport->expect("GET_ADMIN_USERS").answer(PageFixture::users({"root"}));
    }
    s.ui->AdminServerSubmitBitBtn->click();
    s.f.settle();
    s.f.verifyScript();
    // The check must have gone to the new port: it is the last request when reachable, and third
    // from last when INITIALIZE and GET_ADMIN_USERS follow it.
    if (accepted) QVERIFY(s.f.transport->requests()[s.f.transport->requests().size() - (reachable ? 1 : 3)].url.ends_with(":31000"));
    // The client URL moves to port 31000 only when the check succeeded; otherwise it stays on
    // 30000.
    QCOMPARE(QString::fromStdString(s.f.client->Url()), reachable ? QString("http://127.0.0.1:31000")
                                                                  : QString("http://127.0.0.1:30000"));
    if (!reachable) {
      QCOMPARE(s.prompts.boxes.back().text, QString("Unable to change admin server settings!"));
      QCOMPARE(s.ui->AdminServerIPLabeledEdit->text(), QString("127.0.0.1"));
      QCOMPARE(s.ui->AdminServerPortLabeledEdit->text(), QString("30000"));
      // A rolled-back move restores the old values in the fields and keeps the window open.
      QVERIFY(!s.main->closingForGood());
    }
  }

  // The current-user tab starts with the login password "secret"; a change is sent only when both
  // fields match.
  void ownPasswordAndReset() {
    ManagerSession s;
    s.open({"root"});
    s.ui->AdminSettingsPageControl->setCurrentWidget(s.ui->TabSheetCurrentUser);
    QCOMPARE(s.ui->CurrentUserSettingsLabeledEdit->text(), QString("secret"));
    s.ui->CurrentUserSettingsLabeledEdit->setText("new one");
    s.ui->ApplyCurrentUserSettingsBitBtn->click();
    QCOMPARE(s.prompts.boxes.back().text, QString("Passwords do not match!"));
    s.ui->CurrentUserSettingsLabeledEdit2->setText("new one");
    s.f.transport->expect("CHANGE_ADMIN_PASSWORD", {{"adminPassword", "new one"}})
        .answer(GuiFixture::result(MessageType::CHANGE_ADMIN_PASSWORD, true));
    s.ui->ApplyCurrentUserSettingsBitBtn->click();
    // The change request itself still authenticates with the old password; only after the engine
    // accepts it does the login hold the new one.
    QCOMPARE(s.f.transport->requests().back().password, std::string("secret"));
    QCOMPARE(s.f.login.Password, std::string("new one"));

    // Resetting one's own password: the next requests use the default password.
    s.ui->AdminSettingsPageControl->setCurrentWidget(s.ui->TabSheetSuperAdminSettings);
    s.f.transport->expect("GET_ADMIN_SETTINGS").answer(settings(true));
    // root is the only administrator, so item 0 is root and the reset applies to one's own
    // account.
    s.ui->AdminSettingsUsersListView->setCurrentItem(s.ui->AdminSettingsUsersListView->topLevelItem(0));
    s.f.transport->expect("RESET_ADMIN_PASSWORD", {{"adminUsername", "root"}})
        .answer(GuiFixture::result(MessageType::RESET_ADMIN_PASSWORD, true));
    s.ui->ResetAdminUserPasswordBitBtn->click();
    // After resetting one's own password the login switches to the default password for "root".
    QCOMPARE(s.f.login.Password, bv::protocol::DefaultAdminPassword("root"));
    s.f.verifyScript();
  }

  // The program goes on with the password the engine holds: a password it would refuse
  // is not sent, and a refused or warned change leaves the login as it was.
  void ownPasswordIsUsedOnlyOnceChanged_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("answer");  // "true", "false", "warning"; empty: nothing sent
    QTest::addColumn<QString>("box");
    QTest::newRow("changed") << "new pw" << "true" << "";
    QTest::newRow("refused") << "new pw" << "false" << "Your password was not changed.";
    QTest::newRow("warned") << "new pw" << "warning" << "Invalid input!";
    // The trailing blank is refused by the page before sending.
    QTest::newRow("blank at the end")
        << "new pw " << ""
        << "That password cannot be used: it begins or ends with a blank, which an FTP login drops.";
  }
  void ownPasswordIsUsedOnlyOnceChanged() {
    QFETCH(QString, typed);
    QFETCH(QString, answer);
    QFETCH(QString, box);
    ManagerSession s;
    s.open({"root"});
    s.ui->AdminSettingsPageControl->setCurrentWidget(s.ui->TabSheetCurrentUser);
    s.ui->CurrentUserSettingsLabeledEdit->setText(typed);
    s.ui->CurrentUserSettingsLabeledEdit2->setText(typed);
    if (answer == "warning") {
      BVData w(MessageType::WARNING_TYPE, false);
      w.set(Field::warningMessage, "Invalid input!");
      s.f.transport->expect("CHANGE_ADMIN_PASSWORD", {{"adminPassword", typed.toStdString()}}).answer(w);
    } else if (!answer.isEmpty()) {
      s.f.transport->expect("CHANGE_ADMIN_PASSWORD", {{"adminPassword", typed.toStdString()}})
          .answer(GuiFixture::result(MessageType::CHANGE_ADMIN_PASSWORD, answer == "true"));
    }
    s.ui->ApplyCurrentUserSettingsBitBtn->click();
    s.f.verifyScript();
    // The login password changes only on a true answer; a refusal, a warning or a blocked password
    // keeps "secret".
    QCOMPARE(QString::fromStdString(s.f.login.Password), answer == "true" ? typed : QString("secret"));
    // Exactly one box when a text is expected, none otherwise.
    QCOMPARE(s.prompts.boxes.size(), std::size_t{box.isEmpty() ? 0u : 1u});
    if (!box.isEmpty()) QVERIFY2(s.prompts.boxes.back().text.contains(box), qPrintable(s.prompts.boxes.back().text));
  }

  // A failed exchange of this page means the engine is gone: the window closes.
  void failureClosesTheWindow() {
    ManagerSession s;
    s.open({"bob", "root"});
    s.f.transport->expect("GET_ADMIN_SETTINGS").fail(Kind::HostUnreachable);
    s.ui->AdminSettingsUsersListView->setCurrentItem(find(s.ui->AdminSettingsUsersListView, "bob"));
    s.f.settle();
    QVERIFY(s.main->closingForGood());
    QCOMPARE(s.prompts.boxes.back().text, QString("Brisvel Server failed to connect to engine service!"));
  }

  // bob logs in as a delegated administrator: load runs with super false, so no GET_ADMIN_USERS is
  // expected, and the FTP list {"FtpA"} goes into the INITIALIZE answer.
  void delegatedAdministratorSeesNotice() {
    ManagerSession s;
    s.f.login.Username = "bob";
    s.load({}, false, {"FtpA"});
    // open() is skipped here, so page is set by hand and ui stays null.
    s.page = qobject_cast<TServerManagerFrame*>(s.main->serverManagerPage());
    QTabWidget* tabs = s.page->ui().AdminSettingsPageControl;
    QVERIFY(!tabs->isTabVisible(tabs->indexOf(s.page->ui().TabSheetSuperAdminSettings)));
    QVERIFY(tabs->isTabVisible(tabs->indexOf(s.page->ui().TabSheetNotice)));
    // A delegated administrator gets only two pages in the main page control.
    QCOMPARE(s.main->pageControl()->count(), 2);  // no Cache and no Dynamic DNS page
    s.f.verifyScript();
  }
};

BV_GUI_TEST(ServerManagerPageTest)
#include "ServerManagerPageTest.moc"
