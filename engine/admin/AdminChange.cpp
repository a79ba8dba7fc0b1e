/*
 * Decides, per administration request, whether its configuration writes must hold, and undoes them
 * when they did not. The constructor classifies the type, snapshots the administrators, opens a
 * StoreWatch, and opens a journal only for requests that store, pointing ctx.journal at it or at
 * kNoTakeBack. CanBegin refuses settings changes up front, HandlerDone restarts the watch for
 * run-state requests, and TakeBack uses the journal to put files back and Reload to bring the
 * engine in line with them.
 */
#include "engine/admin/AdminChange.h"

#include "engine/admin/AdminDispatcher.h"
#include "engine/admin/AdminPermissions.h"
#include "engine/admin/AdminServer.h"
#include "engine/shell/ServerIni.h"
#include "engine/shell/dynDNSInfoList.h"
#include "engine/shell/serverContainer.h"
#include "platform/ServiceLog.h"

namespace bv::admin {

using protocol::Field;
using protocol::MessageType;

AdminChange::AdminChange(RequestContext& ctx, MessageType type)
    : ctx_(ctx), type_(type), stores_(WhatItStores(type)), adminsBefore_(ctx.admins.Snapshot()) {
  watch_.emplace();
  if (stores_ != Stores::Nothing) journal_.emplace();
  // Requests that store nothing write without a journal, so nothing they write is ever put back.
  ctx_.journal = journal_ ? &*journal_ : shell::kNoTakeBack;
}

void AdminChange::HandlerDone() {
  // A fresh watch forgets failures of writes the handler made, so only the save step decides
  // whether a run state was stored.
  if (stores_ == Stores::RunState) watch_.emplace();
}

AdminChange::Stores AdminChange::WhatItStores(MessageType type) {
  using M = MessageType;
  switch (type) {
    // The one change whose answer carries no result: its hosts are saved as the others'.
    case M::SET_DYNAMIC_DNS_PARAMETERS:
      return Stores::Settings;
    case M::RESTART_FTP_SERVER:
    case M::STOP_FTP_SERVER:
    case M::RESTART_HTTP_SERVER:
    case M::STOP_HTTP_SERVER:
      return Stores::RunState;
    // Answered with a result, but they only read, or act on what runs.
    case M::CHECK_CONNECTION:
    case M::GET_FOLDER_LIST:
    case M::GET_FOLDER_LIST_NO_DEFAULT:
    case M::GET_FTP_ACTIONS:
    case M::GET_HTTP_ACTIONS:
    case M::GET_HTTP_FOLDER_OPTIONS:
    case M::GET_HTTP_PERMISSION_DATA:
    case M::FTP_SERVER_ACTIVE:
    case M::HTTP_SERVER_ACTIVE:
    case M::FTP_COUNTRY_FILTER_ENABLED:
    case M::FTP_DOMAIN_FILTER_ENABLED:
    case M::HTTP_COUNTRY_FILTER_ENABLED:
    case M::HTTP_DOMAIN_FILTER_ENABLED:
    case M::DISCONNECT_ALL_FTP:
    case M::DISCONNECT_ALL_HTTP:
    case M::DISCONNECT_FTP_USER:
    case M::DISCONNECT_HTTP_USER:
    case M::CLEAR_FTP_SCREEN_LOGS:
    case M::CLEAR_HTTP_SCREEN_LOGS:
    case M::CLEAR_CACHE:
      return Stores::Nothing;
    default:
      // Any other type stores settings exactly when its answer carries a result field.
      return protocol::BVData(type, false).has(Field::result) ? Stores::Settings : Stores::Nothing;
  }
}

std::string AdminChange::RunStateText(bool web, std::string_view server, bool running, bool startsNext) {
  return std::string(web ? "The web server \"" : "The FTP server \"") + std::string(server) + "\" " +
         (running ? "runs" : "is stopped") +
         ", but this cannot be saved: the configuration cannot be written! Should the engine start again before "
         "it is saved, the server " +
         (startsNext ? "starts with it." : "does not start with it.");
}

bool AdminChange::CanBegin() {
  // Only settings changes are checked; run-state and reading requests go ahead whatever the folder
  // takes.
  if (stores_ != Stores::Settings) return true;
  std::string why;
  if (shell::ConfigFolderTakesChanges(&why)) return true;
  Log("refused, nothing changed: " + why);
  return false;
}

std::string AdminChange::TakeBack() {
  const std::string failure = watch_->FirstFailure();
  std::string lost;
  if (stores_ == Stores::RunState) {
    // What runs stays as asked; the files hold what they held before.
    journal_->Restore(&lost);
    Log("done, but not saved: " + failure + (lost.empty() ? "" : "; " + lost));
    const bool web = type_ == MessageType::RESTART_HTTP_SERVER || type_ == MessageType::STOP_HTTP_SERVER;
    const std::string_view name = ctx_.request.get(Field::serverName);
    // With no container or no such server, the request's own name is used, and running and next
    // start both read as false.
    const shell::ServerController* s =
        !ctx_.container ? nullptr : web ? ctx_.container->FindHTTPServer(name) : ctx_.container->FindFTPServer(name);
    // What the next start does is read from what the files hold now (put back).
    return RunStateText(web, s ? s->Name() : std::string(name), s && s->IsRunning(),
                        s && ctx_.container->StartsAtNextRun(*s));
  }
  // Put back, then loaded back. Loading back may write (a server that goes saves its
  // files), and a file that could not be put back may be put back the next time: until
  // nothing more comes back, the engine is loaded again from what the files hold.
  bool whole = true, readBack = true;
  // At most three rounds: the first always restores and reloads, a later one stops once restoring
  // changed nothing. If the first reload makes a server save a file, the second round puts it back
  // and reloads again, and the third may do so one last time.
  for (int round = 0; round < 3; ++round) {
    std::string why;
    bool changed = false;
    whole = journal_->Restore(&why, &changed);
    // lost keeps the reason of the latest incomplete restore, while whole reflects only the last
    // round.
    if (!whole) lost = why;
    if (round > 0 && !changed) break;
    readBack = Reload();
  }
  // An unreadable server outranks a partial restore, which outranks a complete one.
  if (!readBack) {
    Log("holds, but not saved: " + failure + "; what is stored cannot be read back");
    return std::string(kNotReadBackText);
  }
  if (whole) {
    Log("refused, nothing changed: " + failure);
    return std::string(kNotStoredText);
  }
  Log("saved only in part: " + failure + "; " + lost);
  return std::string(kPartlyStoredText);
}

bool AdminChange::Reload() {
  // Administrators are reloaded from the restored file only when their in-memory state differs
  // from the snapshot taken at construction.
  if (ctx_.admins.Snapshot() != adminsBefore_) ctx_.admins.Load();
  if (type_ == MessageType::CHANGE_ADMIN_SETTINGS && ctx_.server) ctx_.server->SetPending("", "");
  shell::serverContainer* container = ctx_.container;
  if (!container) return true;
  if (type_ == MessageType::ADD_DYN_DNS_DOMAIN || type_ == MessageType::DELETE_DYN_DNS_DOMAIN ||
      type_ == MessageType::SET_DYNAMIC_DNS_PARAMETERS)
    container->DynDNSList().Load();
  container->ReloadStoredSettings(ctx_.journal);
  const std::string_view typeName = protocol::messageFields(type_).name;
  const std::string_view server = ctx_.request.get(Field::serverName);
  bool readBack = true;
  // The server is picked by whether the type name contains HTTP or FTP; ReloadStored sits before
  // the && so every reload runs, and any failure makes the result false.
  if (typeName.find("HTTP") != std::string_view::npos)
    if (shell::ServerController* s = container->FindHTTPServer(server))
      readBack = s->ReloadStored(ctx_.journal) && readBack;
  if (typeName.find("FTP") != std::string_view::npos)
    if (shell::ServerController* s = container->FindFTPServer(server))
      readBack = s->ReloadStored(ctx_.journal) && readBack;
  return readBack;
}

void AdminChange::Log(const std::string& what) const {
  // Lines read like "<type> of <user> from <address> refused, nothing changed: ..." at warning
  // level.
  plat::ServiceLog(std::string(protocol::messageFields(type_).name) + " of " + ctx_.userName + " from " +
                       ctx_.peerAddress + " " + what,
                   plat::LogLevel::Warning);
}

}  // namespace bv::admin
