// The Users page against a scripted engine: the account tree, the limits and speed
// limits of the selected account (what a load shows, what an edit sends), adding and
// removing users and groups with their prompts, passwords, and moving users.
#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "gui/pages/AccountTree.h"
#include "gui/pages/AccountUsersPage.h"
#include "gui/pages/ValueListEditor.h"
#include "gui/shell/TNameForm.h"
#include "tests/gui/pages/FrameFixture.h"
#include "tests/gui/support/TestMain.h"
#include "tests/gui/support/WhenShown.h"
#include "ui_AccountUsersPage.h"

using namespace bv::gui;
using namespace bv::gui::test;
using Row = AccountUsersPage::Row;

namespace {

// Three groups, deliberately out of order, so the tree's case-blind sort has work to do: it shows
// Admins, All Others, staff.
const std::vector<std::string> kGroups = {"staff", "All Others", "Admins"};
// Each entry is "user,group". The group "missing" does not exist, so amy lands under the first
// sorted group, Admins. The quoted "All Others" checks that a group name containing a blank is
// read whole.
const std::vector<std::string> kUsers = {"bob,staff", "amy,missing", "zed,\"All Others\"", "anonymous,staff"};

// Builds the group-list reply the page reads when it builds the tree. Tests that add a user pass a
// longer user list so the rebuilt tree includes the new account.
BVData groupList(const std::vector<std::string>& groups = kGroups, const std::vector<std::string>& users = kUsers) {
  BVData r(MessageType::GET_FTP_GROUP_LIST, false);
  r.setList(Field::groupNameList, groups);
  r.setList(Field::userNameList, users);
  return r;
}

// Builds the permission-values reply for one account. Ratio and used quota can be varied; the
// maximum quota is fixed at 104857600 bytes, which the page shows as 100 (MB), and the edit tests
// expect that 100 to be sent back.
BVData values(const std::string& ratio = "0", const std::string& quota = "0") {
  return FrameFixture::reply(MessageType::GET_FTP_PERMISSION_VALUES,
                             {{Field::maxAccountConnections, "2"},
                              {Field::maxIPConnections, "1"},
                              {Field::idleTimout, "300"},
                              {Field::userRation, ratio},
                              {Field::usageQuota, quota},
                              {Field::maximumQuota, "104857600"},
                              {Field::changePasswordEnabled, "TRUE"}});
}

// Speed limits in bytes per second. 1000 is under one KB and shows as 0, while 65536 shows as 64,
// so both the whole and the truncated case are covered.
BVData speeds(const std::string& down = "1000", const std::string& up = "65536") {
  return FrameFixture::reply(MessageType::GET_FTP_SPEED_OPTIONS, {{Field::downloadLimit, down}, {Field::uploadLimit, up}});
}

// Selecting or loading any account asks for both its permission values and its speed options, each
// filtered by userOrGroupName, so both replies are scripted together.
void scriptAccount(FrameFixture& t, const std::string& name, const BVData& v = values(), const BVData& s = speeds()) {
  t.script("GET_FTP_PERMISSION_VALUES", {{"userOrGroupName", name}}, v);
  t.script("GET_FTP_SPEED_OPTIONS", {{"userOrGroupName", name}}, s);
}

// Shows the page: the tree is built and its last node (the last user) is loaded.
AccountUsersPage* showPage(FrameFixture& t, const BVData& v = values(), const BVData& s = speeds()) {
  // Scripted before the page switch, since switching to the Users page is what requests the group
  // list. The last node is zed, so zed's values are loaded as well.
  t.script("GET_FTP_GROUP_LIST", {}, groupList());
  scriptAccount(t, "zed", v, s);
  t.frame->setCurrentPageIndex(TFtpServerFrame::Users);
  t.forget();
  return t.frame->usersPage();
}

// The real password box, typed into key by key as a person would, then Enter.
struct TypingPrompts : FakePrompts {
  // The text the callback types into the password box, one key per character.
  QString typed;
  // Records the request like the fake does, but runs the real form so the form's own checks on the
  // typed text are exercised.
  QString askName(const NameRequest& r) override {
    nameRequests.push_back(r);
    // Registered before run() because run() blocks until the form closes; the callback fires once
    // the form appears and ends it with Enter.
    whenShown(NameForm, [this](TNameForm* form) {
      // One key event per character, letters beyond ASCII included (as a keyboard
      // layout gives them).
      for (const QChar c : typed)
        QTest::sendKeyEvent(QTest::Click, form->nameEdit(), Qt::Key_unknown, QString(c), Qt::NoModifier);
      // Return accepts the form, so run() hands back what was typed.
      QTest::keyClick(form->nameEdit(), Qt::Key_Return);
    });
    TNameForm form(nullptr, QString(), r);
    return form.run();
  }
};

// The account's loads are scripted before the selection changes, because setting the current item
// is what sends them.
void selectAccount(FrameFixture& t, const QString& name) {
  scriptAccount(t, name.toStdString());
  auto* tree = t.frame->usersPage()->ui().TreeViewUsers;
  tree->setCurrentItem(tree->findNode(name));
  t.forget();
}

}  // namespace

