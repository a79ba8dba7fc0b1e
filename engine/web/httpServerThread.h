// httpServerThread: runs one web server while it is started.
//
// The thread owns the listening THTTPServer, the threads (httpThreadManager: the
// carriers and the own workers), the admission ledger and the script hosts. Its own
// loop takes the container's tick, the administrator's kicks and domain preparation, and
// keeps the parked connections; it never touches a live connection's fields: work for
// a connection is posted to the connection's window and runs where the connection runs.
//
// Carrying (httpServerThreadCarry.cpp): the listener is bound and opened here, but the
// carriers accept from it themselves (TSharedAcceptor, one per carrier), each new
// connection going to whichever carrier the kernel wakes. The carrier enters it in the
// ledger (which may close others to make room, or refuse it: the 503 answer) and makes
// its connection object on its own loop, where the connection lives: its socket events,
// its timers and its requests run there, beside many others. Nothing on a carrier may
// block; what may (a CGI script, an extension, a folder's listing page to build) moves
// the connection to an own worker first (MoveToOwnWorker), and the connection comes back
// to its carrier as soon as its answer waits on the client (MoveToCarrier), or through
// the park once its answer has left.
//
// The request handlers (admission, GET and HEAD with the file manager, POST, the
// disconnect) are methods of this class but run on the thread of the connection
// concerned, several at once; they share only the permissions object, the cache, the
// ledger and the totals, each with its own locks.
//
// Parking: a keep-alive connection that has waited kParkAfterIdle for its next request
// leaves its object (Park, on its thread: the object is freed) and waits in this
// thread's loop as its descriptor and what it kept between requests (httpKeptState),
// watched through the park window. Bytes or the peer's close hand it back to its carrier
// (Unpark), where a new connection object takes it back and serves it as before. While
// parked, this thread alone touches it: its row and its idle time-out are read from what
// it kept; kicks, the ledger's decisions and the stop close it here (through a
// connection object made on this loop, freed from it). Every connection, parked or not,
// counts in the ledger (ConnectionCount) from its accept to its close.
//
// The thread also owns the server's extension host (TDXISAPI), created with the pool
// and attached to the settings, which register the configured libraries with it.
//
// Life: the controller creates it with a copy of the settings and Starts it, then waits
// for the listener's outcome (WaitStarted); Stop plus Join end it. At the end of its body
// the carriers stop accepting, the listener closes, the extensions' pending waits end,
// the parked connections close, every thread closes its own connections, the threads are
// stopped and joined, then the extension host, the listener and the server's cached
// listings are freed (nothing a thread may still be inside is freed before the threads
// are joined). A listener that cannot start writes "not started: cannot listen ..." to
// the service log and ends the body at once; the controller then sees a finished thread.
// Messages to the container carry the server id, not a pointer.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "engine/net/http/HttpConnection.h"
#include "engine/net/sockets/ConnectionLedger.h"
#include "engine/net/sockets/TSharedAcceptor.h"
#include "engine/shell/FolderJail.h"
#include "engine/shell/HammerPacer.h"
#include "engine/shell/SharedRecords.h"
#include "engine/shell/ServerThreadStart.h"
#include "engine/shell/ServerTotals.h"
#include "engine/web/httpServerClientClass.h"
#include "engine/web/httpServer.h"
#include "platform/ConnectionEnds.h"
#include <netinet/in.h>
#include "platform/LoopThread.h"
#include "platform/SocketWatch.h"
#include "platform/Window.h"

namespace bv::accounts {
class httpServerPermissions;
class httpDomainPermissions;
class ISAPIHostLink;
}
namespace bv::isapi {
class TDXISAPI;
}
namespace bv::shell {
class serverCache;
}

namespace bv::web {

class THTTPServer;
class THTTPThread;
class TICSCGI;
class httpUpload;
class httpThreadManager;
class httpServerClientClass;

class httpServerThread : public plat::LoopThread {
 public:
  httpServerThread(httpServer& controller, const httpServerSettings& settings);
  ~httpServerThread() override;

  httpServer& Controller() { return controller_; }
  accounts::httpServerPermissions& Permissions() { return permissions_; }
  shell::serverCache* Cache() { return cache_; }
  // Failed web logins, paced per client address across this server's connections; any thread.
  shell::HammerPacer& Hammer() { return hammer_; }
  const std::string& ServerName() const { return serverName_; }
  // The port actually listened on (0 until listening); any thread.
  int ListenPort() const { return listenPort_.load(); }
  bool Listening() const { return listening_.load(); }
  // Waits (serving RunSync calls for the caller's loop) until the listener is open or the
  // start has failed; true when it listens.
  bool WaitStarted() { return listenerOutcome_.Wait(*this); }

