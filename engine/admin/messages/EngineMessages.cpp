// Login, engine-wide and dynamic-DNS messages.
#include <string>
#include <vector>

#include "engine/admin/AdminPermissions.h"
#include "engine/admin/AdminServer.h"
#include "engine/admin/messages/AdminInput.h"
#include "engine/admin/messages/AdminMessageHandlers.h"
#include "engine/admin/messages/AdminPathCheck.h"
#include "engine/shell/AddressHelpers.h"
#include "engine/shell/PathHelpers.h"
#include "engine/shell/SharedNames.h"
#include "engine/shell/dynDNSInfoList.h"
#include "engine/shell/serverContainer.h"
#include "protocol/BVData.h"
#include "protocol/CommaText.h"
#include "platform/ServiceLog.h"

namespace bv::admin {

using protocol::Field;
using protocol::MessageType;

namespace {

// A function-local static pointer. Returning a reference lets SetDynDNSList write the slot. Null
// means GetDynDNSList falls back to the container's own list.
shell::dynDNSInfoList*& dynDNSListSlot() {
  static shell::dynDNSInfoList* list = nullptr;
  return list;
}

// 2^20 bytes. Sizes are stored in bytes and exchanged in whole megabytes: 64 is stored as
// 67108864, and reading divides with truncation, so 1.5 MiB is reported as 1.
constexpr uint64_t kMegabyte = 1048576;

// Cache handlers cannot act without a container; they answer the not-allowed warning and set no
// result.
bool requireContainer(RequestContext& ctx) {
  if (ctx.container) return true;
  ctx.Warn(kNotAllowedText);
  return false;
}

// Without an admin server, only the initialize-failed warning is answered and no field is set.
void initialize(RequestContext& ctx) {
  if (!ctx.server) {
    ctx.Warn(kInitializeFailedText);
    return;
  }
  auto& r = ctx.response;
  r.setList(Field::ftpServerNameList, ctx.GetFTPServerNames());
  r.setBool(Field::adminIsSuper, ctx.IsSuper());
  r.setList(Field::httpServerNameList, ctx.GetHTTPServerNames());
  r.set(Field::adminServerIP, ctx.server->Addr());
  r.set(Field::adminServerPort, ctx.server->Port());
  r.set(Field::IPStatusString, ctx.server->IPStatusString);
  r.set(Field::engineVersion, shell::names::kFullVersion);
}

// There are three outcomes. An allowed non-empty path lists its canonical form with a trailing
// separator added. An empty path from a super administrator lists "/". Every other case lists the
// administrator's first folder, and a non-empty path that is not allowed falls back to that folder
// rather than failing.
void getFolderList(RequestContext& ctx) {
  const std::string_view path = ctx.request.get(Field::path);
  const bool withFiles = ctx.request.getBool(Field::selectFile);
  const bool super = ctx.IsSuper();
  std::vector<std::string> folders, files;
  std::string listed;
  if (!path.empty() && AdminPathAllowed(ctx.admins, ctx.userName, super, path, &listed)) {
    shell::AddTrailingBackslash(listed);
  } else if (path.empty() && super) {
    listed.assign(1, '/');  // (a literal assignment trips a false -Wrestrict in GCC 12)
  } else {
    const auto own = ctx.admins.GetPaths(ctx.userName);
    // With no folders, or an empty first entry, there is nothing to fall back to. The request is
    // then answered false with empty lists, and no folder is read.
    if (own.empty() || own.front().empty()) {
      ctx.response.setBool(Field::result, false);
      ctx.response.setList(Field::pathList, {});
      ctx.response.setList(Field::fileList, {});
      return;
    }
    listed = own.front();
    shell::AddTrailingBackslash(listed);
    // In the fallback case the listed folder itself is put into the folder list before its entries
    // are read.
    folders.push_back(listed);
  }
  bool ok = false;
  shell::ListFolderEntries(listed, folders, files, withFiles, ok);
  ctx.response.setBool(Field::result, ok);
  ctx.response.setList(Field::pathList, folders);
  ctx.response.setList(Field::fileList, files);
}

// There is no fallback here. The answer is true only when the path is allowed and its canonical
// form is an existing folder.
void getFolderListNoDefault(RequestContext& ctx) {
  const std::string_view path = ctx.request.get(Field::path);
  std::string canonical;
  const bool allowed = AdminPathAllowed(ctx.admins, ctx.userName, ctx.IsSuper(), path, &canonical);
  ctx.response.setBool(Field::result, allowed && shell::IsExistingFolder(canonical));
}

// The password is checked before anything changes. adminsChanged is set whatever ChangePassword
// returns.
void changeAdminPassword(RequestContext& ctx) {
  const std::string_view password = ctx.request.get(Field::adminPassword);
  if (!RequireStorablePassword(ctx, Field::adminPassword)) return;
  // The stored name takes the letter case of the request's user name.
  ctx.response.setBool(Field::result, ctx.admins.ChangePassword(ctx.userName, password));
  ctx.adminsChanged = true;
}

void setCacheOptions(RequestContext& ctx) {
  if (!requireContainer(ctx)) return;
  const auto& q = ctx.request;
  const auto sizeMb = ParseCacheSizeMb(q.get(Field::cacheSize));
  const auto mode = protocol::parseDecimal(q.get(Field::cacheMode), INT32_MIN, INT32_MAX);
  const int64_t modeValue = mode ? *mode : 0;
  // Both values are validated before any setting changes. A missing or unparsable mode counts as 0
  // and is accepted, while a parsed mode outside 0..3 is refused. When both values are bad, only
  // cacheSize is reported.
  if (!sizeMb || modeValue < 0 || modeValue > 3) {
    ctx.InvalidInput(!sizeMb ? Field::cacheSize : Field::cacheMode);
    return;
  }
  const bool folders = q.getBool(Field::directoryCacheEnabled);
  const bool filesOn = q.getBool(Field::fileCacheEnabled);
  // The two enable flags are stored first, and then the cache is cleared with those same flags.
  // Mode and size are set after that, the size in bytes: for example 64 MB becomes 67108864.
  ctx.container->SetDirectoryCacheEnabled(folders);
  ctx.container->SetFileCacheEnabled(filesOn);
  ctx.container->ClearCache(folders, filesOn);
  ctx.container->SetFileCacheMode(static_cast<int>(modeValue));
  ctx.container->SetCacheSize(static_cast<uint64_t>(*sizeMb) * kMegabyte);
  ctx.response.setBool(Field::result, true);
}

void getCacheOptions(RequestContext& ctx) {
  if (!requireContainer(ctx)) return;
  auto& r = ctx.response;
  r.setBool(Field::directoryCacheEnabled, ctx.container->GetDirectoryCacheEnabled());
  r.setBool(Field::fileCacheEnabled, ctx.container->GetFileCacheEnabled());
  r.setNumber(Field::cacheMode, ctx.container->GetFileCacheMode());
  r.setNumber(Field::cacheSize, static_cast<int64_t>(ctx.container->GetCacheSize() / kMegabyte));
}

void clearCache(RequestContext& ctx) {
  if (!requireContainer(ctx)) return;
  ctx.container->Cache().RemoveAll();
  ctx.response.setBool(Field::result, true);
}

void getCacheData(RequestContext& ctx) {
  if (!requireContainer(ctx)) return;
  std::vector<std::string> rows;
  std::string ratio, used;
  ctx.container->Cache().GetDisplayRows(rows, ratio, used);
  ctx.response.setList(Field::cacheData, rows);
  ctx.response.set(Field::totalCacheHitRate, ratio);
  ctx.response.set(Field::totalCacheSize, used);
}

// The dynamic-DNS host named in the request; null after the absent-object warning.
shell::dynDNSInfoList* requireHost(RequestContext& ctx) {
  // An absent list and an unknown host get the same not-allowed warning, so a caller cannot tell
  // the two apart.
  shell::dynDNSInfoList* list = GetDynDNSList();
  if (!list || !list->Find(ctx.request.get(Field::dynamicDNSDomainName))) {
    ctx.Warn(kNotAllowedText);
    return nullptr;
  }
  return list;
}

void getDynDNSDomains(RequestContext& ctx) {
  shell::dynDNSInfoList* list = GetDynDNSList();
  ctx.response.setList(Field::dynamicDNSDomainList, list ? list->GetDomainNames() : std::vector<std::string>{});
}

void getDynDNSParameters(RequestContext& ctx) {
  shell::dynDNSInfoList* list = requireHost(ctx);
  if (!list) return;
  const std::string_view host = ctx.request.get(Field::dynamicDNSDomainName);
  auto& r = ctx.response;
  r.set(Field::userName, list->GetUserName(host));
  r.set(Field::password, list->GetPassword(host));
  r.set(Field::dynamicDNSType, list->GetServiceType(host));
  r.setBool(Field::autoDetectWANIP, list->GetAutoDetectIP(host));
  // The manualDYNDNSEnabled field carries the manual address text, and setDynDNSParameters reads
  // it back from the same field.
  r.set(Field::manualDYNDNSEnabled, list->GetManualIP(host));
  // The host's read status is reset before its new lines are fetched; getDynDNSStatus and
  // setDynDNSParameters fetch the lines without resetting.
  list->ResetStatusRead(host);
  r.setList(Field::dynDNSStatus, list->GetNewStatusLines(host));
}

void setDynDNSParameters(RequestContext& ctx) {
  shell::dynDNSInfoList* list = requireHost(ctx);
  if (!list) return;
  const auto& q = ctx.request;
  const std::string_view host = q.get(Field::dynamicDNSDomainName);
  if (!list->SetParameters(host, std::string(q.get(Field::userName)), std::string(q.get(Field::manualDYNDNSEnabled)),
                           q.getBool(Field::autoDetectWANIP), q.get(Field::dynamicDNSType),
                           std::string(q.get(Field::password)))) {
    // SetParameters reports only success or failure, so all four fields it took are named as
    // invalid.
    ctx.InvalidInput({Field::userName, Field::manualDYNDNSEnabled, Field::dynamicDNSType, Field::password});
    return;
  }
  ctx.response.setList(Field::dynDNSStatus, list->GetNewStatusLines(host));
}

void addDynDNSDomain(RequestContext& ctx) {
  shell::dynDNSInfoList* list = GetDynDNSList();
  const std::string name(ctx.request.get(Field::dynamicDNSDomainName));
  // The answer is false when there is no list, when the name cannot be stored, or when AddDomain
  // refuses it.
  ctx.response.setBool(Field::result, list && IsStorableName(name) && list->AddDomain(name));
}

void deleteDynDNSDomain(RequestContext& ctx) {
  shell::dynDNSInfoList* list = GetDynDNSList();
  if (list) list->RemoveDomain(ctx.request.get(Field::dynamicDNSDomainName));
  // The answer is always true, even with no list or an unknown name.
  ctx.response.setBool(Field::result, true);
}

void getDynDNSStatus(RequestContext& ctx) {
  shell::dynDNSInfoList* list = requireHost(ctx);
  if (!list) return;
  ctx.response.setList(Field::dynDNSStatus, list->GetNewStatusLines(ctx.request.get(Field::dynamicDNSDomainName)));
}

}  // namespace

// Installs a list that takes precedence over the container's; passing null restores the fallback.
void SetDynDNSList(shell::dynDNSInfoList* list) { dynDNSListSlot() = list; }
// Returns the installed list first, then the list of the singleton container, and null when
// neither exists.
shell::dynDNSInfoList* GetDynDNSList() {
  if (dynDNSListSlot()) return dynDNSListSlot();
  shell::serverContainer* container = shell::serverContainer::Instance();
  return container ? &container->DynDNSList() : nullptr;
}

void HandleChangeAdminSettings(RequestContext& ctx) {
  const std::string_view ip = ctx.request.get(Field::ip);
  const std::string_view port = ctx.request.get(Field::listeningPort);
  // The endpoint moves only with both an address and a port: a request missing one would
  // be answered true and leave it where it is.
  if (!ParsePort(port) || ip.empty() || !IsAddressPatternText(ip) || ip.find('x') != std::string_view::npos) {
    ctx.InvalidInput(!ParsePort(port) ? Field::listeningPort : Field::ip);
    return;
  }
  // The endpoint moves once this is answered, and stays where it is when the new address
  // cannot be opened: an address that is not this machine's, or a port another program
  // holds, is answered false now and changes nothing. Its own port is free again once it
  // stops listening, so only the address is tried for it.
  if (ctx.server) {
    // The dereference is valid because ParsePort succeeded above. Example: while bound to 9000, a
    // request for 9000 tries only the address (port 0), and a request for 9001 tries both.
    const uint16_t newPort = *ParsePort(port);
    std::string why;
    if (!shell::CanListenOn(ip, ctx.server->BoundPort() == newPort ? 0 : newPort, &why)) {
      // The refusal is logged with the requesting administrator and the peer address, along with
      // the reason CanListenOn gave.
      plat::ServiceLog("CHANGE_ADMIN_SETTINGS of " + ctx.userName + " from " + ctx.peerAddress +
                           ": the endpoint stays where it is: " + why,
                       plat::LogLevel::Warning);
      ctx.response.setBool(Field::result, false);
      return;
    }
  }
  // SetPending only records the new endpoint. Without a server, the request is still answered true
  // and nothing is recorded.
  if (ctx.server) ctx.server->SetPending(std::string(ip), std::string(port));
  ctx.response.setBool(Field::result, true);
}

void RegisterEngineMessageHandlers() {
  RegisterHandler(MessageType::INITIALIZE, initialize);
  RegisterHandler(MessageType::GET_FOLDER_LIST, getFolderList);
  RegisterHandler(MessageType::GET_FOLDER_LIST_NO_DEFAULT, getFolderListNoDefault);
  RegisterHandler(MessageType::CHANGE_ADMIN_PASSWORD, changeAdminPassword);
  RegisterHandler(MessageType::CHANGE_ADMIN_SETTINGS, HandleChangeAdminSettings);
  RegisterHandler(MessageType::SET_CACHE_OPTIONS, setCacheOptions);
  RegisterHandler(MessageType::GET_CACHE_OPTIONS, getCacheOptions);
  RegisterHandler(MessageType::CLEAR_CACHE, clearCache);
  RegisterHandler(MessageType::GET_CACHE_DATA, getCacheData);
  RegisterHandler(MessageType::GET_DYNAMIC_DNS_DOMAINS, getDynDNSDomains);
  RegisterHandler(MessageType::GET_DYNAMIC_DNS_PARAMETERS, getDynDNSParameters);
  RegisterHandler(MessageType::SET_DYNAMIC_DNS_PARAMETERS, setDynDNSParameters);
  RegisterHandler(MessageType::ADD_DYN_DNS_DOMAIN, addDynDNSDomain);
  RegisterHandler(MessageType::DELETE_DYN_DNS_DOMAIN, deleteDynDNSDomain);
  RegisterHandler(MessageType::GET_DYNAMIC_DNS_STATUS, getDynDNSStatus);
}

// All handler groups are registered here, the engine's own first.
void RegisterAdminMessageHandlers() {
  RegisterEngineMessageHandlers();
  RegisterAdministratorMessageHandlers();
  RegisterFtpServerMessageHandlers();
  RegisterFtpAccountMessageHandlers();
  RegisterWebServerMessageHandlers();
  RegisterWebContentMessageHandlers();
  RegisterWebAccountMessageHandlers();
}

}  // namespace bv::admin
