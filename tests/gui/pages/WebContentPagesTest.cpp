// The web tab's content pages against a scripted engine: default pages (names checked,
// order kept, sent on "Set"), error pages ("<default>" for the server's own page), MIME
// types and compression (parallel lists, no '*'), and the folder listing (memos, colour
// picker, texts the engine would refuse).
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>

#include "gui/pages/CompressionPage.h"
#include "gui/pages/HttpDefaultPagesPage.h"
#include "gui/pages/HttpErrorPagesPage.h"
#include "gui/pages/HttpFolderListingPage.h"
#include "gui/pages/HttpMimeTypesPage.h"
#include "gui/pages/ValueListEditor.h"
#include "tests/gui/pages/FrameFixture.h"
#include "tests/gui/support/TestMain.h"
#include "ui_CompressionPage.h"
#include "ui_HttpDefaultPagesPage.h"
#include "ui_HttpFolderListingPage.h"
#include "ui_HttpMimeTypesPage.h"

using namespace bv::gui;
using namespace bv::gui::test;
using Page = THttpServerFrame::Page;

namespace {

Fields d(Fields f = {}) { return WebFrameFixture::withDomain("Default", std::move(f)); }

// Shows page for the domain "Default", its load answered with answer.
void show(WebFrameFixture& t, Page page, const std::string& load, const BVData& answer) {
  t.setDomains({"Default"});
  t.script(load, d(), answer);
  t.frame->setCurrentPageIndex(page);
  t.forget();
}

}  // namespace

class WebContentPagesTest : public QObject {
  Q_OBJECT