// Each slot builds its own FrameFixture and returns early when open() fails. Most slots end with
// verifyScript, so any scripted request the page never sent fails the test.
class UsersPageTest : public QObject {
  Q_OBJECT

 private slots:
  // Groups and users sorted ignoring case; a user of a missing group under the first
  // group; the last user added is selected and its values shown, with nothing sent back.
  void loadBuildsTheTreeAndShowsTheLastAccount() {
    FrameFixture t;
    if (!t.open()) return;
    // Ratio 0.3334 is shown as the nearest choice, 1/3. Used quota 1572864 bytes is 1.5 MB and
    // shows as 1.
    AccountUsersPage* page = showPage(t, values("0.3334", "1572864"));
    auto& ui = page->ui();
    QCOMPARE(FrameFixture::treeShape(ui.TreeViewUsers),
             QStringList({"Admins(amy)", "All Others(zed)", "staff(anonymous,bob)"}));
    QCOMPARE(ui.TreeViewUsers->currentItem()->text(0), QStringLiteral("zed"));
    QCOMPARE(ui.CurrentUserGroupUsersLabel->text(), QStringLiteral("zed"));
    const ValueListEditor* g = ui.ValueListEditorUserGroupPermissions;
    QCOMPARE(g->value(Row::IdleTimeout), QStringLiteral("300"));
    QCOMPARE(g->value(Row::Ratio), QStringLiteral("1/3"));
    QCOMPARE(g->value(Row::UsedQuota), QStringLiteral("1"));
    QCOMPARE(g->value(Row::MaximumQuota), QStringLiteral("100"));
    QCOMPARE(ui.ValueListEditorSpeedLimits->value(0), QStringLiteral("0"));
    QCOMPARE(ui.ValueListEditorSpeedLimits->value(1), QStringLiteral("64"));
    QVERIFY(ui.ChangePasswordCheckBox->isChecked());
    // Loading only reads from the engine; showing the values must not echo them back as a set.
    QVERIFY(t.sent().empty());
    t.f.verifyScript();
  }

  // A ratio maps to a listed choice only when it is close to one: 0.6 has no near choice and shows
  // 0, as does text that is not a number.
  void ratiosShowAsChoices_data() {
    QTest::addColumn<QString>("engine");
    QTest::addColumn<QString>("shown");
    QTest::newRow("half") << "0.5" << "1/2";
    QTest::newRow("no choice near") << "0.6" << "0";
    QTest::newRow("no number") << "abc" << "0";
  }
  void ratiosShowAsChoices() {
    QFETCH(QString, engine);
    QFETCH(QString, shown);
    FrameFixture t;
    if (!t.open()) return;
    AccountUsersPage* page = showPage(t, values(engine.toStdString()));
    QCOMPARE(page->ui().ValueListEditorUserGroupPermissions->value(Row::Ratio), shown);
  }

