// Shared helpers, the name prompt, the login window's settings file and the picture
// decoder.
#include <QCheckBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTextBlock>
#include <QTableWidget>
#include <QTextEdit>
#include <sys/stat.h>

#include "gui/shell/Pictures.h"
#include "gui/shell/TLoginForm.h"
#include "gui/shell/TNameForm.h"
#include "tests/gui/support/GuiFixture.h"
#include "tests/gui/support/TestMain.h"
#include "ui_TLoginForm.h"

using namespace bv::gui;
using namespace bv::gui::test;

class HelpersTest : public QObject {
  Q_OBJECT

 private slots:
  // The limit is 24. Keeping the start gives the first 21 characters plus "...", and keeping the
  // end gives "..." plus the last 21. "FTP - " is 6 characters, so an 18-character name fills
  // exactly 24 and is kept. A 19-character one makes 25, which is cut to "FTP -
  // 123456789012345...".
  void shortenText_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("keepStart");
    QTest::addColumn<QString>("expected");
    QTest::newRow("25 keep start") << "abcdefghijklmnopqrstuvwxy" << true << "abcdefghijklmnopqrstu...";
    QTest::newRow("25 keep end") << "abcdefghijklmnopqrstuvwxy" << false << "...efghijklmnopqrstuvwxy";
    QTest::newRow("exactly 24") << "abcdefghijklmnopqrstuvwx" << true << "abcdefghijklmnopqrstuvwx";
    QTest::newRow("FTP 18-char name") << "FTP - 123456789012345678" << true << "FTP - 123456789012345678";
    QTest::newRow("FTP 19-char name") << "FTP - 1234567890123456789" << true << "FTP - 123456789012345...";
  }
  void shortenText() {
    QFETCH(QString, text);
    QFETCH(bool, keepStart);
    QFETCH(QString, expected);
    QCOMPARE(ShortenText(text, 24, keepStart), expected);
    // Bounds the length independently of the expected text.
    QVERIFY(ShortenText(text, 24, keepStart).size() <= 24);
  }

  // "a/b" with blanks trimmed yields a/b, for example " 3/4 " gives 0.75. A lone number, a ratio
  // equal to 1 ("2/2") and an empty text all yield 0.0. QCOMPARE compares doubles fuzzily, so 1.0
  // / 3 matches.
  void ratioChoiceValue_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("value");
    QTest::newRow("3/4 with blanks") << " 3/4 " << 0.75;
    QTest::newRow("1/3") << "1/3" << 1.0 / 3;
    QTest::newRow("4/3") << "4/3" << 4.0 / 3;
    QTest::newRow("4/1") << "4/1" << 4.0;
    QTest::newRow("2") << "2" << 0.0;
    QTest::newRow("2/2") << "2/2" << 0.0;
    QTest::newRow("empty") << "" << 0.0;
  }
  void ratioChoiceValue() {
    QFETCH(QString, text);
    QFETCH(double, value);
    QCOMPARE(RatioChoiceValue(text), value);
  }

  // The input is a comma-separated list of quoted lines, and each one becomes a block. The first
  // character picks the colour: '!' red, '>' and '<' blue, anything else green (0,128,0). An empty
  // string adds no block.
  void screenLogColoursLines() {
    QTextEdit edit;
    AppendScreenLog(QStringLiteral("\"! server started\",\"> USER a\",\"< 331 ok\",\"200 plain\""), &edit);
    QTextDocument* doc = edit.document();
    QCOMPARE(doc->blockCount(), 4);
    auto colour = [doc](int block) {
      // Reads the foreground of the first fragment of the block, so only the colour at the line's
      // start is checked.
      return doc->findBlockByNumber(block).begin().fragment().charFormat().foreground().color();
    };
    QCOMPARE(colour(0), QColor(Qt::red));
    QCOMPARE(colour(1), QColor(Qt::blue));
    QCOMPARE(colour(2), QColor(Qt::blue));
    QCOMPARE(colour(3), QColor(0, 128, 0));
    AppendScreenLog(QString(), &edit);  // nothing
    QCOMPARE(doc->blockCount(), 4);
  }

  // However many lines arrive, the log keeps the newest 1000.
  void screenLogIsBounded() {
    QTextEdit edit;
    QStringList batch;
    // The quotes are stripped but the '>' marker stays, as the block texts below show.
    for (int i = 0; i < 1500; ++i) batch << QStringLiteral("\"> line %1\"").arg(i);
    AppendScreenLog(batch.join(','), &edit);
    QCOMPARE(edit.document()->blockCount(), kScreenLogLines);
    AppendScreenLog(batch.join(','), &edit);
    QCOMPARE(edit.document()->blockCount(), kScreenLogLines);
    QCOMPARE(edit.document()->lastBlock().text(), QStringLiteral("> line 1499"));
    QCOMPARE(edit.document()->firstBlock().text(), QStringLiteral("> line 500"));
  }

  void namePromptFilter_data() {
    QTest::addColumn<bool>("restricted");
    QTest::addColumn<bool>("password");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("kept");
    // Restricted keeps letters, digits and '_': "Ab 1_/\@x.-*" becomes "Ab1_x". A plain name drops
    // only blanks, so '/' and '\' survive.
    QTest::newRow("restricted") << true << false << "Ab 1_/\\@x.-*" << "Ab1_x";
    QTest::newRow("name") << false << false << "Staging 01/\\" << "Staging01/\\";
    // A password is taken as typed: blanks anywhere, and longer than a name may be.
    QTest::newRow("password") << false << true << " p@ss word/\\ " << " p@ss word/\\ ";
    QTest::newRow("long password") << false << true << QString(300, 'p') << QString(300, 'p');
  }
  void namePromptFilter() {
    QFETCH(bool, restricted);
    QFETCH(bool, password);
    QFETCH(QString, typed);
    QFETCH(QString, kept);
    NameRequest r;
    r.caption = QStringLiteral("Enter FTP Server Name");
    r.restricted = restricted;
    r.password = password;
    TNameForm form(nullptr, QString(), r);
    form.show();
    QTest::keyClicks(form.nameEdit(), typed);
    QCOMPARE(form.nameEdit()->text(), kept);
    // Only a password request hides the typed text.
    QCOMPARE(form.nameEdit()->echoMode(), password ? QLineEdit::Password : QLineEdit::Normal);
    QTest::keyClick(form.nameEdit(), Qt::Key_Return);  // Enter accepts
    QCOMPARE(form.result(), kept);
  }

  void namePromptExtrasAndCancel() {
    NameRequest r;
    r.restricted = true;
    // allowDot and allowDash add '.' and '-' to the restricted set; '*' is still dropped.
    r.allowDot = true;
    r.allowDash = true;
    TNameForm form(nullptr, QString(), r);
    form.show();
    QTest::keyClicks(form.nameEdit(), "a.b-c*d");
    QCOMPARE(form.nameEdit()->text(), QStringLiteral("a.b-cd"));
    // Rejecting leaves the result empty even though text was typed.
    form.reject();
    QCOMPARE(form.result(), QString());
  }

  // The settings file: defaults without a file; the remembered password stored inverted,
  // read back as typed; nothing stored without "Remember password"; mode 0600.
  void loginSettingsRoundTrip() {
    GuiFixture f;
    {
      TLoginForm login;
      auto& ui = login.ui();
      // With no settings file the defaults are localhost, port 30000, user Root, no password, and
      // "Remember password" checked.
      QCOMPARE(ui.IPLabeledEdit->text(), QStringLiteral("localhost"));
      QCOMPARE(ui.PortLabeledEdit->text(), QStringLiteral("30000"));
      QCOMPARE(ui.UsernameLabeledEdit->text(), QStringLiteral("Root"));
      QCOMPARE(ui.PasswordLabeledEdit->text(), QString());
      QVERIFY(ui.RememberPasswordCheckBox->isChecked());
      ui.IPLabeledEdit->setText("192.0.2.7");
      // Leading and trailing blanks and a non-ASCII letter show that the stored bytes are the
      // UTF-8 text, each byte inverted, with nothing trimmed.
      ui.PasswordLabeledEdit->setText(QString::fromUtf8(" s3cret é "));
      login.SaveLoginInfo();
    }
    QFile file(GuiIniPath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    struct stat st {};
    QCOMPARE(::stat(GuiIniPath().toLocal8Bit().constData(), &st), 0);
    // Only the permission bits are compared, and they must be exactly owner read and write.
    QCOMPARE(st.st_mode & 0777, 0600u);
    const QByteArray raw = file.readAll();
    QByteArray inverted = QString::fromUtf8(" s3cret é ").toUtf8();
    // Each UTF-8 byte is inverted; for example a blank, 0x20, becomes 0xDF.
    for (char& c : inverted) c = static_cast<char>(~static_cast<unsigned char>(c));
    QVERIFY(raw.contains("Password=" + inverted + "\n"));
    QVERIFY(raw.contains("Remember Password=1"));
    QVERIFY(!raw.contains("s3cret"));
    {
      TLoginForm login;
      QCOMPARE(login.ui().IPLabeledEdit->text(), QStringLiteral("192.0.2.7"));
      QCOMPARE(login.ui().PasswordLabeledEdit->text(), QString::fromUtf8(" s3cret é "));
      // Unchecking and saving drops the stored password, so the third form starts with an empty
      // password field and an unchecked box.
      login.ui().RememberPasswordCheckBox->setChecked(false);
      login.SaveLoginInfo();
    }
    TLoginForm login;
    QCOMPARE(login.ui().PasswordLabeledEdit->text(), QString());
    QVERIFY(!login.ui().RememberPasswordCheckBox->isChecked());
  }

  // A password whose inverted bytes would break the line (a byte that inverts to CR) is
  // used for the connection but never stored, and the user is told.
  void unstorablePasswordIsNotRemembered() {
    GuiFixture f;
    f.transport->expect("INITIALIZE").answer(GuiFixture::error("Authentication Error"));
    const char32_t wide = 0x80000;  // UTF-8 F2 80 80 80: 0xF2 inverts to CR
    const QString password = QStringLiteral("pa") + QString::fromUcs4(&wide, 1) + QStringLiteral("ss");
    TLoginForm login;
    QSignalSpy ended(&login, &TLoginForm::programEnded);
    login.ui().PasswordLabeledEdit->setText(password);
    login.ui().ConnectBitBtn->click();
    QTRY_COMPARE(ended.count(), 1);
    // The connection still sends the password unchanged, and the user gets an "info" box.
    QCOMPARE(f.transport->requests().at(0).password, password.toStdString());
    QCOMPARE(f.prompts.boxes.at(0).kind, QStringLiteral("info"));
    bv::shell::IniFile* ini = OpenGuiIni();
    // The defaults "x" and 1 are never returned, so both keys were written: the password as empty
    // and the flag as 0.
    QCOMPARE(ini->ReadString("Login Info", "Password", "x"), std::string());
    QCOMPARE(ini->ReadInteger("Login Info", "Remember Password", 1), 0);
    CloseServerIni(ini);
  }

  void portEditTakesFiveDigits() {
    GuiFixture f;
    TLoginForm login;
    QLineEdit* port = login.ui().PortLabeledEdit;
    login.show();
    port->clear();
    // Non-digits are dropped and input stops at five digits: "12a34567" gives "12345".
    QTest::keyClicks(port, "12a34567");
    QCOMPARE(port->text(), QStringLiteral("12345"));
    port->setSelection(1, 2);  // a digit replaces a selection even at five characters
    // Selecting from index 1 with length 2 covers "23", and typing 9 replaces it: "12345" becomes
    // "1945".
    QTest::keyClicks(port, "9");
    QCOMPARE(port->text(), QStringLiteral("1945"));
  }

  // The current row leaves and comes back at the end with the new value, unless the row
  // that is current after the removal is empty, which then takes it.
  void replaceValueListRow() {
    QTableWidget table(3, 2);
    const char* rows[][2] = {{"Max Users", "10"}, {"Idle", "60"}, {"", ""}};
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 2; ++c) table.setItem(r, c, new QTableWidgetItem(rows[r][c]));
    table.setCurrentCell(0, 1);
    // "Max Users" is removed and appended with the new value, leaving Idle, the empty row, then
    // Max Users/20, so the count stays 3.
    ReplaceValueListRow(&table, "20");
    QCOMPARE(table.rowCount(), 3);
    QCOMPARE(table.item(2, 0)->text(), QStringLiteral("Max Users"));
    QCOMPARE(table.item(2, 1)->text(), QStringLiteral("20"));
    table.setCurrentCell(0, 1);  // the empty row follows: it takes the values
    // Removing "Idle" makes the empty row current. It takes "Idle"/"30" instead of a new row being
    // added, so the count drops to 2.
    ReplaceValueListRow(&table, "30");
    QCOMPARE(table.rowCount(), 2);
    QCOMPARE(table.item(0, 0)->text(), QStringLiteral("Idle"));
    QCOMPARE(table.item(0, 1)->text(), QStringLiteral("30"));
  }

  void openInBrowserReportsFailure() {
    GuiFixture f;
    OpenInBrowser("https://www.quillmark.example/");
    QVERIFY(f.prompts.boxes.empty());
    // Once opening the link fails, exactly one box reports it; the successful open before it
    // showed none.
    f.prompts.urlOpens = false;
    OpenInBrowser("file:///etc/passwd");
    QCOMPARE(f.prompts.boxes.at(0).text, QStringLiteral("Could not spawn the web browser, sorry!"));
  }

  void jpegDecoding() {
    QFile f(QStringLiteral(":/pictures/banner.jpg"));
    Pictures::pixmap(Picture::Banner);  // makes the resources available
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    const QImage img = DecodeJpeg(bytes);
    // The resource decodes to a 400 by 64 image, and bytes that are not a JPEG give a null image.
    QCOMPARE(img.size(), QSize(400, 64));
    QVERIFY(DecodeJpeg(QByteArray("not a picture")).isNull());
    (void)DecodeJpeg(bytes.left(bytes.size() / 3));  // a cut file: a partial picture or none, no crash
    // Other pictures load from the same resources.
    QVERIFY(!Pictures::pixmap(Picture::ServerFtp).isNull());
  }
};

BV_GUI_TEST(HelpersTest)
#include "HelpersTest.moc"