 private slots:
  void defaultPageNames_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("added");
    QTest::newRow("plain") << "index.htm" << true;
    QTest::newRow("listed already") << "index.html" << true;
    QTest::newRow("empty") << "" << false;
    for (const char* bad : {"a:b", "a\\b", "sub/index.html", "what?.html", "tab\there"})
      QTest::newRow(bad) << bad << false;
  }
  void defaultPageNames() {
    QFETCH(QString, name);
    QFETCH(bool, added);
    WebFrameFixture t;
    if (!t.open()) return;
    show(t, Page::DefaultPages, "GET_HTTP_DEFAULT_PAGES",
         WebFrameFixture::lists(MessageType::GET_HTTP_DEFAULT_PAGES, {{Field::defaultPages, {"index.html"}}}));
    HttpDefaultPagesPage* page = t.frame->defaultPagesPage();
    page->ui().DefaultPagesEdit->setText(name);
    QTest::keyClick(page->ui().DefaultPagesEdit, Qt::Key_Return);  // Enter adds
    QCOMPARE(page->pages().size(), added ? 2 : 1);
    QCOMPARE(t.boxTexts(), added ? QStringList{}
                                 : QStringList{"error: File names cannot contain some of the characters you have entered."});
    QVERIFY(t.sent().empty());
  }

  // Up and Down keep the moved name selected and stop at the ends; "Set" sends the
  // list top to bottom.
  void defaultPagesKeepTheirOrder() {
    WebFrameFixture t;
    if (!t.open()) return;
    show(t, Page::DefaultPages, "GET_HTTP_DEFAULT_PAGES",
         WebFrameFixture::lists(MessageType::GET_HTTP_DEFAULT_PAGES, {{Field::defaultPages, {"index.html", "index.htm"}}}));
    HttpDefaultPagesPage* page = t.frame->defaultPagesPage();
    QListWidget* list = page->ui().ListBoxDefaultPages;
    page->moveUp();  // nothing selected: nothing moves
    list->setCurrentRow(1);
    page->moveUp();
    QCOMPARE(page->pages(), QStringList({"index.htm", "index.html"}));
    QCOMPARE(list->currentItem()->text(), QStringLiteral("index.htm"));
    page->moveUp();  // the top row stays
    list->setCurrentRow(1);
    page->moveDown();  // the bottom row stays
    QCOMPARE(page->pages(), QStringList({"index.htm", "index.html"}));
    t.script("SET_HTTP_DEFAULT_PAGES", d({{"defaultPages", "index.htm,index.html"}}),
             WebFrameFixture::result(MessageType::SET_HTTP_DEFAULT_PAGES, true));
    page->ui().SetDefaultPagesBitBtn->click();
    t.f.verifyScript();
  }

  // Empty fields show "<default>" (not 501's, whose row is hidden) and go back empty;
  // a cancelled browse changes nothing, a chosen file replaces the text.
  void errorPagesAndTheirDefault() {
    WebFrameFixture t;
    if (!t.open()) return;
    show(t, Page::ErrorPages, "GET_HTTP_ERROR_PAGES",
         WebFrameFixture::reply(MessageType::GET_HTTP_ERROR_PAGES, {{Field::Error403Page, "/srv/403.html"}}));
    HttpErrorPagesPage* page = t.frame->errorPagesPage();
    using C = HttpErrorPagesPage::Code;
    QCOMPARE(page->edit(C::E404)->text(), QStringLiteral("<default>"));
    QCOMPARE(page->edit(C::E501)->text(), QString());
    QVERIFY(!page->group(C::E501)->isVisibleTo(page));
    t.f.prompts.paths = {QString(), QStringLiteral("/srv/errors/500.html")};
    page->browse(C::E401);
    page->browse(C::E500);
    QCOMPARE(page->edit(C::E401)->text(), QStringLiteral("<default>"));
    page->findChild<QPushButton*>("Error403DefaultButton")->click();
    t.script("SET_HTTP_ERROR_PAGES",
             d({{"Error401Page", ""}, {"Error403Page", ""}, {"Error404Page", ""},
                {"Error500Page", "/srv/errors/500.html"}, {"Error501Page", ""}}),
             WebFrameFixture::result(MessageType::SET_HTTP_ERROR_PAGES, true));
    page->saveSettings();
    t.f.verifyScript();
  }

  // Two rows of one type travel as two entries; extension lists with blanks are quoted
  // items of the comma text; '*' cannot be typed in any cell.
  void mimeTypesTravelAsParallelLists() {
    WebFrameFixture t;
    if (!t.open()) return;
    show(t, Page::MimeTypes, "GET_HTTP_MIME_TYPES",
         WebFrameFixture::lists(MessageType::GET_HTTP_MIME_TYPES,
                                {{Field::mimeContentTypes, {"image/jpeg", "text/plain"}},
                                 {Field::mimeExtension, {"jpg jpeg jpe", "txt"}}}));
    ValueListEditor* grid = t.frame->mimeTypesPage()->ui().ValueListEditorMIMETypes;
    QCOMPARE(grid->rowCount(), 2);
    grid->addRow("text/plain", "log");
    t.script("SET_HTTP_MIME_TYPES",
             d({{"mimeContentTypes", "image/jpeg,text/plain,text/plain"}, {"mimeExtension", "\"jpg jpeg jpe\",txt,log"}}),
             WebFrameFixture::result(MessageType::SET_HTTP_MIME_TYPES, true));
    t.frame->mimeTypesPage()->ui().MIMETypesApplyAndSaveBitBtn->click();
    auto* editor = qobject_cast<QLineEdit*>(
        grid->itemDelegate()->createEditor(grid->viewport(), QStyleOptionViewItem(), grid->model()->index(0, 0)));
    QVERIFY(editor && editor->validator());
    QString text = QStringLiteral("a*b");
    int pos = 0;
    QCOMPARE(editor->validator()->validate(text, pos), QValidator::Invalid);
    delete editor;
    t.f.verifyScript();
  }

  // Levels that are no number go as 0; the largest size travels in MB.
  void compressionLevelsAndSize() {
    WebFrameFixture t;
    if (!t.open()) return;
    BVData answer = WebFrameFixture::lists(MessageType::GET_HTTP_COMPRESSION_TYPES,
                                           {{Field::compressionExtensions, {"html htm", "css", "txt"}},
                                            {Field::compressionLevels, {"9", "abc", ""}}});
    answer.set(Field::compressionMaxSize, "2");
    show(t, Page::Compression, "GET_HTTP_COMPRESSION_TYPES", answer);
    auto& ui = t.frame->compressionPage()->ui();
    QCOMPARE(ui.MaxFileSizeCompressedEdit->text(), QStringLiteral("2"));
    ui.MaxFileSizeCompressedEdit->setText("12");
    t.script("SET_HTTP_COMPRESSION_TYPES",
             d({{"compressionExtensions", "\"html htm\",css,txt"}, {"compressionLevels", "9,0,0"}, {"compressionMaxSize", "12"}}),
             WebFrameFixture::result(MessageType::SET_HTTP_COMPRESSION_TYPES, true));
    ui.ApplySaveCompressionBitBtn->click();
    t.f.verifyScript();
  }

  void pickColor_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QColor>("start");
    QTest::addColumn<QColor>("chosen");  // invalid: cancelled
    QTest::addColumn<QString>("result");
    QTest::newRow("orange, blue chosen") << "FF8000" << QColor(255, 128, 0) << QColor(0, 0, 255) << "0000FF";
    QTest::newRow("lower case") << "ff8000" << QColor(255, 128, 0) << QColor(255, 128, 0) << "FF8000";
    QTest::newRow("empty, cancelled") << "" << QColor(Qt::black) << QColor() << "";
    QTest::newRow("no colour") << "navy" << QColor(Qt::black) << QColor(0x12, 0xab, 0x0c) << "12AB0C";
  }
  void pickColor() {
    QFETCH(QString, text);
    QFETCH(QColor, start);
    QFETCH(QColor, chosen);
    QFETCH(QString, result);
    GuiFixture f;
    f.prompts.colors = {chosen};
    QCOMPARE(PickColor(text), result);
    QCOMPARE(f.prompts.colorStarts.at(0), start);
  }

  // Memos show every kind of line break as lines and send their lines joined by blanks
  // (the stored settings hold no line break); a colour button writes the chosen colour;
  // a tab is refused before anything is sent.
  void folderListingTexts() {
    WebFrameFixture t;
    if (!t.open()) return;
    show(t, Page::FolderListing, "GET_HTTP_DEFAULT_PAGE_OPTIONS",
         WebFrameFixture::reply(MessageType::GET_HTTP_DEFAULT_PAGE_OPTIONS,
                                {{Field::defaultHTMLPageMessage, "<h1>Files</h1>\n<p>a</p>\r\n<p>b</p>"},
                                 {Field::defaultHTMLPageFontSize, "3"}}));
    HttpFolderListingPage* page = t.frame->folderListingPage();
    QCOMPARE(page->ui().MemoHTMLHeader->document()->blockCount(), 3);
    t.f.prompts.colors = {QColor(0xEE, 0xEE, 0xFF)};
    page->findChild<QPushButton*>("OddRowColorSelectBitBtn")->click();
    QCOMPARE(page->edit(Field::defaultHTMLPageOddRowColor)->text(), QStringLiteral("EEEEFF"));
    page->edit(Field::defaultHTMLPageFontFace)->setText("Sans\tSerif");
    page->saveSettings();
    QCOMPARE(t.f.prompts.count("error"), 1);
    QVERIFY(t.sent().empty());
    page->edit(Field::defaultHTMLPageFontFace)->setText("Sans");
    t.script("SET_HTTP_DEFAULT_PAGE_OPTIONS",
             d({{"defaultHTMLPageMessage", "<h1>Files</h1> <p>a</p> <p>b</p>"}, {"defaultHTMLPageMessageFooter", ""},
                {"defaultHTMLPageOddRowColor", "EEEEFF"}, {"defaultHTMLPageFontFace", "Sans"},
                {"defaultHTMLPageFontSize", "3"}, {"defaultHTMLPageBackgroundColor", ""}}),
             WebFrameFixture::result(MessageType::SET_HTTP_DEFAULT_PAGE_OPTIONS, true));
    page->ui().ApplyFolderListingPageBitBtn->click();
    t.f.verifyScript();
  }
};

BV_GUI_TEST(WebContentPagesTest)
#include "WebContentPagesTest.moc"
