// Administrator messages (all reserved to super administrators by the dispatcher).
#include <string>
#include <vector>

#include "engine/admin/AdminPermissions.h"
#include "engine/admin/messages/AdminInput.h"
#include "engine/admin/messages/AdminMessageHandlers.h"
#include "engine/shell/serverContainer.h"
#include "protocol/BVData.h"

namespace bv::admin {

using protocol::Field;
using protocol::MessageType;

namespace {

// A name that cannot be stored is answered false with no warning. A password that cannot be stored
// stops the handler inside RequireStorablePassword, which answers it there. Otherwise the result
// is whatever AddAdmin reports, for example false for a name already taken if AddAdmin refuses it.
void addAdminUser(RequestContext& ctx) {
  const std::string_view name = ctx.request.get(Field::adminUsername);
  const std::string_view password = ctx.request.get(Field::adminPassword);
  if (!IsStorableName(name)) {
    ctx.response.setBool(Field::result, false);
    return;
  }
  if (!RequireStorablePassword(ctx, Field::adminPassword)) return;
  ctx.response.setBool(Field::result, ctx.admins.AddAdmin(name, password));
}

// No input check is made here; the result is ResetPassword's own answer for the named
// administrator.
void resetAdminPassword(RequestContext& ctx) {
  ctx.response.setBool(Field::result, ctx.admins.ResetPassword(ctx.request.get(Field::adminUsername)));
}

void removeAdminUser(RequestContext& ctx) {
  const std::string_view name = ctx.request.get(Field::adminUsername);
  // The root administrator can never be removed. Because of the short-circuit, RemoveAdmin is not
  // even called when SameAdminName matches the root name.
  ctx.response.setBool(Field::result, !SameAdminName(name, kRootAdmin) && ctx.admins.RemoveAdmin(name));
}

void getAdminUsers(RequestContext& ctx) { ctx.response.setList(Field::adminUsersAll, ctx.admins.GetAdminNames()); }

void setAdminFolders(RequestContext& ctx) {
  const auto folders = ctx.request.getList(Field::adminFolders);
  // The whole list is refused if any entry is not single-line text, so nothing is stored partly.
  // Entries are stored as sent; they are made canonical only when paths are compared against them.
  if (!AllSingleLineTexts(folders)) {
    ctx.InvalidInput(Field::adminFolders);
    return;
  }
  ctx.admins.SetPaths(ctx.request.get(Field::adminUsername), folders);
  ctx.response.setBool(Field::result, true);
}

void getAdminFolders(RequestContext& ctx) {
  ctx.response.setList(Field::adminFolders, ctx.admins.GetPaths(ctx.request.get(Field::adminUsername)));
}

void setAdminSettings(RequestContext& ctx) {
  const auto& q = ctx.request;
  const std::string_view name = q.get(Field::adminUsername);
  const auto servers = q.getList(Field::adminAssociatedFTPServers);
  const auto domains = q.getList(Field::adminAssociatedWebDomains);
  if (!AllSingleLineTexts(servers) || !AllSingleLineTexts(domains)) {
    // Names the first list that fails. The FTP-server list is checked first, so when both lists
    // fail, only that field is reported.
    ctx.InvalidInput(AllSingleLineTexts(servers) ? Field::adminAssociatedWebDomains : Field::adminAssociatedFTPServers);
    return;
  }
  // The normal boolean rule: only "true" makes an administrator super; root always is.
  const bool super = SameAdminName(name, kRootAdmin) || q.getBool(Field::adminIsSuper);
  // The limit is read as a 32-bit decimal. A missing or unparsable value stores 1, so "abc" gives
  // 1. A parsable value is stored as it stands, so "-5" is stored as -5.
  const auto limit = protocol::parseDecimal(q.get(Field::adminFTPUsersCount), INT32_MIN, INT32_MAX);
  ctx.admins.SetSettings(name, servers, super, domains, limit ? static_cast<int32_t>(*limit) : 1);
  ctx.response.setBool(Field::result, true);
}

void getAdminSettings(RequestContext& ctx) {
  auto& r = ctx.response;
  // For an unknown name the answer says "not super" with a limit of 0 and carries no associated
  // lists. The lists of all servers and domains are added only when a container exists.
  AdminUser* admin = ctx.admins.Find(ctx.request.get(Field::adminUsername));
  if (admin) {
    r.setList(Field::adminAssociatedFTPServers, admin->GetFTPServerNames());
    r.setList(Field::adminAssociatedWebDomains, admin->GetHTTPDomains());
    r.setBool(Field::adminIsSuper, admin->IsSuper());
    r.setNumber(Field::adminFTPUsersCount, admin->GetFTPUserLimit());
  } else {
    r.setBool(Field::adminIsSuper, false);
    r.setNumber(Field::adminFTPUsersCount, 0);
  }
  if (ctx.container) {
    r.setList(Field::adminAllFTPServers, ctx.container->GetFTPServerNames());
    r.setList(Field::adminAllWebDomains, ctx.container->GetAllDomainNames());
  }
}

}  // namespace

// Each message type is bound to its handler here; none of these handlers checks for super rights
// itself.
void RegisterAdministratorMessageHandlers() {
  RegisterHandler(MessageType::ADD_ADMIN_USER, addAdminUser);
  RegisterHandler(MessageType::RESET_ADMIN_PASSWORD, resetAdminPassword);
  RegisterHandler(MessageType::REMOVE_ADMIN_USER, removeAdminUser);
  RegisterHandler(MessageType::GET_ADMIN_USERS, getAdminUsers);
  RegisterHandler(MessageType::SET_ADMIN_FOLDERS, setAdminFolders);
  RegisterHandler(MessageType::GET_ADMIN_FOLDERS, getAdminFolders);
  RegisterHandler(MessageType::SET_ADMIN_SETTINGS, setAdminSettings);
  RegisterHandler(MessageType::GET_ADMIN_SETTINGS, getAdminSettings);
}

}  // namespace bv::admin
