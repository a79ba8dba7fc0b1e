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
    : ctx_(ctx), type_(type), changes_(ChangesStoredSettings(type)), adminsBefore_(ctx.admins.Snapshot()) {}

bool AdminChange::ChangesStoredSettings(MessageType type) {
  using M = MessageType;
  switch (type) {
    // The one change whose answer carries no result: its hosts are saved as the others'.
    case M::SET_DYNAMIC_DNS_PARAMETERS:
      return true;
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
      return false;
    default:
      return protocol::BVData(type, false).has(Field::result);
  }
}

bool AdminChange::CanBegin() {
  if (!changes_) return true;
  std::string why;
  if (shell::ConfigFolderTakesChanges(&why)) return true;
  Log(why);
  return false;
}

void AdminChange::TakeBack() {
  Log(watch_.FirstFailure());
  if (ctx_.admins.Snapshot() != adminsBefore_) ctx_.admins.Load();
  if (type_ == MessageType::CHANGE_ADMIN_SETTINGS && ctx_.server) ctx_.server->SetPending("", "");
  shell::serverContainer* container = ctx_.container;
  if (!container) return;
  if (type_ == MessageType::ADD_DYN_DNS_DOMAIN || type_ == MessageType::DELETE_DYN_DNS_DOMAIN ||
      type_ == MessageType::SET_DYNAMIC_DNS_PARAMETERS)
    container->DynDNSList().Load();
  container->ReloadStoredSettings();
  const std::string_view typeName = protocol::messageFields(type_).name;
  const std::string_view server = ctx_.request.get(Field::serverName);
  if (typeName.find("HTTP") != std::string_view::npos)
    if (shell::ServerController* s = container->FindHTTPServer(server)) s->ReloadStored();
  if (typeName.find("FTP") != std::string_view::npos)
    if (shell::ServerController* s = container->FindFTPServer(server)) s->ReloadStored();
}

void AdminChange::Log(const std::string& why) const {
  plat::ServiceLog(std::string(protocol::messageFields(type_).name) + " of " + ctx_.userName + " from " +
                       ctx_.peerAddress + " refused, nothing changed: " + why,
                   plat::LogLevel::Warning);
}

}  // namespace bv::admin