  // One edited cell sends every row; quotas in MB, the ratio as a real number.
  void anEditSendsAllLimits_data() {
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("sentValue");
    // Quota is typed in MB and sent as typed ("3"); maximumQuota in the expected map likewise
    // stays "100" rather than bytes.
    QTest::newRow("quota") << int(Row::UsedQuota) << "3" << "usageQuota" << "3";
    QTest::newRow("quarter") << int(Row::Ratio) << "1/4" << "userRation" << "0.25";
    // 1/3 is sent as a decimal with fifteen 3s, not as a fraction.
    QTest::newRow("third") << int(Row::Ratio) << "1/3" << "userRation" << "0.333333333333333";
    QTest::newRow("double") << int(Row::Ratio) << "2/1" << "userRation" << "2";
    // Surrounding blanks are trimmed before sending, so " 7 " goes out as 7.
    QTest::newRow("blank trimmed") << int(Row::MaxIpConnections) << " 7 " << "maxIPConnections" << "7";
  }
  void anEditSendsAllLimits() {
    QFETCH(int, row);
    QFETCH(QString, text);
    QFETCH(QString, field);
    QFETCH(QString, sentValue);
    FrameFixture t;
    if (!t.open()) return;
    AccountUsersPage* page = showPage(t);
    t.script("SET_FTP_PERMISSION_VALUES", {}, FrameFixture::result(MessageType::SET_FTP_PERMISSION_VALUES, true));
    page->ui().ValueListEditorUserGroupPermissions->item(row, 1)->setText(text);
    // Every row is sent even though one cell changed, with zed's loaded values as the baseline.
    // changePasswordEnabled goes out as lower-case "true", although the engine sent "TRUE".
    Fields expected = {{"userOrGroupName", "zed"}, {"maxAccountConnections", "2"}, {"maxIPConnections", "1"},
                       {"idleTimout", "300"},      {"userRation", "0"},           {"usageQuota", "0"},
                       {"maximumQuota", "100"},    {"changePasswordEnabled", "true"}};
    // Only the edited field differs from the baseline.
    expected[field.toStdString()] = sentValue.toStdString();
    QCOMPARE(t.sent(), (std::vector<std::pair<std::string, Fields>>{{"SET_FTP_PERMISSION_VALUES", expected}}));
    t.f.verifyScript();
  }

  // The change-password switch and the speed rows send at once; a refusal is shown and
  // the engine's values come back.
  void switchAndSpeedsSendAndARefusalReloads() {
    FrameFixture t;
    if (!t.open()) return;
    AccountUsersPage* page = showPage(t);
    auto& ui = page->ui();
    // The filter names only the switched field, so this step checks just that clicking the box
    // sends false.
    t.script("SET_FTP_PERMISSION_VALUES", {{"changePasswordEnabled", "false"}},
             FrameFixture::result(MessageType::SET_FTP_PERMISSION_VALUES, true));
    ui.ChangePasswordCheckBox->click();
    // Typing 64 (KB) in the download row sends 65536 bytes. Upload goes out as 65536 too, since
    // both rows are sent together.
    t.script("SET_FTP_SPEED_OPTIONS", {{"userOrGroupName", "zed"}, {"downloadLimit", "65536"}, {"uploadLimit", "65536"}},
             FrameFixture::result(MessageType::SET_FTP_SPEED_OPTIONS, true));
    ui.ValueListEditorSpeedLimits->item(0, 1)->setText("64");
    // An emptied cell sends 0. The engine's warning answer counts as a refusal, which makes the
    // page reload the speeds: 2048 bytes then shows as 2.
    t.expect("SET_FTP_SPEED_OPTIONS", {{"downloadLimit", "0"}}).answer(FrameFixture::warning("Invalid input!"));
    t.script("GET_FTP_SPEED_OPTIONS", {{"userOrGroupName", "zed"}}, speeds("2048", "1024"));
    ui.ValueListEditorSpeedLimits->item(0, 1)->setText("");
    QCOMPARE(ui.ValueListEditorSpeedLimits->value(0), QStringLiteral("2"));
    // The refusal shows exactly one info box.
    QCOMPARE(t.f.prompts.count("info"), 1);
    QCOMPARE(t.f.prompts.boxes.back().text, QStringLiteral("Invalid input!"));  // what happened, no rights line
    t.f.verifyScript();
  }