  // ---- handlers (worker threads) -----------------------------------------------------
  void ClientDisconnect(httpServerClientClass* c, uint16_t error);
  bool CheckClientAccess(httpServerClientClass* c);
  void GetDocument(httpServerClientClass* c, net::THttpGetFlag& flag);
  void HeadDocument(httpServerClientClass* c, net::THttpGetFlag& flag);
  // GET and HEAD: one road; a HEAD gets the GET's head and changes nothing.
  void AnswerGetOrHead(httpServerClientClass* c, net::THttpGetFlag& flag, bool head);
  void PostDocument(httpServerClientClass* c, net::THttpGetFlag& flag);
  void PostedData(httpServerClientClass* c, uint16_t error);
  void Redirect(const std::string& urlPath, httpServerClientClass* c, net::THttpGetFlag& flag);
  // Where the connection's document (or listing) comes from: cache hit, new cache
  // entry, or the disk (Cache and CacheMode of the connection).
  void OpenCachedDocument(httpServerClientClass* c, const std::vector<shell::aliasData>* folders,
                          int checkMode, bool isFile, bool isFolder);
  // The folder's listing page as the answer (flag hgSendStream; sent by the caller).
  // A page with a message (messagePage) is built afresh and never kept in the cache;
  // status: the answer's (a failed upload's page says what failed). storedOnly (a
  // carrier, which may not block): only a page the cache holds, with its gzip member
  // made when one is wanted; false (flag unchanged) when there is work to do first.
  bool SendFolderListing(httpServerClientClass* c, const std::optional<shell::perDirectoryPermissions>& rights,
                         const std::string& message, net::THttpGetFlag& flag, bool messagePage = false,
                         int status = 200, bool storedOnly = false);

  // ---- the web file manager (worker threads) ------------------------------------------
  std::string DeleteWebFile(const std::string& name, httpServerClientClass* c,
                            const std::optional<shell::perDirectoryPermissions>& rights);
  std::string CreateWebFolder(const std::string& name, httpServerClientClass* c,
                              const std::optional<shell::perDirectoryPermissions>& rights);
  std::string RemoveWebFolder(const std::string& name, httpServerClientClass* c,
                              const std::optional<shell::perDirectoryPermissions>& rights);
  std::string RenameWebObject(const std::string& name, const std::string& newName,
                              const std::optional<shell::perDirectoryPermissions>& rights, httpServerClientClass* c);

  // The account's rights on path, with the fallback to "Guest".
  std::optional<shell::perDirectoryPermissions> RightsOn(httpServerClientClass* c, const std::string& path);
  // A request's path (aliases resolved) as the disk resolves it below the domain's
  // folders (FolderJail::Resolve; keepLastName for an operation on the name itself),
  // so that it is judged, opened and served where its links lead. A path that leads out
  // is left as named (it counts as missing where it is used). A document's resolution
  // is remembered by the worker for kSettingsMemo. One that cannot be looked at for want
  // of descriptors is left as named and not remembered, and the request notes it
  // (httpServerClientClass::ShortOf: its answer is 503, never 404).
  void ResolveOnDisk(httpServerClientClass* c, std::string& path, bool keepLastName = false);
  // Whether the account may download the resolved path (rights, the folder reached,
  // authorization), leaving the request's own state as it is.
  bool MayDownload(httpServerClientClass* c, const std::string& path);
  // A document or folder the engine could not read (error: the errno): true, with a log
  // line, when the refusal is the file system's (the caller answers 403).
  bool RefusedRead(httpServerClientClass* c, const std::string& path, int error);
  // The same for a folder about to be listed (it is opened once to see); also true when
  // it cannot be opened for want of descriptors (ShortOf noted: the answer is 503).
  bool FolderUnreadable(httpServerClientClass* c, const std::string& folder);
  // The domain's folders as a FolderJail: home folder and aliases' folders.
  shell::FolderJail JailOf(const accounts::httpDomainPermissions& domain) const;
  // Whether a path (with every link followed) lies in the domain's folders: its home
  // folder and the folders of its aliases. A path that leads out counts as missing.
  bool InsideDomain(const accounts::httpDomainPermissions& domain, const std::string& path) const;
  // Whether a resolved path is one of the domain's folders themselves (its home folder
  // or an alias's folder): the roots of what clients reach, never removed or renamed.
  bool IsDomainFolder(const accounts::httpDomainPermissions& domain, const std::string& path) const;
  // An open descriptor of the domain folder that holds path, and that folder; -1 when
  // path lies in none of them. The descriptors stay open until the thread ends.
  int RootFolderOf(const accounts::httpDomainPermissions& domain, const std::string& path, std::string& root);
  void ForgetRootFolder(const std::string& root);
  // Domain resolution is on: the requests need the peer's reverse name.
  bool ReverseLookupNeeded() const;

