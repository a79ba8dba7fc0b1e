// The web Users page (the shared Users page with the web profile) against a scripted
// engine: every request names the selected domain; "Guest" is fixed (no removal, cut,
// drag or password); the web page's own texts; a cancelled password prompt sends
// nothing.
#include <QAction>
#include <QCheckBox>
#include <QCursor>
#include <QLabel>
#include <QPushButton>

#include "gui/pages/AccountTree.h"
#include "gui/pages/AccountUsersPage.h"
#include "gui/pages/ValueListEditor.h"
#include "tests/gui/pages/FrameFixture.h"
#include "tests/gui/support/TestMain.h"
#include "ui_AccountUsersPage.h"

using namespace bv::gui;
using namespace bv::gui::test;
using Row = AccountUsersPage::Row;

namespace {

Fields d(Fields f = {}) { return WebFrameFixture::withDomain("shop", std::move(f)); }

void scriptAccount(WebFrameFixture& t, const std::string& name) {
  t.script("GET_HTTP_PERMISSION_VALUES", d({{"userOrGroupName", name}}),
           WebFrameFixture::reply(MessageType::GET_HTTP_PERMISSION_VALUES, {{Field::idleTimout, "300"}}));
  t.script("GET_HTTP_SPEED_OPTIONS", d({{"userOrGroupName", name}}),
           WebFrameFixture::reply(MessageType::GET_HTTP_SPEED_OPTIONS, {{Field::downloadLimit, "65536"}}));
}

void select(WebFrameFixture& t, const QString& name) {
  scriptAccount(t, name.toStdString());
  auto* tree = t.frame->usersPage()->ui().TreeViewUsers;
  tree->setCurrentItem(tree->findNode(name));
  t.forget();
}

// Shows the page for "shop": groups staff and "All Others", users Guest and tom; the
// page opens on the first group, then tom is selected.
AccountUsersPage* showPage(WebFrameFixture& t) {
  t.setDomains({"Default", "shop"});
  t.script("GET_HTTP_USER_GROUP_LIST", d(),
           WebFrameFixture::lists(MessageType::GET_HTTP_USER_GROUP_LIST,
                                  {{Field::groupNameList, {"staff", "All Others"}},
                                   {Field::userNameList, {"Guest,\"All Others\"", "tom,staff"}}}));
  scriptAccount(t, "All Others");
  t.frame->setCurrentPageIndex(THttpServerFrame::Users);
  select(t, "tom");
  return t.frame->usersPage();
}

}  // namespace

class WebUsersPageTest : public QObject {
  Q_OBJECT

 private slots:
  // The web page has neither the anonymous button nor the change-password switch, and
  // its limits travel with the domain (every row, the ratio as a number).
  void limitsOfTheDomainsAccount() {
    WebFrameFixture t;
    if (!t.open()) return;
    AccountUsersPage* page = showPage(t);
    auto& ui = page->ui();
    QVERIFY(!ui.AddAnonymousUserBitBtn->isVisibleTo(page) && !ui.ChangePasswordCheckBox->isVisibleTo(page));
    QCOMPARE(ui.ValueListEditorUserGroupPermissions->horizontalHeaderItem(0)->text(),
             QStringLiteral("Permissions for Selected U/G"));
    QCOMPARE(ui.ValueListEditorUserGroupPermissions->value(Row::IdleTimeout), QStringLiteral("300"));
    QCOMPARE(ui.ValueListEditorSpeedLimits->value(0), QStringLiteral("64"));
    t.script("SET_HTTP_PERMISSION_VALUES",
             d({{"userOrGroupName", "tom"}, {"idleTimout", "60"}, {"maxAccountConnections", "0"},
                {"userRation", "0"}, {"usageQuota", "0"}}),
             WebFrameFixture::result(MessageType::SET_HTTP_PERMISSION_VALUES, true));
    ui.ValueListEditorUserGroupPermissions->item(Row::IdleTimeout, 1)->setText("60");
    t.f.verifyScript();
  }