  // Adding a user: its group is the selected group (or the selected user's); a cancelled
  // password prompt adds nothing; "ftp" adds the anonymous user.
  void addUser_data() {
    QTest::addColumn<QString>("select");
    // Answers are consumed in order: the user name first, then the password.
    QTest::addColumn<QStringList>("answers");  // "<cancel>" = a cancelled prompt
    QTest::addColumn<QString>("user");          // empty: nothing sent
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("group");
    QTest::newRow("into a user's group") << "bob" << QStringList{"carl", "s3cret"} << "carl" << "s3cret" << "staff";
    QTest::newRow("into a group") << "Admins" << QStringList{"carl", "pw"} << "carl" << "pw" << "Admins";
    QTest::newRow("empty password") << "bob" << QStringList{"carl", ""} << "carl" << "" << "staff";
    QTest::newRow("cancelled password") << "bob" << QStringList{"carl", "<cancel>"} << "" << "" << "";
    QTest::newRow("cancelled name") << "bob" << QStringList{"<cancel>"} << "" << "" << "";
    // "FTP" in any case becomes the user Anonymous. It takes no password prompt (one answer only)
    // and is sent with an empty password.
    QTest::newRow("ftp is anonymous") << "bob" << QStringList{"FTP"} << "Anonymous" << "" << "staff";
  }
  void addUser() {
    QFETCH(QString, select);
    QFETCH(QStringList, answers);
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(QString, group);
    FrameFixture t;
    if (!t.open()) return;
    AccountUsersPage* page = showPage(t);
    selectAccount(t, select);
    // An empty QString stands for a cancelled prompt.
    for (const QString& a : answers) t.f.prompts.names.push_back(a == "<cancel>" ? QString() : a);
    if (!user.isEmpty()) {
      t.script("ADD_NEW_FTP_USER",
               {{"userName", user.toStdString()}, {"password", password.toStdString()}, {"groupName", group.toStdString()}},
               FrameFixture::result(MessageType::ADD_NEW_FTP_USER, true));
      std::vector<std::string> users = kUsers;
      // anonymous is already in kUsers, so only an ordinary new user lengthens the reloaded list.
      if (user != "Anonymous") users.push_back(user.toStdString() + "," + group.toStdString());
      t.script("GET_FTP_GROUP_LIST", {}, groupList(kGroups, users));
      // After adding, the tree is rebuilt and its last node, zed, loads first. The new user is
      // selected afterwards, so its loads are scripted last.
      scriptAccount(t, "zed");
      scriptAccount(t, user == "Anonymous" ? "anonymous" : user.toStdString());  // the new user is selected
    }
    page->action("AddUserPopup")->trigger();
    if (user.isEmpty()) QVERIFY(t.sent().empty());
    // A successful add or a cancel shows no message box.
    QVERIFY(t.f.prompts.boxes.empty());
    t.f.verifyScript();
  }

  void refusedChangesAreShown_data() {
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("box");
    // The box text ends in a fixed admin name and uses \r\n line breaks.
    QTest::newRow("add user") << "AddUserPopup" << "ADD_NEW_FTP_USER"
                              << "That username already exists (in either users or in groups)\r\nor\r\nyou have "
                                 "exceeded the FTP users per server for the admin user root.";
    QTest::newRow("remove user") << "DeleteUserPopup" << "DELETE_FTP_USER"
                                 << "The user \"bob\" was not removed: only a super administrator or the "
                                    "administrator that created it may remove it.";
    QTest::newRow("password") << "SetPassword" << "SET_FTP_PASSWORD"
                              << "The password of \"bob\" was not changed: only the administrator that created the "
                                 "user may change it.";
  }
  void refusedChangesAreShown() {
    QFETCH(QString, action);
    QFETCH(QString, type);
    QFETCH(QString, box);
    FrameFixture t;
    if (!t.open()) return;
    AccountUsersPage* page = showPage(t);
    selectAccount(t, "bob");
    // Enough answers for any of the three actions: a name and a password, plus a yes for the
    // removal question.
    t.f.prompts.names = {QStringLiteral("carl"), QStringLiteral("pw")};
    t.f.prompts.yesNo = {true};
    BVData refused(type.toStdString(), false);
    // The reply type matches but result is false, which is what the page reports as a refusal.
    refused.setBool(Field::result, false);
    t.script(type.toStdString(), {}, refused);
    // Only a refused removal rebuilds the tree, reloading zed as the last node.
    if (type == "DELETE_FTP_USER") {  // the tree shows the engine's accounts again
      t.script("GET_FTP_GROUP_LIST", {}, groupList());
      scriptAccount(t, "zed");
    }
    // Set password is a button on the page, not a popup action like the other two.
    if (action == "SetPassword")
      page->ui().SetPasswordBitBtn->click();
    else
      page->action(action.toLatin1().constData())->trigger();
    QCOMPARE(t.f.prompts.count("error"), 1);
    QCOMPARE(t.f.prompts.boxes.back().text, box);
    t.f.verifyScript();
  }

