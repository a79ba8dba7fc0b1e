/*
 * Builds one titled group per kRows entry at construction, each with an edit, a "..." browse
 * button and a Default button, in page order. The edits and groups are kept by Code index.
 * initialize fills every edit from its engine field, showing kDefault for empty values.
 * saveSettings turns kDefault back into empty text and sends all five fields in one request. The
 * 501 row is built and sent like the others but stays hidden and never shows kDefault.
 */
#include "gui/pages/HttpErrorPagesPage.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>

#include "gui/shell/WindowHelpers.h"
#include "ui_HttpErrorPagesPage.h"

namespace bv::gui {

using protocol::BVData;
using protocol::Field;
using protocol::MessageType;

namespace {

// Shown for the server's own page. It is written into an edit on load or on Default, and turned
// back into empty text on save.
const QString kDefault = QStringLiteral("<default>");

struct ErrorRow {
  int status;
  const char* title;
  Field field;
};

// The rows must follow the Code order, since a row's index is used as its Code.
const ErrorRow kRows[HttpErrorPagesPage::CodeCount] = {
    {404, "404 Page Not Found", Field::Error404Page},
    {403, "403 Forbidden", Field::Error403Page},
    {401, "401 Require Authentication", Field::Error401Page},
    {500, "500 Internal Server Error", Field::Error500Page},
    {501, "501 Not Implemented", Field::Error501Page},
};

}  // namespace

HttpErrorPagesPage::HttpErrorPagesPage(ServerPageHost& host, QWidget* parent)
    : ServerPage(host, parent), m_ui(std::make_unique<Ui::HttpErrorPagesPage>()) {
  m_ui->setupUi(this);
  for (int c = 0; c < CodeCount; ++c) {
    const ErrorRow& r = kRows[c];
    const QString n = QString::number(r.status);
    auto* group = new QGroupBox(tr(r.title), this);
    // Object names come from the status, for example 404 gives "Error404GroupBox", "Error404Edit"
    // and "Error404BrowseBitBtn".
    group->setObjectName(QStringLiteral("Error%1GroupBox").arg(n));
    auto* row = new QHBoxLayout(group);
    auto* edit = new QLineEdit(group);
    edit->setObjectName(QStringLiteral("Error%1Edit").arg(n));
    edit->setToolTip(tr("Enter path of the %1 error page here for the HTTP server domain").arg(n));
    auto* browse = new QPushButton(QStringLiteral("..."), group);
    browse->setObjectName(QStringLiteral("Error%1BrowseBitBtn").arg(n));
    browse->setToolTip(tr("Browse for %1 error page").arg(n));
    browse->setMaximumWidth(32);
    browse->setAutoDefault(false);
    auto* reset = new QPushButton(tr("Default"), group);
    reset->setObjectName(QStringLiteral("Error%1DefaultButton").arg(n));
    reset->setToolTip(tr("Use the default %1 error page").arg(n));
    reset->setAutoDefault(false);
    row->addWidget(edit, 1);
    row->addWidget(browse);
    row->addWidget(reset);
    m_ui->errorGroups->addWidget(group);
    m_edits[static_cast<std::size_t>(c)] = edit;
    m_groups[static_cast<std::size_t>(c)] = group;
    const Code code = static_cast<Code>(c);
    // The code is captured by value, so each button browses for its own row.
    connect(browse, &QPushButton::clicked, this, [this, code] { this->browse(code); });
    // Reset only rewrites the edit; nothing reaches the engine until Apply.
    connect(reset, &QPushButton::clicked, this, [edit] { edit->setText(kDefault); });
  }
  m_groups[E501]->hide();  // the server answers 501 with its own page
  connect(m_ui->ErrorPagesApplyBitBtn, &QPushButton::clicked, this, &HttpErrorPagesPage::saveSettings);
}

HttpErrorPagesPage::~HttpErrorPagesPage() = default;

void HttpErrorPagesPage::initialize() {
  if (!mayLoadScoped()) return;
  const BVData req = newRequest(MessageType::GET_HTTP_ERROR_PAGES);
  BVData resp(req.typeName(), false);
  if (!send(req, resp)) return;
  for (int c = 0; c < CodeCount; ++c) {
    const QString file = FromWire(resp.get(kRows[c].field));
    // For example, an empty 404 value shows "<default>", while an empty 501 value stays empty.
    m_edits[static_cast<std::size_t>(c)]->setText(file.isEmpty() && c != E501 ? kDefault : file);
  }
}

void HttpErrorPagesPage::browse(Code code) {
  if (!mayHandle()) return;
  // The picker may outlive the page, so the pointer is checked before writing to the edit.
  QPointer<HttpErrorPagesPage> self(this);
  const QString chosen = ChooseRemotePath(RemotePathMode::ExistingFile);
  // A cancelled picker changes nothing.
  if (self && !chosen.isEmpty()) m_edits[code]->setText(chosen);
}

bool HttpErrorPagesPage::saveSettings() {
  if (!mayHandle()) return false;
  BVData req = newRequest(MessageType::SET_HTTP_ERROR_PAGES);
  for (int c = 0; c < CodeCount; ++c) {
    const QString text = m_edits[static_cast<std::size_t>(c)]->text();
    // For example, "<default>" in the 404 edit is sent as "", while the same text in the 501 edit
    // is sent as typed.
    req.set(kRows[c].field, Wire(c != E501 && text == kDefault ? QString() : text));
  }
  return sendChange(req, tr("The error pages were not changed."));
}

}  // namespace bv::gui
