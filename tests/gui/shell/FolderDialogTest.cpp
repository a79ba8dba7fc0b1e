// The remote folder dialog against a scripted engine: building the tree from POSIX
// paths, refused folders, the choice and its check, the start folder of the next dialog.
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTreeWidget>

#include "gui/shell/TFolderSelectionForm.h"
#include "tests/gui/support/GuiFixture.h"
#include "tests/gui/support/TestMain.h"

using namespace bv::gui;
using namespace bv::gui::test;
using bv::protocol::BVData;
using bv::protocol::Field;
using bv::protocol::MessageType;

namespace {

// Builds the reply that the scripted transport hands back for a GET_FOLDER_LIST step. It carries
// the result flag and full POSIX paths for sub-folders and files. The file list defaults to empty,
// so folder-only answers need only two arguments.
BVData listing(bool ok, const std::vector<std::string>& folders, const std::vector<std::string>& files = {}) {
  BVData r(MessageType::GET_FOLDER_LIST, false);
  r.setBool(Field::result, ok);
  r.setList(Field::pathList, folders);
  r.setList(Field::fileList, files);
  return r;
}

// Collects the column-0 texts of the direct children in tree order, so a QCOMPARE against a list
// checks the order as well as the names. Each child shows only its last path component, for
// example "srv" for "/srv".
QStringList childTexts(QTreeWidgetItem* node) {
  QStringList out;
  for (int i = 0; i < node->childCount(); ++i) out << node->child(i)->text(0);
  return out;
}

}  // namespace

class FolderDialogTest : public QObject {
  Q_OBJECT

 private slots:
  // QtTest runs init before every test function. The start folder is static and shared by every
  // dialog, and choiceIsCheckedAndBecomesTheNextStart sets it to "/var/log", so it is reset here
  // to keep tests from leaking into each other.
  void init() { TFolderSelectionForm::setStartFolder(QStringLiteral("/")); }

  // "/" is the top; a typed path with a trailing '/' adds one node per level and loads
  // the deepest; listed sub-folders land under their parents.
  void goBuildsTheTreeAndLoadsTheFolder() {
    GuiFixture f;
    // Expectations are matched in the order they are queued. Folder mode must send selectFile
    // "false"; the second step checks only the path, so its other fields are free.
    f.transport->expect("GET_FOLDER_LIST", {{"path", "/"}, {"selectFile", "false"}})
        .answer(listing(true, {"/srv", "/tmp"}));
    f.transport->expect("GET_FOLDER_LIST", {{"path", "/srv/data/logs"}})
        .answer(listing(true, {"/srv/data/logs/old"}));
    TFolderSelectionForm form(nullptr, RemotePathMode::Folder);
    form.show();
    f.settle();
    QTreeWidgetItem* root = form.nodeOf("/");
    QVERIFY(root);
    QCOMPARE(childTexts(root), QStringList({"srv", "tmp"}));
    QVERIFY(!form.fileList()->isVisible());  // folder mode: no file list
    // Only two requests are scripted, yet nodes for "/srv/data" appear below. The levels between
    // the root and the deepest folder are therefore added without being listed, and the trailing
    // '/' is dropped from the edit (checked further down).
    form.pathEdit()->setText("/srv/data/logs/");
    form.goButton()->click();
    f.settle();
    QTreeWidgetItem* logs = form.nodeOf("/srv/data/logs");
    QVERIFY(logs);
    QCOMPARE(logs->parent(), form.nodeOf("/srv/data"));
    QCOMPARE(form.nodeOf("/srv/data")->parent(), form.nodeOf("/srv"));
    QCOMPARE(childTexts(logs), QStringList({"old"}));
    QCOMPARE(form.tree()->currentItem(), logs);
    QCOMPARE(form.pathEdit()->text(), QStringLiteral("/srv/data/logs"));
    f.verifyScript();
  }

  void refusedFolderLeavesTheTree() {
    GuiFixture f;
    // A step with no field pairs accepts any path, so the opening listing of the start folder
    // matches it.
    f.transport->expect("GET_FOLDER_LIST").answer(listing(true, {"/home"}));
    f.transport->expect("GET_FOLDER_LIST", {{"path", "/home"}}).answer(listing(false, {}));
    TFolderSelectionForm form(nullptr, RemotePathMode::Folder);
    form.show();
    f.settle();
    // Making the node current is enough to ask for its listing; settle lets the refused reply be
    // handled before the checks.
    form.tree()->setCurrentItem(form.nodeOf("/home"));
    f.settle();
    QVERIFY(form.nodeOf("/home") == nullptr);
    QCOMPARE(childTexts(form.nodeOf("/")), QStringList());
    QCOMPARE(f.prompts.boxes.at(0).caption, QStringLiteral("Error"));
    // The error text names the refused path.
    QCOMPARE(f.prompts.boxes.at(0).text, QStringLiteral("Invalid folder path: /home for the user root."));
    f.verifyScript();
  }