  // A loaded tree selects its first group (not the last user added), whose name is
  // shown shortened to 12 characters; the buttons and hints are the web page's, and the
  // password button without an account says so.
  void opensOnTheFirstGroupWithTheWebWords() {
    WebFrameFixture t;
    if (!t.open()) return;
    t.setDomains({"Default", "shop"});
    t.script("GET_HTTP_USER_GROUP_LIST", d(),
             WebFrameFixture::lists(MessageType::GET_HTTP_USER_GROUP_LIST,
                                    {{Field::groupNameList, {"All Others", "aardvark-engineering"}},
                                     {Field::userNameList, {"Guest,\"All Others\"", "zed,aardvark-engineering"}}}));
    scriptAccount(t, "aardvark-engineering");
    t.frame->setCurrentPageIndex(THttpServerFrame::Users);
    AccountUsersPage* page = t.frame->usersPage();
    auto& ui = page->ui();
    QCOMPARE(ui.TreeViewUsers->currentItem()->text(0), QStringLiteral("aardvark-engineering"));
    QCOMPARE(ui.CurrentUserGroupUsersLabel->text(), QStringLiteral("...gineering"));
    QCOMPARE(ui.SetPasswordBitBtn->text(), QStringLiteral("&Password"));
    QCOMPARE(ui.UserBitBtn->toolTip(), QStringLiteral("Adds or removes the selected user from the left view"));
    QCOMPARE(ui.GroupBitBtn->toolTip(), QStringLiteral("Adds or removes the selected group from the left view"));
    QCOMPARE(ui.UserBitBtn->cursor().shape(), Qt::PointingHandCursor);
    t.f.verifyScript();

    t.script("GET_HTTP_USER_GROUP_LIST", d(), WebFrameFixture::reply(MessageType::GET_HTTP_USER_GROUP_LIST));
    page->initialize();  // nobody left: nothing selected
    t.forget();
    page->setPassword();
    QCOMPARE(t.boxTexts(), QStringList{"info: Please select a user from the left first."});
    QVERIFY(t.sent().empty());
    t.f.verifyScript();
  }

  // "Guest" stays: no password, no cut, no drag, no removal (a box, nothing sent).
  void guestIsFixed() {
    WebFrameFixture t;
    if (!t.open()) return;
    AccountUsersPage* page = showPage(t);
    auto& ui = page->ui();
    AccountTree* tree = ui.TreeViewUsers;
    QVERIFY(ui.SetPasswordBitBtn->isEnabled() && page->action("CutUserPopup")->isEnabled());  // tom
    select(t, "Guest");
    QVERIFY(!ui.SetPasswordBitBtn->isEnabled());
    QVERIFY(!page->action("CutUserPopup")->isEnabled());
    QVERIFY(!tree->takesDrop(tree->findNode("Guest"), tree->findNode("staff")));
    QVERIFY(tree->takesDrop(tree->findNode("tom"), tree->findNode("All Others")));
    page->cutUser();
    QVERIFY(!page->action("PasteUserPopup")->isEnabled());
    page->setPassword();
    page->removeUser();
    QCOMPARE(t.boxTexts(), QStringList{"error: User \"Guest\" cannot be removed"});
    QVERIFY(t.sent().empty());
    t.f.verifyScript();
  }

  void addUser_data() {
    QTest::addColumn<QStringList>("answers");  // name, password; "<cancel>" cancels
    QTest::addColumn<QString>("result");       // empty: nothing is sent
    QTest::addColumn<QStringList>("boxes");
    QTest::newRow("name cancelled") << QStringList{"<cancel>"} << "" << QStringList{};
    QTest::newRow("password cancelled") << QStringList{"carol", "<cancel>"} << "" << QStringList{};
    QTest::newRow("taken") << QStringList{"carol", "pw"} << "false"
                           << QStringList{"error: That name already exists (in either users or in groups)\nPlease "
                                          "choose another one."};
  }
  void addUser() {
    QFETCH(QStringList, answers);
    QFETCH(QString, result);
    QFETCH(QStringList, boxes);
    WebFrameFixture t;
    if (!t.open()) return;
    AccountUsersPage* page = showPage(t);
    for (const QString& a : answers) t.f.prompts.names.push_back(a == "<cancel>" ? QString() : a);
    if (!result.isEmpty())
      t.script("ADD_NEW_HTTP_USER", d({{"userName", "carol"}, {"password", "pw"}, {"groupName", "staff"}}),
               WebFrameFixture::result(MessageType::ADD_NEW_HTTP_USER, false));
    page->addUser();
    QCOMPARE(t.boxTexts(), boxes);
    t.f.verifyScript();
  }

  // The web page's own question and prompt texts; "All Others" cannot be removed.
  void groupRemovalAndPasswordTexts() {
    WebFrameFixture t;
    if (!t.open()) return;
    AccountUsersPage* page = showPage(t);
    t.f.prompts.names = {QString()};
    page->setPassword();  // cancelled: nothing is sent
    QCOMPARE(t.f.prompts.nameRequests.back().caption, QStringLiteral("Enter Password"));
    select(t, "All Others");
    page->removeGroup();
    QCOMPARE(t.boxTexts(), QStringList{"error: The group \"All Others\" cannot be removed!"});
    select(t, "staff");
    t.f.prompts.yesNo = {false};
    page->removeGroup();
    QCOMPARE(t.boxTexts(), QStringList{"question: Do you really want to remove the group \"staff\"?"});
    QVERIFY(t.sent().empty());
    t.f.verifyScript();
  }
};

BV_GUI_TEST(WebUsersPageTest)
#include "WebUsersPageTest.moc"
