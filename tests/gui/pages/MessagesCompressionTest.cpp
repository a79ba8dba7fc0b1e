// The Messages and Compression pages against a scripted engine: what a load shows, what
// "Apply & Save" sends, and the input caught before sending.
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include "engine/admin/AdminChange.h"
#include "gui/pages/CompressionPage.h"
#include "gui/pages/FtpMessagesPage.h"
#include "gui/pages/ServerStatusPage.h"
#include "gui/pages/ValueListEditor.h"
#include "tests/gui/pages/FrameFixture.h"
#include "tests/gui/support/TestMain.h"
#include "ui_CompressionPage.h"
#include "ui_FtpMessagesPage.h"
#include "ui_ServerStatusPage.h"

using namespace bv::gui;
using namespace bv::gui::test;

namespace {

FtpMessagesPage* showMessages(FrameFixture& t) {
  BVData r(MessageType::GET_FTP_MESSAGES, false);
  r.set(Field::customBanner, "Alpha ready");
  r.setList(Field::loginMessage, {"Welcome, friend", "line two"});
  r.set(Field::goodbyeMessage, "Bye");
  t.script("GET_FTP_MESSAGES", {}, r);
  t.frame->setCurrentPageIndex(TFtpServerFrame::Messages);
  t.forget();
  return t.frame->messagesPage();
}

CompressionPage* showCompression(FrameFixture& t) {
  BVData r(MessageType::GET_FTP_COMPRESSION_TYPES, false);
  r.setList(Field::compressionExtensions, {"txt", "zip"});
  r.setList(Field::compressionLevels, {"6", "0"});
  t.script("GET_FTP_COMPRESSION_TYPES", {}, r);
  t.frame->setCurrentPageIndex(TFtpServerFrame::Compression);
  t.forget();
  return t.frame->compressionPage();
}

}  // namespace

class MessagesCompressionTest : public QObject {
  Q_OBJECT

 private slots:
  // The memo's lines travel as comma text, an empty line as nothing between commas.
  void messagesRoundTrip() {
    FrameFixture t;
    if (!t.open()) return;
    auto& ui = showMessages(t)->ui();
    QCOMPARE(ui.AfterLoginMemo->toPlainText(), QStringLiteral("Welcome, friend\nline two"));
    ui.AfterLoginMemo->setPlainText("one\n\nthree");
    ui.BannerEdit->setText("Hello there");
    t.script("SET_FTP_MESSAGES",
             {{"customBanner", "Hello there"}, {"loginMessage", "one,,three"}, {"goodbyeMessage", "Bye"}},
             FrameFixture::result(MessageType::SET_FTP_MESSAGES, true));
    ui.ApplyAndSaveMessagesBitBtn->click();
    t.f.verifyScript();
  }

  // The engine stores the messages and restarts the server, which cannot listen (its
  // port held by another program): result false. One box says the messages were stored
  // and the server could not start; the server is shown stopped and the page shows the
  // messages read back. A change the engine could not store is said as such.
  void messagesStoredButServerCannotStartSaysSo() {
    FrameFixture t;
    if (!t.open()) return;
    auto& ui = showMessages(t)->ui();
    t.frame->statusPage()->showRunning();
    ui.BannerEdit->setText("New banner");
    t.script("SET_FTP_MESSAGES", {{"customBanner", "New banner"}},
             FrameFixture::result(MessageType::SET_FTP_MESSAGES, false));
    BVData stored(MessageType::GET_FTP_MESSAGES, false);
    stored.set(Field::customBanner, "New banner");
    stored.setList(Field::loginMessage, {"Welcome, friend", "line two"});
    stored.set(Field::goodbyeMessage, "Bye");
    t.script("GET_FTP_MESSAGES", {}, stored);
    ui.ApplyAndSaveMessagesBitBtn->click();
    QCOMPARE(t.boxTexts(), QStringList{FrameFixture::notStartedBox("The messages were stored")});
    QCOMPARE(t.frame->statusPage()->ui().StatusLabel->text(), QStringLiteral("Stopped"));
    QCOMPARE(ui.BannerEdit->text(), QStringLiteral("New banner"));
    t.f.verifyScript();

    t.forget();
    t.frame->statusPage()->showRunning();
    t.expect("SET_FTP_MESSAGES").answer(FrameFixture::warning(std::string(bv::admin::kNotStoredText)));
    ui.ApplyAndSaveMessagesBitBtn->click();
    QCOMPARE(t.f.prompts.count("info"), 1);
    QVERIFY(t.boxTexts().at(0).startsWith("info: " + QString::fromUtf8(bv::admin::kNotStoredText)));
    QCOMPARE(t.frame->statusPage()->ui().StatusLabel->text(), QStringLiteral("Running"));  // nothing changed
    t.f.verifyScript();
  }

  // A tab would start a reply line of its own: caught on the page.
  void messagesWithControlCharactersAreRefused() {
    FrameFixture t;
    if (!t.open()) return;
    auto& ui = showMessages(t)->ui();
    ui.AfterLoginMemo->setPlainText("a\tb");
    ui.ApplyAndSaveMessagesBitBtn->click();
    QVERIFY(t.sent().empty());
    QCOMPARE(t.f.prompts.count("error"), 1);
  }

  // Keys go unchanged, levels as whole numbers (0 for no number); a row added with Down
  // and left empty is not sent; an extension with '*' is refused.
  void compressionTable() {
    FrameFixture t;
    if (!t.open()) return;
    auto& ui = showCompression(t)->ui();
    ValueListEditor* grid = ui.ValueListEditorCompression;
    QCOMPARE(grid->rowCount(), 2);
    QCOMPARE(grid->value(0), QStringLiteral("6"));
    grid->setValue(1, "abc");
    grid->setCurrentCell(1, 0);
    QTest::keyClick(grid, Qt::Key_Down);  // a new row
    QTest::keyClick(grid, Qt::Key_Down);  // and another, left empty
    QCOMPARE(grid->rowCount(), 4);
    grid->item(2, 0)->setText(".log");
    grid->item(2, 1)->setText("12");
    t.script("SET_FTP_COMPRESSION_TYPES", {{"compressionExtensions", "txt,zip,.log"}, {"compressionLevels", "6,0,12"}},
             FrameFixture::result(MessageType::SET_FTP_COMPRESSION_TYPES, true));
    ui.ApplySaveCompressionBitBtn->click();
    t.f.verifyScript();

    grid->item(2, 0)->setText("a*b");
    ui.ApplySaveCompressionBitBtn->click();
    QCOMPARE(t.f.prompts.count("error"), 1);
    grid->setCurrentCell(2, 0);
    QTest::keyClick(grid, Qt::Key_Delete, Qt::ControlModifier);
    QCOMPARE(grid->rowCount(), 3);
    t.f.verifyScript();
  }
};

BV_GUI_TEST(MessagesCompressionTest)
#include "MessagesCompressionTest.moc"