  // ---- script hosts (httpServerVariables.cpp, httpServerThreadIsapi.cpp) -----------------
  // The CGI runner and the extension host while the server runs (created before the
  // first request, freed after the workers are joined).
  TICSCGI* CGIRunner() { return cgi_.get(); }
  isapi::TDXISAPI* ISAPIHost() { return isapi_.get(); }
  // The value of a server variable for the request of c (name without regard to case);
  // answer is left as it is while the thread is ending.
  void GetServerVariable(httpServerClientClass* c, const std::string& variable, std::string& answer);

  // ---- parked connections ---------------------------------------------------------------
  // The thread that holds c, between two requests: c leaves its object (an own worker goes
  // back to the pool) and waits in the server thread's loop; bytes or the peer's close
  // hand it to its carrier again. False (c stays where it is) while the server is
  // stopping or the descriptor cannot be watched. On success c has been freed.
  bool Park(httpServerClientClass* c);
  size_t ParkedCount() const;
  // The server's connections, parked ones included (the ledger's count). Any thread.
  int ConnectionCount() const;

  // ---- connections with a worker of their own -------------------------------------------
  // The thread that holds c: whether c may block it now (an own worker, held by c alone;
  // never a carrier).
  bool ReserveWorker(THTTPThread* worker);
  // Worker that holds c, from c's move timer (HoldWorker): c leaves it for a worker of its
  // own, attaches there and goes on with its step (MoveEnded). While the server is
  // stopping, or when no worker can be had, c stays and goes on here.
  void MoveToOwnWorker(httpServerClientClass* c);
  // Own worker that holds c, once c's step is over and its answer waits on the client
  // (httpServerClientClass::MayLeaveOwnWorker): c goes back to its carrier, where the
  // answer goes on, and the worker to the pool. While the server is stopping, or when the
  // carrier has ended, c stays.
  void MoveToCarrier(httpServerClientClass* c);

  // ---- any thread -----------------------------------------------------------------------
  void AddBytesSent(uint64_t n) { totals_.AddSent(n); }
  void AddBytesReceived(uint64_t n) { totals_.AddReceived(n); }
  // "! ..." lines of log mode 1 to a domain's log.
  void WriteDomainLog(accounts::httpDomainPermissions* domain, const std::string& text, const std::string& site);

 protected:
  void Execute() override;