  // Names caught on the page: "ftp" is no group name; "All Others" cannot go (another
  // case is the engine's to judge); a cancelled password prompt changes nothing.
  void namesAndPromptsCaughtOnThePage() {
    FrameFixture t;
    if (!t.open()) return;
    AccountUsersPage* page = showPage(t);
    // The group name is checked on the page before anything is sent, so nothing is scripted here.
    t.f.prompts.names = {QStringLiteral("ftp")};
    page->action("AddGroupPopup")->trigger();
    // boxTexts joins each box's kind and text with ": ".
    QCOMPARE(t.boxTexts(), QStringList({"error: Names \"Anonymous\" and \"ftp\" are for users only, \nthey cannot be "
                                        "assigned to groups"}));
    // Removing All Others is refused on the page; which other cases are refused is left to the
    // engine to judge.
    selectAccount(t, "All Others");
    page->action("DeleteGroupPopup")->trigger();
    QCOMPARE(t.boxTexts(), QStringList({"error: The group \"All Others\" cannot be removed!"}));
    selectAccount(t, "bob");
    t.f.prompts.names = {QString()};
    page->ui().SetPasswordBitBtn->click();
    QVERIFY(t.sent().empty());
    // The caption names the user, and the request asks for a hidden password field.
    QCOMPARE(t.f.prompts.nameRequests.back().caption, QStringLiteral("Enter password for user bob"));
    QVERIFY(t.f.prompts.nameRequests.back().password);
  }

