// Web account messages: a domain's users and groups, its configured folders with the
// accounts each admits and their rights, and each account's limits. Every message acts
// on exactly the named domain and needs its rights (WebMessageSupport.h); every folder
// a delegated administrator names must lie inside its folders (AdminPathCheck.h).
#include <string>
#include <vector>

#include "engine/accounts/AccountInput.h"
#include "engine/accounts/httpServerPermissions.h"
#include "engine/admin/messages/AccountLimitMessages.h"
#include "engine/admin/messages/AdminInput.h"
#include "engine/admin/messages/AdminMessageHandlers.h"
#include "engine/admin/messages/AdminPathCheck.h"
#include "engine/admin/messages/ServerKindMessages.h"
#include "engine/admin/messages/WebMessageSupport.h"
#include "protocol/BVData.h"

namespace bv::admin {

using accounts::httpDomainPermissions;
using protocol::Field;
using protocol::MessageType;

namespace {

// ---- users, groups, passwords ----------------------------------------------------------------------

void addUser(RequestContext& ctx, web::httpServer&, httpDomainPermissions& d) {
  // The password is checked before anything else, so a refused password returns here with no user
  // added and no result set by this handler.
  const auto& q = ctx.request;
  if (!RequireStorablePassword(ctx, Field::password)) return;
  // False for a name taken by a user or a group, or one that cannot be stored.
  SetResult(ctx, d.AddUser(q.get(Field::userName), q.get(Field::password), q.get(Field::groupName)));
}

// Result true once the account is gone ("Guest" and "All Others" stay: false).
void deleteUser(RequestContext& ctx, web::httpServer&, httpDomainPermissions& d) {
  // The result comes from FindUser after the removal, not from RemoveUser, so a name that was
  // never an account also answers true, and one that survives answers false.
  const std::string_view user = ctx.request.get(Field::userName);
  d.RemoveUser(ctx.journal, user, true);
  SetResult(ctx, !d.FindUser(user));
}

// The result is read back the same way as in deleteUser: true whenever no group of that name
// exists afterwards, including a name that never was a group.
void deleteGroup(RequestContext& ctx, web::httpServer&, httpDomainPermissions& d) {
  const std::string_view group = ctx.request.get(Field::groupName);
  d.DeleteGroup(ctx.journal, group);
  SetResult(ctx, !d.FindGroup(group));
}

// The password is checked first, as in addUser; after that the result is SetPassword's own answer
// for the named user.
void setPassword(RequestContext& ctx, web::httpServer&, httpDomainPermissions& d) {
  if (!RequireStorablePassword(ctx, Field::password)) return;
  SetResult(ctx, d.SetPassword(ctx.request.get(Field::userName), ctx.request.get(Field::password)));
}

void addGroup(RequestContext& ctx, web::httpServer&, httpDomainPermissions& d) {
  // The result is AddGroup's own answer; the group is created with an empty string as its second
  // argument.
  SetResult(ctx, d.AddGroup(ctx.request.get(Field::groupName), ""));
}

// Unchanged when the name is a group or the group does not exist.
void setGroupOfUser(RequestContext& ctx, web::httpServer&, httpDomainPermissions& d) {
  // SetGroupName's outcome is not read, so the answer is true in every case, including the
  // unchanged ones.
  d.SetGroupName(ctx.request.get(Field::userName), ctx.request.get(Field::groupName));
  SetResult(ctx, true);
}

// Answers the domain's user and group pairs and, in a separate list, its group names.
void getUserGroupList(RequestContext& ctx, web::httpServer&, httpDomainPermissions& d) {
  ctx.response.setList(Field::userNameList, d.GetUserGroupPairs());
  ctx.response.setList(Field::groupNameList, d.GetGroupNames());
}

// ---- folders ---------------------------------------------------------------------------------------------

// Runs fn(ctx, server, domain, path) for a folder the request may name.
template <class Fn>
Handler withFolder(Fn fn) {
  // Wrapped in WithWebDomain so the server and the domain's rights are settled first; only then is
  // the path checked, and fn never runs when RequireStorableFolder refuses it.
  return WithWebDomain([fn](RequestContext& ctx, web::httpServer& s, httpDomainPermissions& d) {
    const std::string_view path = ctx.request.get(Field::path);
    if (RequireStorableFolder(ctx, path)) fn(ctx, s, d, path);
  });
}

void setHomeDir(RequestContext& ctx, web::httpServer& s, httpDomainPermissions& d, std::string_view path) {
  // The result comes from IsHomeFolder, so it says whether path is the home folder afterwards: a
  // request to uncheck it answers false once the folder is no longer home.
  d.SetHomeFolderChecked(path, ctx.request.getBool(Field::homeFolderChecked));
  DropListings(ctx, s, d, "<All Users>");  // the home's page lists the other folders
  SetResult(ctx, d.IsHomeFolder(path));
}

void addFolder(RequestContext& ctx, web::httpServer& s, httpDomainPermissions& d, std::string_view path) {
  // None for a folder configured already (in this or another domain of the server).
  if (!d.AddPath(path)) {
    SetResult(ctx, false);
    return;
  }
  // The new folder appears on the home folder's listing page, so the home folder's cached listings
  // are dropped, not the new folder's.
  DropFolderListings(ctx, s, d, d.GetHomeFolder());
  SetResult(ctx, true);
}

void deleteFolder(RequestContext& ctx, web::httpServer& s, httpDomainPermissions& d, std::string_view path) {
  // DeletePath's outcome is not read: the answer is true even for a path that was not configured,
  // and that path's cached listings are dropped either way.
  d.DeletePath(path);
  DropFolderListings(ctx, s, d, path);
  SetResult(ctx, true);
}

// No folder is named here, so this handler goes through WithWebDomain directly rather than
// withFolder.
void getAllPaths(RequestContext& ctx, web::httpServer&, httpDomainPermissions& d) {
  ctx.response.setList(Field::pathList, d.GetPathList());
}

void getFolderOptions(RequestContext& ctx, web::httpServer& s, httpDomainPermissions& d, std::string_view path) {
  const auto users = d.GetPathUserNames(path);
  const auto groups = d.GetPathGroupNames(path);
  if (!users || !groups) {  // not a configured folder
    ctx.Warn(kNotAllowedText);
    return;
  }
  auto& r = ctx.response;
  // result carries whether the server's permissions are loaded, not an outcome for this folder.
  r.setBool(Field::result, s.Permissions().GetLoaded());
  r.setBool(Field::homeFolderChecked, d.IsHomeFolder(path));
  r.setBool(Field::requireAuthorization, d.GetRequireAuthorization(path));
  r.setList(Field::userNameList, *users);
  r.setList(Field::groupNameList, *groups);
}

void setAuthorization(RequestContext& ctx, web::httpServer&, httpDomainPermissions& d, std::string_view path) {
  // The result is SetRequireAuthorization's own answer for this folder.
  SetResult(ctx, d.SetRequireAuthorization(path, ctx.request.getBool(Field::requireAuthorization)));
}

// A new entry has download, inherit and list.
void assignToFolder(RequestContext& ctx, web::httpServer&, httpDomainPermissions& d, std::string_view path) {
  const bool group = ctx.request.getBool(Field::isGroup);
  const std::string_view name = ctx.request.get(Field::userOrGroupName);
  const bool ok = group ? d.AssignGroupToPath(path, name) : d.AssignUserToPath(path, name);
  // Rights are added only after the assignment succeeds, so a refused name leaves no rights entry;
  // isGroup picks both the assignment call and the kind of entry.
  if (ok) d.AddPerUserPermissions(path, name, group);
  SetResult(ctx, ok);
}

void removeFromFolder(RequestContext& ctx, web::httpServer&, httpDomainPermissions& d, std::string_view path) {
  const std::string_view name = ctx.request.get(Field::userOrGroupName);
  if (ctx.request.getBool(Field::isGroup))
    d.RemoveGroupFromPath(path, name);
  else
    d.RemoveUserFromPath(path, name);
  // Neither removal's outcome is read, so the answer is true even when the name was not assigned.
  SetResult(ctx, true);
}

// ---- rights on a folder ---------------------------------------------------------------------------------

// Rights by their index in a rights entry.
enum Right : int { Upload = 0, Delete = 1, Download = 2, Create = 3, Remove = 4, Inherit = 5, List = 6 };

void getPermissionData(RequestContext& ctx, web::httpServer&, httpDomainPermissions& d, std::string_view path) {
  // The folder itself governs (in its stored form, ending with '/'), not its parent.
  const auto folder = accounts::NormalizeStoredFolder(path);
  // A path that cannot be normalised gives no rights, the same as an account that has no entry on
  // the folder.
  const auto rights = folder ? d.GetPermissions(*folder, ctx.request.get(Field::userName)) : std::nullopt;
  auto& r = ctx.response;
  // When there is no entry, result is false and no rights fields follow; otherwise each right is
  // answered as a flag, with any nonzero value meaning set.
  r.setBool(Field::result, rights.has_value());
  if (!rights) return;
  r.setBool(Field::uploadChecked, rights->Upload != 0);
  r.setBool(Field::deleteChecked, rights->Delete != 0);
  r.setBool(Field::downloadChecked, rights->Download != 0);
  r.setBool(Field::createChecked, rights->CreateFolder != 0);
  r.setBool(Field::removeChecked, rights->RemoveFolder != 0);
  r.setBool(Field::inheritChecked, rights->Inherit != 0);
  r.setBool(Field::listChecked, rights->List != 0);
}

void setPermissionData(RequestContext& ctx, web::httpServer& s, httpDomainPermissions& d, std::string_view path) {
  const auto& q = ctx.request;
  const std::string_view account = q.get(Field::userName);
  // The table pairs each request field with its right's index; SetPermission is called in this
  // order, starting with list.
  static constexpr std::pair<Field, int> kOrder[] = {
      {Field::listChecked, List},     {Field::uploadChecked, Upload}, {Field::deleteChecked, Delete},
      {Field::createChecked, Create}, {Field::inheritChecked, Inherit}, {Field::removeChecked, Remove},
      {Field::downloadChecked, Download},
  };
  // False, nothing changed, when the account has no entry on that folder.
  bool ok = true;
  // SetPermission is called before the && so every right is still tried after one fails: if list
  // fails, ok becomes false but the other six are still set.
  for (const auto& [field, index] : kOrder) ok = d.SetPermission(path, account, index, q.getBool(field)) && ok;
  // The account's cached listing pages are dropped after its rights change.
  DropListings(ctx, s, d, account);
  SetResult(ctx, ok);
}

// ---- limits ------------------------------------------------------------------------------------------------

void setPermissionValues(RequestContext& ctx, web::httpServer& s, httpDomainPermissions& d) {
  const std::string_view a = ctx.request.get(Field::userOrGroupName);
  // ReadAccountLimits returns nothing for a refused request; the handler then stores nothing and
  // sets no result here.
  const auto limits = ReadAccountLimits(ctx);
  if (!limits) return;
  StoreAccountLimits(d, a, *limits);  // a name that is no account: Guest's connection limits
  // The account's cached listings are dropped only after the limits are stored.
  DropListings(ctx, s, d, a);
  SetResult(ctx, true);
}

void getSpeedOptions(RequestContext& ctx, web::httpServer&, httpDomainPermissions& d) {
  const std::string_view a = ctx.request.get(Field::userOrGroupName);
  // Both rates are sent as decimal text made by std::to_string, not as numbers.
  ctx.response.set(Field::downloadLimit, std::to_string(d.GetMaxDownloadRate(a)));
  ctx.response.set(Field::uploadLimit, std::to_string(d.GetMaxUploadRate(a)));
}

}  // namespace

void RegisterWebAccountMessageHandlers() {
  using M = MessageType;
  // Messages that name no folder use WithWebDomain alone; those that name one use withFolder,
  // which adds the folder check.
  RegisterHandler(M::ADD_NEW_HTTP_USER, WithWebDomain(addUser));
  RegisterHandler(M::DELETE_HTTP_USER, WithWebDomain(deleteUser));
  RegisterHandler(M::SET_HTTP_PASSWORD, WithWebDomain(setPassword));
  RegisterHandler(M::ADD_HTTP_GROUP, WithWebDomain(addGroup));
  RegisterHandler(M::DELETE_HTTP_GROUP, WithWebDomain(deleteGroup));
  RegisterHandler(M::SET_GROUP_OF_HTTP_USER, WithWebDomain(setGroupOfUser));
  RegisterHandler(M::GET_HTTP_USER_GROUP_LIST, WithWebDomain(getUserGroupList));
  RegisterHandler(M::SET_HTTP_HOME_DIR, withFolder(setHomeDir));
  // Reading the home folder names no path, so only the domain checks apply.
  RegisterHandler(M::GET_HTTP_HOME_DIR, WithWebDomain([](RequestContext& ctx, web::httpServer&, httpDomainPermissions& d) {
                    ctx.response.set(Field::httpHomeFolder, d.GetHomeFolder());
                  }));
  RegisterHandler(M::ADD_HTTP_FOLDER, withFolder(addFolder));
  RegisterHandler(M::DELETE_HTTP_FOLDER, withFolder(deleteFolder));
  RegisterHandler(M::GET_HTTP_ALL_PATHS, WithWebDomain(getAllPaths));
  RegisterHandler(M::GET_HTTP_FOLDER_OPTIONS, withFolder(getFolderOptions));
  RegisterHandler(M::SET_HTTP_AUTHORIZATION, withFolder(setAuthorization));
  RegisterHandler(M::ASSIGN_USER_GROUP_TO_HTTP_FOLDER, withFolder(assignToFolder));
  RegisterHandler(M::REMOVE_USER_GROUP_FROM_HTTP_FOLDER, withFolder(removeFromFolder));
  RegisterHandler(M::GET_HTTP_PERMISSION_DATA, withFolder(getPermissionData));
  RegisterHandler(M::SET_HTTP_PERMISSION_DATA, withFolder(setPermissionData));
  RegisterHandler(M::GET_HTTP_PERMISSION_VALUES,
                  WithWebDomain([](RequestContext& ctx, web::httpServer&, httpDomainPermissions& d) {
                    AnswerAccountLimits(ctx, d, ctx.request.get(Field::userOrGroupName));
                  }));
  RegisterHandler(M::SET_HTTP_PERMISSION_VALUES, WithWebDomain(setPermissionValues));
  RegisterHandler(M::GET_HTTP_SPEED_OPTIONS, WithWebDomain(getSpeedOptions));
  // ApplySpeedLimits does all of the setting; this handler only supplies the resolved domain.
  RegisterHandler(M::SET_HTTP_SPEED_OPTIONS,
                  WithWebDomain([](RequestContext& ctx, web::httpServer&, httpDomainPermissions& d) {
                    ApplySpeedLimits(ctx, d);
                  }));
}

}  // namespace bv::admin
