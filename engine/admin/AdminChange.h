// AdminChange: what an administration request changes holds only once it is stored.
//
//   AdminChange change(ctx, type);          // before the handler runs
//   if (!change.CanBegin()) ...             // refused: nothing changed, nothing stored
//   ... handler; change.HandlerDone(); the administrators' save, the save step ...
//   if (!change.Stored()) answer(change.TakeBack());  // the warning to answer
//
// A request that changes stored settings is refused before its handler runs when the
// configuration folder takes no file now (read-only folder or file system, full disk,
// another user's folder): the engine then runs on exactly as it was. A write that fails
// all the same (the disk filled meanwhile, a folder standing where a file goes) makes
// the change go back: every file the request wrote is put back as it was and every file
// it made is removed (the journal, StoreWatch.h), then the administrators, the
// dynamic-DNS hosts, the engine's settings and server lists and the settings and
// accounts of the server the request names are loaded again from them. What that
// loading writes (a server that goes saves its files) is put back too. Both answer
// WARNING_TYPE kNotStoredText, and the engine's log names the request and the file that
// could not be written. When a file cannot be put back either (the folder turned
// read-only meanwhile), the engine runs as its files now hold, and the answer is
// kPartlyStoredText; when the server's files cannot be read back (an unreadable file),
// its accounts stay as they run, changed, and the answer is kNotReadBackText.
//
// Starting, stopping and restarting a server act on the running engine whatever the
// folder takes: they store beside it only whether the server runs at the next start.
// When that cannot be written the answer is a warning that says what runs and what the
// next start of the engine would do, as the files hold it (RunStateText); the engine
// keeps what it was asked, and stores it with the server's next save.
//
// What the request writes goes through its journal (RequestContext::journal): the
// handler and the save step pass it to every write, and TakeBack puts back only what it
// wrote (a user's own password change meanwhile stays, StoreWatch.h).
//
// Requests that store nothing are answered whatever the folder takes: the reading types
// and status polls, kicking clients, clearing a screen log or the cache.
//
// Thread: the service thread, inside the dispatcher.
#pragma once

#include <optional>
#include <string>

#include "engine/shell/StoreJournal.h"
#include "engine/shell/StoreWatch.h"
#include "protocol/BVData.h"

namespace bv::admin {

struct RequestContext;

inline constexpr std::string_view kNotStoredText = "The change cannot be saved: the configuration cannot be written!";
inline constexpr std::string_view kPartlyStoredText =
    "The change was saved only in part: the configuration cannot be written! What is shown now is what is stored.";
inline constexpr std::string_view kNotReadBackText =
    "The change holds, but it cannot be saved now: the configuration cannot be written, and what is stored cannot be "
    "read back! It is saved with the server's next save (a later change, or the engine's stop).";

class AdminChange {
 public:
  enum class Stores {
    Nothing,   // only reads, or acts on what runs
    RunState,  // acts on a running server, and stores whether it runs at the next start
    Settings,  // changes stored settings
  };

  AdminChange(RequestContext& ctx, protocol::MessageType type);

  // False (and the reason logged) when the request would change stored settings and the
  // configuration folder cannot take them now.
  bool CanBegin();
  // Every configuration write since the request began reached the disk. Requests that
  // store nothing of their own always hold: a write their save step could not make (a
  // setting the running engine changed itself) is logged by its writer, and the status
  // polls of the desktop program go on being answered.
  bool Stored() const { return stores_ == Stores::Nothing || !watch_->Failed(); }
  // Called once the handler has run, before the save step. A run state is stored when
  // the save step writes it: what the handler saved on its way (a restart saves the
  // stopped state before it starts again) does not count.
  void HandlerDone();
  // What did not reach the disk: settings go back as stored, a run state stays as
  // asked. Logs the write that failed and returns the warning to answer.
  std::string TakeBack();

  static Stores WhatItStores(protocol::MessageType type);
  // "The FTP server "Main" is stopped, but this cannot be saved: ... the server starts
  // with it." (startsNext: whether the next start of the engine runs it)
  static std::string RunStateText(bool web, std::string_view server, bool running, bool startsNext);

 private:
  // False when a server's files cannot be read back (it keeps what runs).
  bool Reload();
  void Log(const std::string& what) const;

  RequestContext& ctx_;
  protocol::MessageType type_;
  Stores stores_;
  std::string adminsBefore_;
  std::optional<shell::StoreWatch> watch_;
  std::optional<shell::StoreJournal> journal_;
};

}  // namespace bv::admin
