// ServerPage: one page of a server tab (Status, Paths, Users, Options, Filter, Log,
// Actions, ...), and ServerPageHost, what such a page needs of the frame it sits on.
//
// The frame (TFtpServerFrame, THttpServerFrame) owns the pages and gives each the
// same host: the frame's scope fields for every request (serverName, and for the web
// frame domainName; a field the message type does not declare is dropped), the
// exchange with its failure path, and the frame's flags. Pages shared by the FTP and web
// frames take a ServerMessages profile (ServerMessages.h) for their message types.
//
// Rules of every page:
// - A page loads in initialize() (the page was shown), sends on its apply button in
//   saveSettings(), forgets unsent edits in discard() (by loading again), and polls in
//   refreshActivePage() where it has something to poll.
// - Loaders do nothing while the frame is suspended; handlers send nothing once the
//   frame is blocked (it is about to be freed).
// - Every exchange goes through send(): it answers true only for an answer of the
//   request's type. A failed exchange (the frame's failure path ran), a WARNING_TYPE
//   answer (the client showed it) and a page freed during the wait all answer false,
//   and the handler then returns at once without touching the page.
// - sendChange() is send() for a change: an answer whose result is not true is
//   shown in an error box with the page's own words, never passed over. A change the
//   engine stores and then restarts the server with answers whether the server listens
//   afterwards: applyRestartingChange() says so instead.
// - Input the engine would refuse is checked before anything is sent, with a box that
//   says what to change.
//
// Owner: the frame's page control (Qt parent), main thread.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gui/shell/AdminPage.h"
#include "gui/shell/PageFactory.h"
#include "protocol/BVData.h"

class QMenu;

namespace bv::gui {

class ServerPageHost {
 public:
  virtual ~ServerPageHost() = default;

  virtual ServerKind serverKind() const = 0;
  virtual QString hostedServerName() const = 0;
  // Adds the frame's scope fields to a request.
  virtual void scopeRequest(protocol::BVData& req) const = 0;
  // Whether every scope field is set (a web frame has a selected domain).
  virtual bool scopeReady() const { return true; }
  // One exchange. quiet: no failure path when it fails (polls that skip a round).
  virtual bool exchange(const protocol::BVData& req, protocol::BVData& resp, bool quiet) = 0;
  // Loaders do nothing while suspended.
  virtual bool isSuspended() const = 0;
  // Set for good before the frame is freed: no handler sends anything any more.
  virtual bool isBlocked() const = 0;
  // Whether the logged-in administrator is a super administrator.
  virtual bool adminIsSuper() const = 0;
  // The window question boxes belong to.
  virtual QWidget* boxOwner() const = 0;

  // From the Status page: whether the server has clients (the main window's tray), the
  // server stopped (the FTP frame empties its connection list), the engine removed the
  // server (the main window frees the tab later).
  virtual void reportClients(bool hasClients) = 0;
  virtual void serverStopped() = 0;
  virtual void serverRemoved() = 0;
  // For pages whose change needs a restart: the Status page's restart step, with its
  // question when clients are connected; its outcome shows on the Status page.
  virtual void restartAfterChange() = 0;
  // A change was stored and restarted the server, which could not start: the Status page
  // shows it stopped, and a box says what was stored and that the server could not start.
  virtual void reportStoredNotStarted(const QString& stored) = 0;
};

class ServerPage : public AdminPage {
  Q_OBJECT

 public:
  explicit ServerPage(ServerPageHost& host, QWidget* parent = nullptr);

  // Forgets unsent edits: shows the engine's values again.
  void discard() override { initialize(); }

 protected:
  ServerPageHost& host() const { return m_host; }
  // A request of the type with the frame's scope fields set.
  protocol::BVData newRequest(protocol::MessageType type) const;
  bool send(const protocol::BVData& req, protocol::BVData& resp);
  // send() without the frame's failure path.
  bool sendQuiet(const protocol::BVData& req, protocol::BVData& resp);
  // send() (or sendQuiet()) that also says, through *warned (may be null), when it
  // answered false for a warning: the client showed it and the page is whole.
  bool sendOnce(const protocol::BVData& req, protocol::BVData& resp, bool quiet, bool* warned);
  // A change: Done when the answer's result is true. Refused when the engine said no:
  // an answer whose result is not true (refusal is shown in an error box) or a warning
  // (the client showed it). Failed when the exchange failed or the page was freed: the
  // handler must return at once.
  // quiet: a failed exchange does not take the frame's failure path.
  // StoredNotListening: only from applyRestartingChange.
  enum class Change { Done, Refused, Failed, StoredNotListening };
  Change applyChange(const protocol::BVData& req, protocol::BVData& resp, const QString& refusal, bool quiet = false);
  Change applyChange(const protocol::BVData& req, const QString& refusal);
  bool sendChange(const protocol::BVData& req, protocol::BVData& resp, const QString& refusal) {
    return applyChange(req, resp, refusal) == Change::Done;
  }
  bool sendChange(const protocol::BVData& req, const QString& refusal) {
    return applyChange(req, refusal) == Change::Done;
  }
  // A change the engine stores and then restarts the server with: its result is whether
  // the server listens afterwards, not whether the change was taken (a refusal is a
  // warning). Done: stored and listening. StoredNotListening: stored, but the server
  // could not start; the Status page shows it stopped and a box says so, led by stored
  // ("The options were stored"). Refused, Failed: as applyChange.
  Change applyRestartingChange(const protocol::BVData& req, const QString& stored);
  // Loaders run unless the frame is suspended or blocked; handlers unless blocked.
  // The Paths pages' folder picker: the chosen folder of the engine's machine with its
  // trailing '/', as the engine stores folders; nothing when the picker was cancelled,
  // the page went meanwhile, or the folder cannot be stored (a box says why).
  std::optional<std::string> chooseFolderToAdd();
  // The Paths pages' folder context menu: "Add Folder" (the default item) and "Remove
  // Folder", owned by the page.
  QMenu* newFolderMenu(const std::function<void()>& add, const std::function<void()>& remove);
  bool mayLoad() const { return !m_host.isSuspended() && !m_host.isBlocked(); }
  // Loaders of what belongs to a web domain also wait for the domain.
  bool mayLoadScoped() const { return mayLoad() && m_host.scopeReady(); }
  bool mayHandle() const { return !m_host.isBlocked(); }

 private:
  ServerPageHost& m_host;
};

// Texts of the wire: "true"/"false".
QString BoolText(bool value);
// A QString as the UTF-8 text the protocol carries, and back.
std::string Wire(const QString& text);
QString FromWire(std::string_view text);
QStringList FromWireList(const std::vector<std::string>& items);
std::vector<std::string> WireList(const QStringList& items);

}  // namespace bv::gui