  // A password is taken as typed, inner blanks and any length included, and sent; one
  // the engine would refuse is not sent, and the box says why.
  void typedPasswordIsSentOrRefusedWithTheReason_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("box");  // empty: sent as typed
    const QString reason = QStringLiteral("That password cannot be used: %1.");
    QTest::newRow("inner blank") << "new pw" << "";
    QTest::newRow("letters beyond ASCII") << QString::fromUtf8("p\u00e4ss w\u00f6rt") << "";
    // 1024 one-byte characters is exactly the limit and is allowed.
    QTest::newRow("1024 bytes") << QString(1024, 'x') << "";
    QTest::newRow("blank at the end") << "new pw " << reason.arg("it begins or ends with a blank, which an FTP login drops");
    QTest::newRow("blank at the start") << " new pw" << reason.arg("it begins or ends with a blank, which an FTP login drops");
    QTest::newRow("1025 bytes") << QString(1025, 'x') << reason.arg("it is longer than 1024 bytes");
    // 1023 x's plus ä is 1024 characters but 1025 bytes in UTF-8, so the limit counts encoded
    // bytes, not characters.
    QTest::newRow("1023 bytes and a two-byte letter")
        << QString(1023, 'x') + QChar(0xE4) << reason.arg("it is longer than 1024 bytes");
  }
  void typedPasswordIsSentOrRefusedWithTheReason() {
    QFETCH(QString, typed);
    QFETCH(QString, box);
    FrameFixture t;
    if (!t.open()) return;
    AccountUsersPage* page = showPage(t);
    selectAccount(t, "bob");
    TypingPrompts typing;
    typing.typed = typed;
    SetPrompts(&typing);
    // A password is scripted only when it should go out, so verifyScript fails if a password that
    // ought to be refused is sent anyway.
    if (box.isEmpty())
      t.script("SET_FTP_PASSWORD", {{"userName", "bob"}, {"password", typed.toStdString()}},
               FrameFixture::result(MessageType::SET_FTP_PASSWORD, true));
    page->ui().SetPasswordBitBtn->click();
    // The prompt appears exactly once: a refused password does not ask again.
    QCOMPARE(typing.nameRequests.size(), std::size_t{1});
    if (box.isEmpty()) {
      QVERIFY(typing.boxes.empty());
    } else {
      QVERIFY(t.sent().empty());
      QCOMPARE(typing.boxes.size(), std::size_t{1});
      QCOMPARE(typing.boxes.back().kind + ": " + typing.boxes.back().text, "error: " + box);
    }
    SetPrompts(&t.f.prompts);
    t.f.verifyScript();
  }

  void selectionEnablesTheActions_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("setPassword");
    QTest::addColumn<bool>("changePassword");
    QTest::addColumn<bool>("removeGroup");
    QTest::addColumn<bool>("cut");
    // A user can be cut and can have its password set.
    QTest::newRow("user") << "bob" << true << true << false << true;
    // anonymous can be cut but has no password, so the password switch is disabled too.
    QTest::newRow("anonymous") << "anonymous" << false << false << false << true;
    // A group can only be removed and have its switch changed; it cannot be cut like a user.
    QTest::newRow("group") << "staff" << false << true << true << false;
  }
  void selectionEnablesTheActions() {
    QFETCH(QString, name);
    QFETCH(bool, setPassword);
    QFETCH(bool, changePassword);
    QFETCH(bool, removeGroup);
    QFETCH(bool, cut);
    FrameFixture t;
    if (!t.open()) return;
    AccountUsersPage* page = showPage(t);
    selectAccount(t, name);
    QCOMPARE(page->ui().SetPasswordBitBtn->isEnabled(), setPassword);
    QCOMPARE(page->ui().ChangePasswordCheckBox->isEnabled(), changePassword);
    QCOMPARE(page->action("DeleteGroupPopup")->isEnabled(), removeGroup);
    QCOMPARE(page->action("DeleteUserPopup")->isEnabled(), cut);
    QCOMPARE(page->action("CutUserPopup")->isEnabled(), cut);
  }

  // Drops are taken on groups only; a drop or a paste moves the user to the front of
  // the group and sends the move, without rebuilding the tree.
  void movingUsers() {
    FrameFixture t;
    if (!t.open()) return;
    AccountUsersPage* page = showPage(t);
    AccountTree* tree = page->ui().TreeViewUsers;
    QTreeWidgetItem* bob = tree->findNode("bob");
    // acceptsDrop takes only a user onto a group. A user onto another user is refused, and so is a
    // group onto a group.
    QVERIFY(AccountTree::acceptsDrop(bob, tree->findNode("Admins")));
    QVERIFY(!AccountTree::acceptsDrop(bob, tree->findNode("amy")));
    QVERIFY(!AccountTree::acceptsDrop(tree->findNode("staff"), tree->findNode("Admins")));

    // Scripted before the drop is emitted, because the move is sent from the slot that handles the
    // drop.
    t.script("SET_GROUP_OF_FTP_USER", {{"userName", "bob"}, {"groupName", "Admins"}},
             FrameFixture::result(MessageType::SET_GROUP_OF_FTP_USER, true));
    // Emitting the signal stands in for a mouse drop. bob goes to the front of Admins, ahead of
    // amy, with no group list reloaded.
    emit tree->userDropped(bob, tree->findNode("Admins"));
    QCOMPARE(FrameFixture::treeShape(tree), QStringList({"Admins(bob,amy)", "All Others(zed)", "staff(anonymous)"}));

    selectAccount(t, "amy");
    // Cutting alone sends nothing; it only enables Paste.
    page->action("CutUserPopup")->trigger();
    QVERIFY(page->action("PasteUserPopup")->isEnabled());
    selectAccount(t, "anonymous");
    t.script("SET_GROUP_OF_FTP_USER", {{"userName", "amy"}, {"groupName", "staff"}},
             FrameFixture::result(MessageType::SET_GROUP_OF_FTP_USER, true));
    // The target is a user, so its group (staff) is sent, and amy is placed ahead of anonymous.
    page->action("PasteUserPopup")->trigger();  // onto a user: into its group
    QCOMPARE(FrameFixture::treeShape(tree), QStringList({"Admins(bob)", "All Others(zed)", "staff(amy,anonymous)"}));
    // A paste uses up the cut, so Paste is disabled again.
    QVERIFY(!page->action("PasteUserPopup")->isEnabled());
    t.f.verifyScript();
  }
};

BV_GUI_TEST(UsersPageTest)
#include "UsersPageTest.moc"
