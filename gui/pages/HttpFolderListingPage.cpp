/*
 * At construction, adds a titled group with a line edit to the grid for each kFields entry, and
 * gives colour fields a "#" label and a "..." picker. The Field and edit pairs are recorded in
 * m_edits in table order. initialize fills both memos and every edit from one engine response.
 * saveSettings gathers the memo texts and the edit texts into one request, checks them together
 * with admin::AllSingleLineTexts, and only then sends. PickColor converts between an edit's RRGGBB
 * text and the colour dialog.
 */
#include "gui/pages/HttpFolderListingPage.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>

#include "engine/admin/messages/AdminInput.h"
#include "gui/shell/WindowHelpers.h"
#include "ui_HttpFolderListingPage.h"

namespace bv::gui {

using protocol::BVData;
using protocol::Field;
using protocol::MessageType;

namespace {

// Row, column and span place the group in fieldGrid; colour adds the "#" label and the picker
// button.
struct ListingField {
  Field field;
  const char* title;
  const char* name;  // the edit's object name
  bool colour;
  int row, column, span;
};

// Row 0 holds the title across two columns, then font face and size. Rows 1 and 2 hold four
// colours each.
const ListingField kFields[] = {
    {Field::defaultHTMLPageTITLE, "HTML Page Title", "HTMLTitleEdit", false, 0, 0, 2},
    {Field::defaultHTMLPageFontFace, "Font Face", "FontFaceEdit", false, 0, 2, 1},
    {Field::defaultHTMLPageFontSize, "Font Size", "FontSizeEdit", false, 0, 3, 1},
    {Field::defaultHTMLPageBackgroundColor, "Background Color", "BackgroundColorEdit", true, 1, 0, 1},
    {Field::defaultHTMLPagePlainTextColor, "Text Color", "TextColorEdit", true, 1, 1, 1},
    {Field::defaultHTMLPageLinkColor, "Link Color", "LinkColorEdit", true, 1, 2, 1},
    {Field::defaultHTMLPageActiveLinkColor, "Active Link Color", "ActiveLinkColorEdit", true, 1, 3, 1},
    {Field::defaultHTMLPageVisitedLinkColor, "Visited Link Color", "VisitedLinkColorEdit", true, 2, 0, 1},
    {Field::defaultHTMLPageTopPanelColor, "Top Panel Color", "TopPanelColorEdit", true, 2, 1, 1},
    {Field::defaultHTMLPageOddRowColor, "Odd Row Color", "OddRowColorEdit", true, 2, 2, 1},
    {Field::defaultHTMLPageEvenRowColor, "Even Row Color", "EvenRowColorEdit", true, 2, 3, 1},
};

// A memo's text as it travels: its lines joined by blanks.
QString memoText(const QPlainTextEdit* memo) {
  // An empty document gives empty text; "a\nb" travels as "a b".
  return memo->document()->isEmpty() ? QString() : memo->toPlainText().split(QLatin1Char('\n')).join(QLatin1Char(' '));
}

// A field shown in a memo: every line break (CR, LF or CR LF) a new line.
QString memoLines(std::string_view text) {
  // CR LF is replaced first so it becomes one break, not two: "a\r\nb\rc" shows as three lines.
  return FromWire(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
}

}  // namespace

QString PickColor(const QString& text) {
  // RRGGBB read as the dialog's colour value: blue, green, red joined into one number.
  const QString joined = text.mid(4, 2) + text.mid(2, 2) + text.mid(0, 2);
  bool ok = false;
  const uint value = joined.toUInt(&ok, 16);
  const QColor start = ok ? QColor(value & 0xFF, (value >> 8) & 0xFF, (value >> 16) & 0xFF) : QColor(Qt::black);
  const QColor chosen = ThePrompts().pickColor(start);
  // An invalid colour means the dialog was cancelled.
  if (!chosen.isValid()) return text;
  // Each channel is two zero-padded hex digits: red 255, green 128, blue 0 gives "FF8000".
  return QStringLiteral("%1%2%3")
      .arg(chosen.red(), 2, 16, QLatin1Char('0'))
      .arg(chosen.green(), 2, 16, QLatin1Char('0'))
      .arg(chosen.blue(), 2, 16, QLatin1Char('0'))
      .toUpper();
}

HttpFolderListingPage::HttpFolderListingPage(ServerPageHost& host, QWidget* parent)
    : ServerPage(host, parent), m_ui(std::make_unique<Ui::HttpFolderListingPage>()) {
  m_ui->setupUi(this);
  for (const ListingField& f : kFields) {
    auto* group = new QGroupBox(tr(f.title), this);
    auto* row = new QHBoxLayout(group);
    auto* edit = new QLineEdit(group);
    edit->setObjectName(QString::fromLatin1(f.name));
    if (f.colour) {
      row->addWidget(new QLabel(QStringLiteral("#"), group));
      edit->setToolTip(tr("Six hexadecimal digits RRGGBB"));
    }
    row->addWidget(edit, 1);
    if (f.colour) {
      auto* pick = new QPushButton(QStringLiteral("..."), group);
      // For example, "LinkColorEdit" names its button "LinkColorSelectBitBtn".
      pick->setObjectName(QString::fromLatin1(f.name).replace(QStringLiteral("Edit"), QStringLiteral("SelectBitBtn")));
      pick->setToolTip(tr("Pick color from palette"));
      pick->setMaximumWidth(32);
      pick->setAutoDefault(false);
      row->addWidget(pick);
      // The picker only rewrites the edit; nothing is sent until Apply.
      connect(pick, &QPushButton::clicked, this, [edit] { edit->setText(PickColor(edit->text())); });
    }
    m_ui->fieldGrid->addWidget(group, f.row, f.column, 1, f.span);
    m_edits.emplace_back(f.field, edit);
  }
  connect(m_ui->ApplyFolderListingPageBitBtn, &QPushButton::clicked, this, &HttpFolderListingPage::saveSettings);
}

HttpFolderListingPage::~HttpFolderListingPage() = default;

// A linear search; returns null for a field without an edit, such as the header or footer.
QLineEdit* HttpFolderListingPage::edit(Field field) const {
  for (const auto& [f, e] : m_edits)
    if (f == field) return e;
  return nullptr;
}

void HttpFolderListingPage::initialize() {
  if (!mayLoadScoped()) return;
  const BVData req = newRequest(MessageType::GET_HTTP_DEFAULT_PAGE_OPTIONS);
  BVData resp(req.typeName(), false);
  if (!send(req, resp)) return;
  m_ui->MemoHTMLHeader->setPlainText(memoLines(resp.get(Field::defaultHTMLPageMessage)));
  m_ui->MemoHTMLFooter->setPlainText(memoLines(resp.get(Field::defaultHTMLPageMessageFooter)));
  // Each edit takes its own field from the response.
  for (const auto& [field, e] : m_edits) e->setText(FromWire(resp.get(field)));
}

bool HttpFolderListingPage::saveSettings() {
  if (!mayHandle()) return false;
  BVData req = newRequest(MessageType::SET_HTTP_DEFAULT_PAGE_OPTIONS);
  // texts collects every value, memos first, so the whole set is checked in one call.
  std::vector<std::string> texts = {Wire(memoText(m_ui->MemoHTMLHeader)), Wire(memoText(m_ui->MemoHTMLFooter))};
  req.set(Field::defaultHTMLPageMessage, texts[0]);
  req.set(Field::defaultHTMLPageMessageFooter, texts[1]);
  for (const auto& [field, e] : m_edits) {
    texts.push_back(Wire(e->text()));
    req.set(field, texts.back());
  }
  // One bad value stops the whole save, and no request is sent.
  if (!admin::AllSingleLineTexts(texts)) {
    ShowGuiErrorBox(tr("The texts cannot hold tabs or other control characters, and each is at most %1 bytes long.")
                        .arg(admin::kMaxTextBytes));
    return false;
  }
  return sendChange(req, tr("The folder listing settings were not changed."));
}

}  // namespace bv::gui
