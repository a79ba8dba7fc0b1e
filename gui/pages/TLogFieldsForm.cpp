/*
 * Provides the modal checklist of the 22 log fields and converts its state to and from comma text
 * of "true"/"false", one value per row in list order. The constructor fills one checkable row per
 * kFieldNames entry and wires the four buttons. The caller must call SetFieldsText before run and
 * read GetFieldsText afterwards. run publishes the dialog through LogFieldsForm and an OpenDialog
 * record only while exec is running.
 */
#include "gui/pages/TLogFieldsForm.h"

#include <QListWidget>

#include "gui/shell/OpenDialog.h"
#include "protocol/CommaText.h"
#include "ui_TLogFieldsForm.h"

namespace bv::gui {

// This pointer is non-null only inside run. Being a QPointer, it also becomes null if the dialog
// is destroyed.
QPointer<TLogFieldsForm> LogFieldsForm;

namespace {

// In the order of the fields text. The spellings are the ones administrators know.
const char* const kFieldNames[kLogFieldCount] = {
    "Date (date)",
    "Time (time)",
    "Client IP Address (c-ip)",
    "Client Port (c-port)",
    "User Name (cs-username)",
    "Service Name (s-sitename)",
    "Server  Name (s-computername)",
    "Server IP Address (s-ip)",
    "Server Port (s-port)",
    "Transfer Method (cs-method)",
    "URI Stem (cs-uri-stem)",
    "URI Query (cs-uri-query)",
    "Protocol Status (sc-status)",
    "Win32 Status (sc-win32-status)",
    "Bytes Sent (sc-bytes)",
    "Bytes Recieved (cs-bytes)",
    "Time Taken (time-taken)",
    "Protocol Version (cs-version)",
    "Host (cs-host)",
    "User Agent ( cs(User-Agent) )",
    "Cookie ( cs(Cookie) )",
    "Referer ( cs(Referer) )",
};

// Matches "true" in any letter case. Only a 4-character value can match, and OR-ing each byte with
// 0x20 folds an upper-case ASCII letter to lower case, so "TRUE" and "True" are both checked. Any
// other text, including an empty value, counts as false.
bool isTrue(const std::string& v) {
  if (v.size() != 4) return false;
  static const char kTrue[] = "true";
  for (std::size_t i = 0; i < 4; ++i)
    if ((v[i] | 0x20) != kTrue[i]) return false;
  return true;
}

}  // namespace

TLogFieldsForm::TLogFieldsForm(QWidget* owner) : QDialog(owner), m_ui(std::make_unique<Ui::TLogFieldsForm>()) {
  m_ui->setupUi(this);
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  for (const char* name : kFieldNames) {
    // Rows are added in kFieldNames order, so row i is field i of the comma text.
    auto* item = new QListWidgetItem(QString::fromLatin1(name), m_ui->LogFieldsCheckBoxList);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsSelectable);
    item->setCheckState(Qt::Unchecked);
  }
  connect(m_ui->ApplySaveButton, &QPushButton::clicked, this, [this] {
    m_accepted = true;
    accept();
  });
  connect(m_ui->CancelButton, &QPushButton::clicked, this, [this] {
    m_accepted = false;
    reject();
  });
  connect(m_ui->ClearBitBtn, &QPushButton::clicked, this, [this] { checkAll(false); });
  connect(m_ui->AllBitBtn, &QPushButton::clicked, this, [this] { checkAll(true); });
}

TLogFieldsForm::~TLogFieldsForm() = default;

void TLogFieldsForm::SetFieldsText(std::string_view commaText) {
  const auto values = protocol::CommaText::split(commaText);
  // The loop stops at the shorter of the two lengths. A text with only 5 values sets rows 0–4 and
  // leaves rows 5–21 as they were, and values beyond the 22nd are ignored.
  for (int i = 0; i < kLogFieldCount && i < static_cast<int>(values.size()); ++i)
    m_ui->LogFieldsCheckBoxList->item(i)->setCheckState(isTrue(values[static_cast<std::size_t>(i)]) ? Qt::Checked
                                                                                                     : Qt::Unchecked);
}

std::string TLogFieldsForm::GetFieldsText() const {
  std::vector<std::string> values;
  // Always writes all 22 values, whatever the incoming text held.
  for (int i = 0; i < kLogFieldCount; ++i)
    values.emplace_back(m_ui->LogFieldsCheckBoxList->item(i)->checkState() == Qt::Checked ? "true" : "false");
  return protocol::CommaText::join(values);
}

bool TLogFieldsForm::run() {
  // Reset before exec, so closing the window by any means other than the Apply button returns
  // false.
  m_accepted = false;
  LogFieldsForm = this;
  {
    // The OpenDialog record lives only for the duration of exec; the inner block ends it before
    // LogFieldsForm is cleared.
    OpenDialog open(this);
    exec();
  }
  LogFieldsForm = nullptr;
  return m_accepted;
}

void TLogFieldsForm::checkAll(bool checked) {
  for (int i = 0; i < kLogFieldCount; ++i)
    m_ui->LogFieldsCheckBoxList->item(i)->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
}

QListWidget* TLogFieldsForm::fieldList() const { return m_ui->LogFieldsCheckBoxList; }
QPushButton* TLogFieldsForm::applyButton() const { return m_ui->ApplySaveButton; }
QPushButton* TLogFieldsForm::cancelButton() const { return m_ui->CancelButton; }
QPushButton* TLogFieldsForm::clearButton() const { return m_ui->ClearBitBtn; }
QPushButton* TLogFieldsForm::allButton() const { return m_ui->AllBitBtn; }

}  // namespace bv::gui