  // The "existing file, none" row expects an empty result: in ExistingFile mode with nothing
  // selected, the second OK still closes the dialog but yields no path.
  void choiceIsCheckedAndBecomesTheNextStart_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("select");   // file to select in the list ("" none)
    QTest::addColumn<QString>("newName");
    QTest::addColumn<QString>("result");
    QTest::newRow("folder") << int(RemotePathMode::Folder) << "" << "" << "/var/log";
    QTest::newRow("existing file") << int(RemotePathMode::ExistingFile) << "a.log" << "" << "/var/log/a.log";
    QTest::newRow("existing file, none") << int(RemotePathMode::ExistingFile) << "" << "" << "";
    QTest::newRow("new file") << int(RemotePathMode::ExistingOrNewFile) << "" << "new.log" << "/var/log/new.log";
    QTest::newRow("new or existing") << int(RemotePathMode::ExistingOrNewFile) << "b.log" << "" << "/var/log/b.log";
  }
  void choiceIsCheckedAndBecomesTheNextStart() {
    QFETCH(int, mode);
    QFETCH(QString, select);
    QFETCH(QString, newName);
    QFETCH(QString, result);
    GuiFixture f;
    TFolderSelectionForm::setStartFolder("/var/log");
    // Any mode other than Folder asks with selectFile "true" and fills the file list, hence the
    // count of 2 further down.
    const bool files = RemotePathMode(mode) != RemotePathMode::Folder;
    f.transport->expect("GET_FOLDER_LIST", {{"path", "/var/log"}, {"selectFile", files ? "true" : "false"}})
        .answer(listing(true, {}, {"/var/log/a.log", "/var/log/b.log"}));
    // OK checks the folder, not the chosen file. The first check answers false and keeps the
    // dialog up with a box; the second answers true and closes it. So the two OK clicks use up
    // these two steps in order.
    f.transport->expect("GET_FOLDER_LIST_NO_DEFAULT", {{"path", "/var/log"}})
        .answer(GuiFixture::result(MessageType::GET_FOLDER_LIST_NO_DEFAULT, false));
    f.transport->expect("GET_FOLDER_LIST_NO_DEFAULT", {{"path", "/var/log"}})
        .answer(GuiFixture::result(MessageType::GET_FOLDER_LIST_NO_DEFAULT, true));
    TFolderSelectionForm form(nullptr, RemotePathMode(mode));
    form.show();
    f.settle();
    if (files) QCOMPARE(form.fileList()->count(), 2);
    // The comma joins both calls into one statement, so the item is selected and made current only
    // when a name is given.
    if (!select.isEmpty()) form.fileList()->findItems(select, Qt::MatchExactly).at(0)->setSelected(true),
        form.fileList()->setCurrentItem(form.fileList()->findItems(select, Qt::MatchExactly).at(0));
    // A typed name is joined to the folder: "new.log" gives "/var/log/new.log".
    if (!newName.isEmpty()) form.fileNameEdit()->setText(newName);
    form.okButton()->click();  // refused: the dialog stays
    f.settle();
    QCOMPARE(f.prompts.boxes.at(0).text,
             QStringLiteral("The path is not valid for this admin user or the path does not exist at all."));
    QVERIFY(form.isVisible());
    form.okButton()->click();
    f.settle();
    QVERIFY(!form.isVisible());
    QCOMPARE(form.result(), result);
    // Even when a file is chosen, the next start is its folder, not the file's path.
    QCOMPARE(TFolderSelectionForm::startFolder(), QStringLiteral("/var/log"));
    f.verifyScript();
  }

  // A failed exchange closes the dialog with nothing chosen.
  void failedExchangeClosesTheDialog() {
    GuiFixture f;
    // The exchange itself fails, so no reply reaches the dialog; QTRY_VERIFY waits for the queued
    // close.
    f.transport->expect("GET_FOLDER_LIST").fail(AdminReply::Kind::HostUnreachable);
    TFolderSelectionForm form(nullptr, RemotePathMode::Folder);
    form.show();
    f.settle();
    QTRY_VERIFY(!form.isVisible());
    QCOMPARE(form.result(), QString());
    QCOMPARE(f.prompts.count("error"), 1);
  }
};

BV_GUI_TEST(FolderDialogTest)
#include "FolderDialogTest.moc"
