// AdminChange: what an administration request changes holds only once it is stored.
//
//   AdminChange change(ctx, type);          // before the handler runs
//   if (!change.CanBegin()) ...             // refused: nothing changed, nothing stored
//   ... handler, the administrators' save, the save step ...
//   if (!change.Stored()) change.TakeBack();  // refused: the engine runs as stored
//
// A request that changes stored settings is refused before its handler runs when the
// configuration folder takes no file now (read-only folder or file system, full disk,
// another user's folder): the engine then runs on exactly as it was. A write that fails
// all the same (the disk filled meanwhile) makes the change go back: the files still
// hold what was stored before the request (each is replaced whole or not at all), so the
// administrators, the dynamic-DNS hosts, the engine's settings and server lists and the
// settings and accounts of the server the request names are loaded again from them.
//
// Requests that store nothing are answered whatever the folder takes: the reading types
// and status polls, kicking clients, clearing a screen log or the cache.
//
// Both refusals answer WARNING_TYPE kNotStoredText, as other refused changes do, and the
// engine's log names the request and the file that could not be written.
//
// Thread: the service thread, inside the dispatcher.
#pragma once

#include <string>

#include "engine/shell/StoreWatch.h"
#include "protocol/BVData.h"

namespace bv::admin {

struct RequestContext;

inline constexpr std::string_view kNotStoredText = "The change cannot be saved: the configuration cannot be written!";

class AdminChange {
 public:
  AdminChange(RequestContext& ctx, protocol::MessageType type);

  // False (and the reason logged) when the request would change stored settings and the
  // configuration folder cannot take them now.
  bool CanBegin();
  // Every configuration write since the request began reached the disk. Requests that
  // store nothing of their own always hold: a write their save step could not make (a
  // setting the running engine changed itself) is logged by its writer, and the status
  // polls of the desktop program go on being answered.
  bool Stored() const { return !changes_ || !watch_.Failed(); }
  // Loads back what the files hold; logs the write that failed.
  void TakeBack();

  // Whether a type changes what is stored (the rest only read or act on the running
  // engine).
  static bool ChangesStoredSettings(protocol::MessageType type);

 private:
  void Log(const std::string& why) const;

  RequestContext& ctx_;
  protocol::MessageType type_;
  bool changes_;
  std::string adminsBefore_;
  shell::StoreWatch watch_;
};

}  // namespace bv::admin
