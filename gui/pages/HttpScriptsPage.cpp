/*
 * Edits either the CGI or the ISAPI settings of a web server tab. m_kind picks one ScriptProfile,
 * which supplies the message types, field names and texts, so every method serves both kinds.
 * initialize fills two editors from one answer, extensions to interpreter files and extensions to
 * folders, plus the timeout. saveSettings reads both back as four lists and sends them with the
 * timeout in one request. The browse buttons write a chosen remote path into the selected row of
 * the matching editor, and the help button offers to open the PHP site.
 */
#include "gui/pages/HttpScriptsPage.h"

#include <QPointer>

#include "gui/pages/InputRules.h"
#include "gui/pages/ValueListEditor.h"
#include "gui/shell/WindowHelpers.h"
#include "ui_HttpScriptsPage.h"

namespace bv::gui {

using protocol::BVData;
using protocol::Field;
using protocol::MessageType;

namespace {

// Four digits cap the timeout field at 9999.
constexpr int kTimeoutDigits = 4;
constexpr const char* kPhpSite = "https://www.php.net/";

// Everything that differs between the two kinds: the load and save messages, the fields of the two
// pairs of parallel lists and of the timeout, and the note texts.
struct ScriptProfile {
  const char* word;  // "CGI" or "ISAPI"
  MessageType load, save;
  Field extensions, files, folderExtensions, folders, timeout;
  const char* interpretersNote;
  const char* foldersNote;
};

const ScriptProfile kCgi{"CGI",
                         MessageType::GET_HTTP_CGI_DATA,
                         MessageType::SET_HTTP_CGI_DATA,
                         Field::CGIExtensions,
                         Field::CGIFiles,
                         Field::CGIExecutableExtensions,
                         Field::CGIAssignedPaths,
                         Field::CGITimeout,
                         "This is where executable CGI (Common Gateway Interface) file \n"
                         "extensions are matched with interpreters like PHP and Perl.",
                         "This is where executable CGI (Common Gateway Interface) file \n"
                         "extensions are matched with paths."};
const ScriptProfile kIsapi{"ISAPI",
                           MessageType::GET_HTTP_ISAPI_DATA,
                           MessageType::SET_HTTP_ISAPI_DATA,
                           Field::ISAPIExtensions,
                           Field::ISAPIFiles,
                           Field::ISAPIExecutableExtensions,
                           Field::ISAPIAssignedPaths,
                           Field::ISAPITimeout,
                           "This is where executable ISAPI (Internet Server API) file extensions \n"
                           "are matched with interpreters like PHP. Leave a space in between.",
                           "This is where executable ISAPI (Internet Server API) file extensions\n"
                           "are matched with paths. Leave space between extensions."};

// Every kind other than Cgi gets the ISAPI profile.
const ScriptProfile& profileOf(ScriptKind kind) { return kind == ScriptKind::Cgi ? kCgi : kIsapi; }

void fillTable(ValueListEditor* table, const std::vector<std::string>& keys, const std::vector<std::string>& values) {
  // Existing rows go first. Example: three extensions and two files give two rows.
  table->clearRows();
  // Items beyond the shorter list of a pair have no partner and are left out.
  for (std::size_t i = 0; i < keys.size() && i < values.size(); ++i) table->addRow(FromWire(keys[i]), FromWire(values[i]));
}

// Appends in row order, so keys[i] and values[i] always come from the same row; the lists are not
// cleared first.
void readTable(const ValueListEditor* table, QStringList& keys, QStringList& values) {
  for (const auto& [key, value] : table->rowEntries()) {
    keys << key;
    values << value;
  }
}

// The selected row of table gets path as its value; without one a row is added.
void putIntoRow(ValueListEditor* table, const QString& path) {
  // Column 1 is the value column; making it current on the new row gives ReplaceValueListRow a row
  // to write into.
  if (table->currentRow() < 0) table->setCurrentCell(table->addRow(QString(), QString()), 1);
  ReplaceValueListRow(table, path);
}

}  // namespace

HttpScriptsPage::HttpScriptsPage(ServerPageHost& host, ScriptKind kind, QWidget* parent)
    : ServerPage(host, parent), m_ui(std::make_unique<Ui::HttpScriptsPage>()), m_kind(kind) {
  m_ui->setupUi(this);
  const ScriptProfile& p = profileOf(kind);
  // The kind's word goes into titles, labels and column headers.
  const QString word = QString::fromLatin1(p.word);
  m_ui->GroupBoxInterpreters->setTitle(tr("%1 Interpreters").arg(word));
  // "&&" shows one literal ampersand, since a single one would mark a mnemonic.
  m_ui->PathsAndExtensionsGroupBox->setTitle(tr("%1 Paths && Extensions").arg(word));
  m_ui->TimeoutLabel->setText(tr("Max %1 timeout:").arg(word));
  m_ui->MemoInterpreters->setText(QString::fromLatin1(p.interpretersNote));
  m_ui->MemoPathsAndExtensions->setText(QString::fromLatin1(p.foldersNote));
  m_ui->ValueListEditorInterpreters->setTitles(tr("File Extensions"), tr("%1 Executable File").arg(word));
  m_ui->ValueListEditorPathsAndExtensions->setTitles(tr("File Extensions"), tr("Assigned Executable Path"));
  for (ValueListEditor* table : {m_ui->ValueListEditorInterpreters, m_ui->ValueListEditorPathsAndExtensions})
    table->setKeysEditable(true);
  AcceptDigits(m_ui->MaxTimeoutEdit, kTimeoutDigits);
  connect(m_ui->BrowseInterpreterBitBtn, &QPushButton::clicked, this, &HttpScriptsPage::browseInterpreter);
  connect(m_ui->BrowsePathsBitBtn, &QPushButton::clicked, this, &HttpScriptsPage::browseFolder);
  connect(m_ui->HelpBitBtn, &QPushButton::clicked, this, &HttpScriptsPage::askAboutInterpreter);
  connect(m_ui->ApplyAndSaveBitBtn, &QPushButton::clicked, this, &HttpScriptsPage::saveSettings);
}

HttpScriptsPage::~HttpScriptsPage() = default;

void HttpScriptsPage::initialize() {
  if (!mayLoadScoped()) return;
  const ScriptProfile& p = profileOf(m_kind);
  // Both tables are cleared before asking, so a failed request leaves them empty while the timeout
  // field keeps its old text.
  m_ui->ValueListEditorInterpreters->clearRows();
  m_ui->ValueListEditorPathsAndExtensions->clearRows();
  const BVData req = newRequest(p.load);
  BVData resp(req.typeName(), false);
  if (!send(req, resp)) return;
  fillTable(m_ui->ValueListEditorInterpreters, resp.getList(p.extensions), resp.getList(p.files));
  fillTable(m_ui->ValueListEditorPathsAndExtensions, resp.getList(p.folderExtensions), resp.getList(p.folders));
  // The timeout text is shown as received.
  m_ui->MaxTimeoutEdit->setText(FromWire(resp.get(p.timeout)));
}

bool HttpScriptsPage::saveSettings() {
  if (!mayHandle()) return false;
  const ScriptProfile& p = profileOf(m_kind);
  QStringList extensions, files, folderExtensions, folders;
  readTable(m_ui->ValueListEditorInterpreters, extensions, files);
  readTable(m_ui->ValueListEditorPathsAndExtensions, folderExtensions, folders);
  // The four lists and the timeout go in one request under the profile's fields.
  BVData req = newRequest(p.save);
  req.setList(p.extensions, WireList(extensions));
  req.setList(p.files, WireList(files));
  req.setList(p.folderExtensions, WireList(folderExtensions));
  req.setList(p.folders, WireList(folders));
  // The timeout is sent as typed, without a range check on the page.
  req.set(p.timeout, Wire(m_ui->MaxTimeoutEdit->text()));
  return sendChange(req, tr("The %1 settings were not changed.").arg(QString::fromLatin1(p.word)));
}

void HttpScriptsPage::browseInterpreter() {
  if (!mayHandle()) return;
  // self guards against the page having been destroyed while the dialog was open; an empty choice
  // does nothing.
  QPointer<HttpScriptsPage> self(this);
  const QString chosen = ChooseRemotePath(RemotePathMode::ExistingFile);
  if (self && !chosen.isEmpty()) putIntoRow(m_ui->ValueListEditorInterpreters, chosen);
}

void HttpScriptsPage::browseFolder() {
  if (!mayHandle()) return;
  QPointer<HttpScriptsPage> self(this);
  // Same steps as browseInterpreter, but a folder goes into the paths editor.
  const QString chosen = ChooseRemotePath(RemotePathMode::Folder);
  if (self && !chosen.isEmpty()) putIntoRow(m_ui->ValueListEditorPathsAndExtensions, chosen);
}

// Unlike the other handlers, this does not check mayHandle; the browser opens only when the answer
// is yes.
void HttpScriptsPage::askAboutInterpreter() {
  const QString site = QString::fromLatin1(kPhpSite);
  if (AskYesNo(host().boxOwner(),
               QStringLiteral("In order to have PHP scripts running in your Brisvel Server, you need the PHP CGI "
                              "interpreter (php-cgi), from your system's packages or from %1 .\n"
                              "After that, you also need to configure php.ini as to have \"cgi.force_redirect\" set "
                              "to \"0\" and \"doc_root\" set to empty. Then, from the CGI tabsheet's upper half, you "
                              "need to point the extension \"php\" to the interpreter (usually \"/usr/bin/php-cgi\"). "
                              "To visit the PHP site now, click yes.")
                   .arg(site),
               QStringLiteral("Do you want to download the latest PHP interpreter now?")) == kIdYes)
    OpenInBrowser(site);
}

}  // namespace bv::gui