 private:
  // The moves' halves: c leaves the loop it is on for `to` (its timers dropped, its
  // descriptor no longer watched here); then, on the loop of `to`, c is watched there and
  // named by its new window in the ledger (false when it cannot be: c then belongs to no
  // thread, and the listener frees it at the stop).
  void DetachFor(httpServerClientClass* c, THTTPThread* to);
  bool AttachHere(httpServerClientClass* c);
  bool CreateServer();
  bool StartListening();
  void HandleThreadMessage(plat::Message& m);
  void Tick(uint32_t seconds);
  void ReportClientCount();
  void ReportStatistics();
  // ---- carrying (httpServerThreadCarry.cpp) ----
  // A carrier's share of the server, touched on that carrier only: its acceptor and the
  // sockets it refused (kept until their answer has left).
  struct CarrierState {
    std::unique_ptr<net::TSharedAcceptor> acceptor;
    struct RefusedSocket {
      int fd;
      std::chrono::steady_clock::time_point at;
    };
    std::deque<RefusedSocket> refused;
  };
  // Carrier's own loop: its share of the listener.
  void SetUpCarrier(THTTPThread& carrier);
  void StopCarriers();
  // Carrier: a connection the carrier accepted, entered in the ledger and served there
  // (or refused).
  // handedOver: another carrier accepted it for this one (the balance is not judged again).
  void AcceptOnCarrier(THTTPThread& carrier, int fd, const sockaddr_in& peer, bool handedOver = false);
  // The carrier with the fewest connections when it has clearly fewer than from.
  THTTPThread* LighterCarrier(const THTTPThread& from) const;
  void RefuseOverLimit(CarrierState& state, int fd);
  void CloseRefused(CarrierState& state, bool all);
  // Closes the connections the ledger doomed (any thread) and reports its decisions.
  void CloseVictims(const std::vector<net::ConnectionLedger::Victim>& victims);
  void CloseVictim(const net::ConnectionLedger::Victim& v);
  // The ledger reaches the connection of e by handle from now on (any thread); one doomed
  // while it could not be reached is closed by it now.
  void SetLedgerHandle(net::ConnectionLedger::Entry* e, uint64_t handle);
  // Server thread: a parked connection the ledger doomed.
  void ShedParked(uint32_t watchSerial);
  void CloseAllConnections();
  THTTPThread* CarrierAt(size_t index) const;
  // A parked connection taken out of the watch: its descriptor and its ledger entry
  // (closed and left, if no connection object takes them) and what it kept.
  struct Unparking;
  // Server thread: a parked connection's descriptor has news (bytes or a close): back to
  // its carrier.
  void Unpark(int fd);
  // Server thread: takes a parked connection out of the watch and makes its connection
  // object on this thread's loop (to be closed here); null when fd is not parked.
  httpServerClientClass* TakeParked(int fd);
  // The thread that serves (its carrier) or closes (null) it: a new connection object for
  // the parked connection u, listed and watching its descriptor here; null when it could
  // not take the descriptor (the connection then ends).
  httpServerClientClass* MakeUnparked(Unparking& u, THTTPThread* worker);
  // Server thread: closes the parked connections (all, or only those idle past their
  // time-out); abort drops the connections at the stop.
  void CloseParked(bool all, bool abort);
  void CreateISAPIHost();
  void FreeISAPIHost();
  void CreateCGIRunner();
  // The file manager of a GET on a folder; the path a manager operation acts on.
  void FileManager(httpServerClientClass* c, net::THttpGetFlag& flag);
  // The request carries an Origin or Referer naming another site (host or port), or a
  // Sec-Fetch-Site that says so: a page elsewhere made a browser send it, with the
  // account's credentials.
  static bool FromAnotherSite(const httpServerClientClass* c);
  // The account a stored file counts in, which its delete or replacement credits
  // (shell::ChargedAccountOf with the domain's quota switch and users; "" for none).
  static std::string ChargedAccount(const accounts::httpDomainPermissions& domain, const std::string& path,
                                    const std::string& actor);
  // Rights (403), the folder reached by the account (403), authorization (401).
  bool FolderAllowed(httpServerClientClass* c, const std::string& folder, net::THttpGetFlag& flag);
  // The folder's first default page that exists as a file becomes the document (and
  // joins the URL path); verdict: what the cache said of it.
  bool TakeDefaultPage(httpServerClientClass* c, int& verdict);
  // The listing page's pictures (ListingIcons.h), answered whatever the folder rights.
  bool SendListingIcon(httpServerClientClass* c, net::THttpGetFlag& flag, bool head);
  bool TargetOf(httpServerClientClass* c, const std::string& name, std::string& path);
  // POST (httpServerThreadPost.cpp): the body of a script, the blocks of an upload, the
  // upload's file chosen at its first block, and the listing page that answers it.
  void ReadScriptBody(httpServerClientClass* c);
  void ReadUploadBody(httpServerClientClass* c);
  bool StartUploadFile(httpServerClientClass* c, httpUpload& u, const std::string& formName);
  // The folder's listing page with the upload's message, under status (anything but 200
  // closes the connection after it).
  void AnswerUpload(httpServerClientClass* c, const std::string& message, int status);
  // Posts fn(window, connection) for every listed connection, last first.
  template <class Fn>
  void ForEachConnection(Fn fn);

  httpServer& controller_;
  accounts::httpServerPermissions& permissions_;
  const httpServerSettings settings_;
  const std::string serverName_;
  const plat::WindowId containerWindow_;
  const uint32_t serverId_;
  shell::serverCache* cache_;
  shell::HammerPacer hammer_{shell::kHammerPause};

  std::unique_ptr<THTTPServer> server_;
  std::unique_ptr<httpThreadManager> pool_;
  std::unique_ptr<TICSCGI> cgi_;
  std::unique_ptr<isapi::TDXISAPI> isapi_;
  std::unique_ptr<accounts::ISAPIHostLink> isapiLink_;
  std::atomic<int> listenPort_{0};
  std::atomic<bool> listening_{false};
  shell::ServerTotals totals_;
  // The listener's own end when it is bound to one address (connections learn it free).
  sockaddr_in listenEnd_{};
  // One per carrier, each touched on its own carrier's loop only (made there, freed there).
  std::vector<std::unique_ptr<CarrierState>> carrierStates_;
  // The start's outcome for WaitStarted.
  shell::ListenerOutcome listenerOutcome_;

  // Parked connections by descriptor, each with what it kept and its watch on the park
  // window (a window of this thread's loop). parkOpen_ turns false at the stop: nothing
  // parks, and no connection moves to another worker, after it (a move is made under
  // parkLock_).
  struct ParkedConnection {
    httpKeptState kept;
    plat::SocketWatch watch;
  };
  mutable std::mutex parkLock_;
  std::map<int, ParkedConnection> parked_;
  bool parkOpen_ = false;
  std::unique_ptr<plat::Window> parkWindow_;

  std::mutex rootsLock_;
  std::map<std::string, int> rootFds_;
};

}  // namespace bv::web
