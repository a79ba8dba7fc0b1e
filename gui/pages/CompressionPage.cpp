/*
 * Edits a server's compression table. initialize asks the engine for two parallel lists,
 * extensions and levels, and fills the grid row by row. saveSettings reads the grid back, checks
 * each extension, and sends both lists together with the maximum-size text. The size field and its
 * labels show only for web servers.
 */
#include "gui/pages/CompressionPage.h"

#include "gui/pages/InputRules.h"
#include "gui/pages/ValueListEditor.h"
#include "gui/shell/WindowHelpers.h"
#include "ui_CompressionPage.h"

namespace bv::gui {

using protocol::BVData;
using protocol::Field;

namespace {

constexpr int kSizeDigits = 5;

// Rejects control characters (below 32, and 127) and '*': "tx*t" fails, while an empty key passes.
bool acceptableExtension(const QString& key) {
  for (const QChar c : key)
    if (c.unicode() < 32 || c.unicode() == 127 || c == QLatin1Char('*')) return false;
  return true;
}

}  // namespace

CompressionPage::CompressionPage(ServerPageHost& host, QWidget* parent)
    : ServerPage(host, parent),
      m_ui(std::make_unique<Ui::CompressionPage>()),
      m_messages(MessagesOf(host.serverKind()).compression) {
  m_ui->setupUi(this);
  // Any kind other than Http counts as FTP for the titles and the size field.
  const bool web = host.serverKind() == ServerKind::Http;
  m_ui->ValueListEditorCompression->setTitles(tr("File Extensions"),
                                              web ? tr("Compression Factor") : tr("Compression Quotient"));
  m_ui->ValueListEditorCompression->setKeysEditable(true);
  // Web servers compress answers (gzip) up to a size; FTP sessions have no such bound.
  for (QWidget* w : std::initializer_list<QWidget*>{m_ui->Label10, m_ui->MaxFileSizeCompressedEdit, m_ui->Label11})
    w->setVisible(web);
  AcceptDigits(m_ui->MaxFileSizeCompressedEdit, kSizeDigits);
  if (web)
    m_ui->NoteLabel->setText(tr(
        "Compression will only work if the HTTP clients used support GZip. Most browsers support HTTP compression "
        "implicitly. A value of 0 means no compression for the file type and 9 means the smallest bandwidth "
        "consumption but high CPU use. If none of the rules match, then no compression will be applied. Click on "
        "the list view and press down arrow key for adding new items."));
  connect(m_ui->ApplySaveCompressionBitBtn, &QPushButton::clicked, this, &CompressionPage::saveSettings);
}

CompressionPage::~CompressionPage() = default;

void CompressionPage::initialize() {
  if (!mayLoadScoped()) return;
  ValueListEditor* grid = m_ui->ValueListEditorCompression;
  // Cleared before the request, so a failed send leaves an empty grid.
  grid->clearRows();
  const BVData req = newRequest(m_messages.get);
  BVData resp(req.typeName(), false);
  if (!send(req, resp)) return;
  const auto extensions = resp.getList(Field::compressionExtensions);
  const auto levels = resp.getList(Field::compressionLevels);
  for (std::size_t i = 0; i < extensions.size(); ++i)
    grid->addRow(FromWire(extensions[i]), i < levels.size() ? FromWire(levels[i]) : QStringLiteral("0"));
  m_ui->MaxFileSizeCompressedEdit->setText(FromWire(resp.get(Field::compressionMaxSize)));
}

bool CompressionPage::saveSettings() {
  if (!mayHandle()) return false;
  QStringList keys, levels;
  for (const auto& [key, value] : m_ui->ValueListEditorCompression->rowEntries()) {
    // The first bad extension stops the save, and nothing is sent.
    if (!acceptableExtension(key)) {
      ShowGuiErrorBox(tr("The extension \"%1\" cannot be stored: extensions hold no '*' and no control characters.")
                          .arg(key));
      return false;
    }
    keys << key;
    // e.g. " 7 " is sent as "7".
    levels << QString::number(value.trimmed().toInt());  // empty or no number: 0
  }
  BVData req = newRequest(m_messages.set);
  req.setList(Field::compressionExtensions, WireList(keys));
  req.setList(Field::compressionLevels, WireList(levels));
  req.set(Field::compressionMaxSize, Wire(m_ui->MaxFileSizeCompressedEdit->text()));  // web: megabytes
  // Returns sendChange's result.
  return sendChange(req, tr("The compression table was not changed."));
}

}  // namespace bv::gui
