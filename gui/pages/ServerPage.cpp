/*
 * Implements the request path every server page shares. newRequest builds a request carrying the
 * host's scope fields, and sendOnce runs the host's exchange and sorts the answer. send, sendQuiet
 * and the two applyChange overloads add quiet handling and a check of the answer's result on top
 * of sendOnce. applyRestartingChange reads a false result as a server that stored the change but
 * does not listen, and hands that to the host. Two helpers serve the Paths pages, and the free
 * functions convert between QString and the UTF-8 wire text.
 */
#include "gui/pages/ServerPage.h"

#include <QMenu>
#include <QPointer>

#include "engine/accounts/AccountInput.h"
#include "engine/shell/PathHelpers.h"
#include "gui/shell/WindowHelpers.h"

namespace bv::gui {

using protocol::BVData;
using protocol::Field;
using protocol::MessageType;

ServerPage::ServerPage(ServerPageHost& host, QWidget* parent) : AdminPage(parent), m_host(host) {}

BVData ServerPage::newRequest(MessageType type) const {
  BVData req(type, true);
  m_host.scopeRequest(req);
  return req;
}

bool ServerPage::sendOnce(const BVData& req, BVData& resp, bool quiet, bool* warned) {
  // The pointer is taken before the exchange so that a page freed while the exchange ran is
  // noticed: a null self answers false and nothing of the page is used afterwards.
  QPointer<ServerPage> self(this);
  const bool ok = m_host.exchange(req, resp, quiet);
  if (!self || !ok) return false;
  // A warning comes back as a WARNING_TYPE message: the client has shown it.
  if (resp.typeName() != req.typeName()) {
    // warned is set only here, so a caller can tell a warning the client already showed from a
    // failed exchange, where warned stays false.
    if (warned) *warned = true;
    return false;
  }
  return true;
}

bool ServerPage::send(const BVData& req, BVData& resp) { return sendOnce(req, resp, false, nullptr); }

bool ServerPage::sendQuiet(const BVData& req, BVData& resp) { return sendOnce(req, resp, true, nullptr); }

ServerPage::Change ServerPage::applyChange(const BVData& req, BVData& resp, const QString& refusal, bool quiet) {
  bool warned = false;
  if (sendOnce(req, resp, quiet, &warned)) {
    // An answer without a result field counts as Done; only a present false result is a refusal,
    // which shows the refusal text and gives Refused.
    if (!resp.has(Field::result) || resp.getBool(Field::result)) return Change::Done;
    ShowGuiErrorBox(refusal);
    return Change::Refused;
  }
  // A warning box said why and the engine kept its state.
  return warned ? Change::Refused : Change::Failed;
}

ServerPage::Change ServerPage::applyChange(const BVData& req, const QString& refusal) {
  // The answer starts empty with the request's type name; sendOnce's comparison then holds only
  // when the engine answers with the same type.
  BVData resp(req.typeName(), false);
  return applyChange(req, resp, refusal);
}

ServerPage::Change ServerPage::applyRestartingChange(const BVData& req, const QString& stored) {
  BVData resp(req.typeName(), false);
  bool warned = false;
  if (!sendOnce(req, resp, false, &warned)) return warned ? Change::Refused : Change::Failed;
  // Unlike applyChange, a false result here is not a refusal: the change was stored and only the
  // restart failed, so the host reports it with the stored text and no error box shows.
  if (!resp.has(Field::result) || resp.getBool(Field::result)) return Change::Done;
  m_host.reportStoredNotStarted(stored);
  return Change::StoredNotListening;
}

std::optional<std::string> ServerPage::chooseFolderToAdd() {
  QPointer<ServerPage> self(this);
  const QString chosen = ChooseRemotePath(RemotePathMode::Folder);
  // A cancelled picker gives nothing; "/" is a folder like any other.
  if (!self || chosen.isEmpty()) return std::nullopt;
  // The trailing slash is added before the check, so a pick of /data is checked as /data/.
  std::string path = Wire(chosen);
  shell::AddTrailingSlash(path);
  if (!accounts::NormalizeStoredFolder(path)) {
    ShowGuiErrorBox(tr("\"%1\" cannot be given as a folder: a folder is a full path starting with \"/\", without "
                       "the characters * ? | or control characters.")
                        .arg(FromWire(path)));
    return std::nullopt;
  }
  return path;
}

QMenu* ServerPage::newFolderMenu(const std::function<void()>& add, const std::function<void()>& remove) {
  auto* menu = new QMenu(this);
  QAction* adding = menu->addAction(tr("Add Folder"), this, add);
  adding->setObjectName(QStringLiteral("AddFolderPopup"));
  menu->setDefaultAction(adding);
  menu->addAction(tr("Remove Folder"), this, remove)->setObjectName(QStringLiteral("DeleteFolderPopup"));
  return menu;
}

QString BoolText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

std::string Wire(const QString& text) { return text.toStdString(); }

// The size is passed explicitly, so a string_view without a terminating NUL is read whole.
QString FromWire(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

QStringList FromWireList(const std::vector<std::string>& items) {
  QStringList out;
  out.reserve(static_cast<qsizetype>(items.size()));
  for (const std::string& item : items) out << FromWire(item);
  return out;
}

std::vector<std::string> WireList(const QStringList& items) {
  std::vector<std::string> out;
  out.reserve(static_cast<std::size_t>(items.size()));
  for (const QString& item : items) out.push_back(Wire(item));
  return out;
}

}  // namespace bv::gui
