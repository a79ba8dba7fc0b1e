/*
 * Shows the selected domain's MIME types in a two-column editor and sends the edited table back.
 * initialize asks the engine once and pairs its type list with its extension list by index.
 * saveSettings walks the editor rows in order and sends types and extension lists as two lists
 * whose items match by position.
 */
#include "gui/pages/HttpMimeTypesPage.h"

#include "gui/pages/ValueListEditor.h"
#include "ui_HttpMimeTypesPage.h"

namespace bv::gui {

using protocol::BVData;
using protocol::Field;
using protocol::MessageType;

HttpMimeTypesPage::HttpMimeTypesPage(ServerPageHost& host, QWidget* parent)
    : ServerPage(host, parent), m_ui(std::make_unique<Ui::HttpMimeTypesPage>()) {
  m_ui->setupUi(this);
  ValueListEditor* grid = m_ui->ValueListEditorMIMETypes;
  grid->setTitles(tr("MIME Type"), tr("File Extensions"));
  grid->setKeysEditable(true);
  grid->setRefusedCharacters(QStringLiteral("*"));
  connect(m_ui->MIMETypesApplyAndSaveBitBtn, &QPushButton::clicked, this, &HttpMimeTypesPage::saveSettings);
}

HttpMimeTypesPage::~HttpMimeTypesPage() = default;

void HttpMimeTypesPage::initialize() {
  if (!mayLoadScoped()) return;
  ValueListEditor* grid = m_ui->ValueListEditorMIMETypes;
  grid->clearRows();
  const BVData req = newRequest(MessageType::GET_HTTP_MIME_TYPES);
  BVData resp(req.typeName(), false);
  if (!send(req, resp)) return;
  const auto types = resp.getList(Field::mimeContentTypes);
  const auto extensions = resp.getList(Field::mimeExtension);
  // Types drive the rows: with three types and two extension lists, the third row gets an empty
  // extension cell, and extension lists beyond the last type are dropped.
  for (std::size_t i = 0; i < types.size(); ++i)
    grid->addRow(FromWire(types[i]), i < extensions.size() ? FromWire(extensions[i]) : QString());
}

bool HttpMimeTypesPage::saveSettings() {
  if (!mayHandle()) return false;
  QStringList types, extensions;
  for (const auto& [type, list] : m_ui->ValueListEditorMIMETypes->rowEntries()) {
    types << type;
    extensions << list;
  }
  BVData req = newRequest(MessageType::SET_HTTP_MIME_TYPES);
  // Both lists come from one walk over the rows, so item i of each belongs to the same row.
  req.setList(Field::mimeExtension, WireList(extensions));
  req.setList(Field::mimeContentTypes, WireList(types));
  return sendChange(req, tr("The MIME types were not changed."));
}

}  // namespace bv::gui
