// FTP account messages: users, groups, passwords, folders and rights, limits and speed
// limits. The dispatcher has already obtained the FTP server (ctx.ftpServer); ownership
// of accounts and the per-server quota of a delegated administrator are checked here.
#include <string>
#include <vector>

#include "engine/accounts/AccountInput.h"
#include "engine/accounts/ftpPermissions.h"
#include "engine/admin/AdminPermissions.h"
#include "engine/admin/messages/AccountLimitMessages.h"
#include "engine/admin/messages/AdminInput.h"
#include "engine/admin/messages/AdminMessageHandlers.h"
#include "engine/admin/messages/AdminPathCheck.h"
#include "engine/admin/messages/FtpMessageSupport.h"
#include "engine/shell/PatternHelpers.h"
#include "protocol/BVData.h"
#include "protocol/CommaText.h"

namespace bv::admin {

using protocol::Field;
using protocol::MessageType;

namespace {

// Answers the result flag; this is the usual reply of these handlers.
void setResult(RequestContext& ctx, bool value) { ctx.response.setBool(Field::result, value); }

// Adapts a handler that takes the server and its account database. When RequireFtpServer yields
// null, the wrapped handler is not called at all.
template <typename Fn>
Handler withServer(Fn fn) {
  return [fn](RequestContext& ctx) {
    if (ftp::ftpServer* s = RequireFtpServer(ctx)) fn(ctx, *s, s->Accounts());
  };
}

// Only ASCII A–Z are lowered and other bytes are left as they are, so "Main1" becomes "main1". It
// builds the lower-case "server*account" keys compared with owned accounts.
std::string lowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string_view serverOf(const RequestContext& ctx) { return ctx.request.get(Field::serverName); }

// Super, or the account was created by this administrator on this server.
bool ownsAccount(RequestContext& ctx, std::string_view account) {
  if (ctx.IsSuper()) return true;
  // An unknown delegated administrator owns nothing.
  const AdminUser* admin = ctx.admins.Find(ctx.userName);
  return admin && admin->OwnsFTPAccount(account, serverOf(ctx));
}

// The counter of an administrator's entry for server ("server*counter"); 0 when none.
int64_t userCounterOf(const AdminUser& admin, std::string_view server) {
  // The first entry whose part before '*' matches the server decides, even when its counter cannot
  // be parsed: "Main*3" gives 3 and "Main*abc" gives 0. Entries without '*' are skipped.
  for (const auto& entry : admin.GetFTPServers()) {
    const std::size_t star = entry.find('*');
    if (star == std::string::npos || !SameAdminName(std::string_view(entry).substr(0, star), server)) continue;
    const auto v = protocol::parseDecimal(std::string_view(entry).substr(star + 1), INT32_MIN, INT32_MAX);
    return v ? *v : 0;
  }
  return 0;
}

// A user was removed: the administrators that created it get one account back on that
// server (never below the counter's starting value).
void returnUserToOwners(RequestContext& ctx, std::string_view user) {
  // Example: server "Main" and user "Bob" give the key "main*bob", which is compared exactly with
  // each owned entry. Every administrator holding the key is decremented, but only while its
  // counter is above 1; adminsChanged is set only for an actual decrement.
  const std::string key = lowerAscii(serverOf(ctx)) + "*" + lowerAscii(user);
  for (const auto& name : ctx.admins.GetAdminNames()) {
    AdminUser* admin = ctx.admins.Find(name);
    if (!admin) continue;
    bool owner = false;
    for (const auto& owned : admin->GetOwnedFTPAccounts())
      if (owned == key) owner = true;
    if (owner && userCounterOf(*admin, serverOf(ctx)) > 1) {
      admin->DecrementFTPUserCount(serverOf(ctx));
      ctx.adminsChanged = true;
    }
  }
}

// ---- users, groups, passwords ----------------------------------------------------------------------

void addUser(RequestContext& ctx, ftp::ftpServer&, accounts::ftpPermissions& db) {
  // The checks run in this order: names (the group may be empty), password, quota, and finally the
  // database. A super administrator counts as having 1 left, so the quota never stops it; an
  // unknown delegated administrator has 0 left.
  const auto& q = ctx.request;
  const std::string_view user = q.get(Field::userName);
  const std::string_view group = q.get(Field::groupName);
  if (!IsStorableName(user) || (!group.empty() && !IsStorableName(group))) {
    setResult(ctx, false);
    return;
  }
  if (!RequireStorablePassword(ctx, Field::password)) return;
  AdminUser* admin = ctx.admins.Find(ctx.userName);
  const int32_t remaining = ctx.IsSuper() ? 1 : (admin ? admin->GetRemainingFTPUsers(serverOf(ctx)) : 0);
  // An exhausted quota and a database refusal get the same no-more-users warning.
  if (remaining <= 0 || !db.AddUser(ctx.journal, user, q.get(Field::password), group)) {
    ctx.Warn(kNoMoreUsersText);
    return;
  }
  // The new user is recorded as owned by the requester, so ownsAccount and getGroupList find it
  // later. The counter is raised for any administrator found, super ones included.
  ctx.admins.AddOwnedFTPAccount(user, serverOf(ctx), ctx.userName);
  if (admin) admin->IncrementFTPUserCount(serverOf(ctx));
  ctx.adminsChanged = true;
  setResult(ctx, true);
}

void deleteUser(RequestContext& ctx, ftp::ftpServer&, accounts::ftpPermissions& db) {
  const std::string_view user = ctx.request.get(Field::userName);
  // Ownership is checked first. A user that does not exist is answered true with no change, so
  // repeating a delete also answers true.
  if (!ownsAccount(ctx, user)) {
    setResult(ctx, false);
    return;
  }
  const bool existed = db.FindUser(user) != nullptr;
  if (existed) {
    db.RemoveUser(ctx.journal, user, true);
    returnUserToOwners(ctx, user);
  }
  setResult(ctx, true);
}

void setPassword(RequestContext& ctx, ftp::ftpServer&, accounts::ftpPermissions& db) {
  const std::string_view user = ctx.request.get(Field::userName);
  if (!RequireStorablePassword(ctx, Field::password)) return;
  // The password is validated before ownership is checked. The result is false when the requester
  // is not the owner or when the database refuses.
  setResult(ctx, ownsAccount(ctx, user) && db.SetPassword(user, ctx.request.get(Field::password)));
}

void addGroup(RequestContext& ctx, ftp::ftpServer&, accounts::ftpPermissions& db) {
  const std::string_view group = ctx.request.get(Field::groupName);
  // Neither quota nor ownership is checked. An added group is recorded as owned by the requester,
  // which makes it visible to that administrator in getGroupList.
  const bool added = IsStorableName(group) && db.AddGroup(group, "");
  if (added) {
    ctx.admins.AddOwnedFTPAccount(group, serverOf(ctx), ctx.userName);
    ctx.adminsChanged = true;
  }
  setResult(ctx, added);
}

void deleteGroup(RequestContext& ctx, ftp::ftpServer&, accounts::ftpPermissions& db) {
  const std::string_view group = ctx.request.get(Field::groupName);
  // "All Others" counts as everybody's, so only a super administrator may touch it (and
  // the database keeps it anyway).
  const bool allOthers = accounts::SameText(group, shell::names::kDefaultGroup);
  // ownsAccount is true for any super administrator, so a delegated one must also own the named
  // group.
  if ((allOthers && !ctx.IsSuper()) || !ownsAccount(ctx, group)) {
    setResult(ctx, false);
    return;
  }
  // A group that is not found is answered true, as deleteUser answers for a missing user.
  if (!db.FindGroup(group)) {
    setResult(ctx, true);
    return;
  }
  // The group's users go with it, as DELETE_FTP_USER removes one.
  const std::vector<std::string> members = db.GroupMembers(group);
  const bool deleted = db.DeleteGroup(ctx.journal, group);
  if (deleted)
    for (const std::string& user : members) returnUserToOwners(ctx, user);
  setResult(ctx, deleted);
}

void setGroupOfUser(RequestContext& ctx, ftp::ftpServer&, accounts::ftpPermissions& db) {
  // The answer is true whatever SetGroupName does.
  db.SetGroupName(ctx.request.get(Field::userName), ctx.request.get(Field::groupName));
  setResult(ctx, true);
}

void getGroupList(RequestContext& ctx, ftp::ftpServer&, accounts::ftpPermissions& db) {
  std::vector<std::string> groups = db.GetGroupNames();
  std::vector<std::string> pairs = db.GetUserGroupPairs();
  // A delegated administrator sees only the groups it owns. It sees a user/group pair only when
  // the first comma-text item of the pair, the user, is an account it owns.
  if (!ctx.IsSuper()) {
    const AdminUser* admin = ctx.admins.Find(ctx.userName);
    auto owns = [&](std::string_view account) { return admin && admin->OwnsFTPAccount(account, serverOf(ctx)); };
    std::vector<std::string> keptGroups, keptPairs;
    for (const auto& g : groups)
      if (owns(g)) keptGroups.push_back(g);
    for (const auto& p : pairs) {
      const auto items = protocol::CommaText::split(p);
      if (!items.empty() && owns(items.front())) keptPairs.push_back(p);
    }
    groups.swap(keptGroups);
    pairs.swap(keptPairs);
  }
  ctx.response.setList(Field::userNameList, pairs);
  ctx.response.setList(Field::groupNameList, groups);
}

// ---- folders and rights ------------------------------------------------------------------------------

void setHomeDir(RequestContext& ctx, ftp::ftpServer&, accounts::ftpPermissions& db) {
  const std::string_view path = ctx.request.get(Field::path);
  // An empty path takes the home folder away.
  if (!path.empty() && !RequireStorableFolder(ctx, path)) return;
  db.SetHomeDirectory(ctx.request.get(Field::userOrGroupName), path);
  setResult(ctx, true);
}

void addFolder(RequestContext& ctx, ftp::ftpServer&, accounts::ftpPermissions& db) {
  const std::string_view account = ctx.request.get(Field::userOrGroupName);
  const std::string_view path = ctx.request.get(Field::path);
  if (!RequireStorableFolder(ctx, path)) return;
  // The same path already present for the account is answered false, and no rights change.
  if (db.HasPath(account, path)) {
    setResult(ctx, false);
    return;
  }
  // A new folder starts with download, list, change-folder and inherit rights. The last three are
  // granted only if the download grant succeeded.
  const bool ok = db.GrantDownload(account, path);
  if (ok) {
    db.GrantList(account, path);
    db.GrantChangeDir(account, path);
    db.GrantInherit(account, path);
  }
  setResult(ctx, ok);
}

void deleteFolder(RequestContext& ctx, ftp::ftpServer&, accounts::ftpPermissions& db) {
  // The answer is true whatever DeletePath does.
  db.DeletePath(ctx.request.get(Field::userName), ctx.request.get(Field::path));
  setResult(ctx, true);
}

void getAllPaths(RequestContext& ctx, ftp::ftpServer&, accounts::ftpPermissions& db) {
  ctx.response.setList(Field::pathList, db.GetPathList(ctx.request.get(Field::userOrGroupName)));
}

void getPermissionData(RequestContext& ctx, ftp::ftpServer&, accounts::ftpPermissions& db) {
  const std::string_view a = ctx.request.get(Field::userOrGroupName);
  const std::string_view f = ctx.request.get(Field::path);
  auto& r = ctx.response;
  // Each flag answers one right of the account on that folder, plus whether the folder is its
  // home.
  r.setBool(Field::homeFolderChecked, db.IsHomeDirectory(a, f));
  r.setBool(Field::downloadChecked, db.CanDownload(a, f));
  r.setBool(Field::uploadChecked, db.CanUpload(a, f));
  r.setBool(Field::deleteChecked, db.CanDelete(a, f));
  r.setBool(Field::listChecked, db.CanList(a, f));
  r.setBool(Field::createChecked, db.CanCreateFolder(a, f));
  r.setBool(Field::removeChecked, db.CanRemoveFolder(a, f));
  r.setBool(Field::cdChecked, db.CanChangeDir(a, f));
  r.setBool(Field::inheritChecked, db.GetInherit(a, f));
}

void setPermissionData(RequestContext& ctx, ftp::ftpServer&, accounts::ftpPermissions& db) {
  const auto& q = ctx.request;
  const std::string_view a = q.get(Field::userOrGroupName);
  const std::string_view f = q.get(Field::path);
  if (!RequireStorableFolder(ctx, f)) return;
  static constexpr std::pair<Field, accounts::ftpRight> kOrder[] = {
      {Field::downloadChecked, accounts::ftpRight::Download},
      {Field::uploadChecked, accounts::ftpRight::Upload},
      {Field::deleteChecked, accounts::ftpRight::Delete},
      {Field::cdChecked, accounts::ftpRight::ChangeDir},
      {Field::createChecked, accounts::ftpRight::CreateFolder},
      {Field::listChecked, accounts::ftpRight::List},
      {Field::removeChecked, accounts::ftpRight::RemoveFolder},
      {Field::inheritChecked, accounts::ftpRight::Inherit},
  };
  // Every right in the table is set explicitly: granted when its field is true, revoked otherwise.
  // So a field missing from the request revokes that right. The grants follow the table's fixed
  // order.
  for (const auto& [field, right] : kOrder) {
    if (q.getBool(field))
      db.Grant(a, right, f);
    else
      db.Revoke(a, right, f);
  }
  setResult(ctx, true);
}

// ---- limits -----------------------------------------------------------------------------------------------

void getPermissionValues(RequestContext& ctx, ftp::ftpServer&, accounts::ftpPermissions& db) {
  const std::string_view a = ctx.request.get(Field::userOrGroupName);
  // The shared limit fields are answered by AnswerAccountLimits; the change-password flag is the
  // only FTP-specific addition.
  AnswerAccountLimits(ctx, db, a);
  ctx.response.setBool(Field::changePasswordEnabled, db.GetChangePasswordEnabled(a));
}

void setPermissionValues(RequestContext& ctx, ftp::ftpServer&, accounts::ftpPermissions& db) {
  const std::string_view a = ctx.request.get(Field::userOrGroupName);
  // An unknown account is warned about before any limit is read.
  if (!db.FindAccount(a)) {
    ctx.Warn(kNotAllowedText);
    return;
  }
  const auto limits = ReadAccountLimits(ctx);
  // When ReadAccountLimits yields nothing, nothing is stored, including the change-password flag.
  if (!limits) return;
  StoreAccountLimits(db, a, *limits);
  db.SetChangePasswordEnabled(a, ctx.request.getBool(Field::changePasswordEnabled));
  setResult(ctx, true);
}

void getSpeedOptions(RequestContext& ctx, ftp::ftpServer&, accounts::ftpPermissions& db) {
  const std::string_view a = ctx.request.get(Field::userOrGroupName);
  // Both rates are answered as decimal text.
  ctx.response.set(Field::downloadLimit, std::to_string(db.GetMaxDownloadRate(a, true)));
  ctx.response.set(Field::uploadLimit, std::to_string(db.GetMaxUploadRate(a, true)));
}

}  // namespace

void RegisterFtpAccountMessageHandlers() {
  // Every handler here is wrapped by withServer, so each one runs only once an FTP server has been
  // obtained.
  RegisterHandler(MessageType::ADD_NEW_FTP_USER, withServer(addUser));
  RegisterHandler(MessageType::DELETE_FTP_USER, withServer(deleteUser));
  RegisterHandler(MessageType::SET_FTP_PASSWORD, withServer(setPassword));
  RegisterHandler(MessageType::ADD_FTP_GROUP, withServer(addGroup));
  RegisterHandler(MessageType::DELETE_FTP_GROUP, withServer(deleteGroup));
  RegisterHandler(MessageType::SET_GROUP_OF_FTP_USER, withServer(setGroupOfUser));
  RegisterHandler(MessageType::GET_FTP_GROUP_LIST, withServer(getGroupList));
  RegisterHandler(MessageType::SET_FTP_HOME_DIR, withServer(setHomeDir));
  RegisterHandler(MessageType::ADD_FTP_FOLDER, withServer(addFolder));
  RegisterHandler(MessageType::DELETE_FTP_FOLDER, withServer(deleteFolder));
  RegisterHandler(MessageType::GET_FTP_ALL_PATHS, withServer(getAllPaths));
  RegisterHandler(MessageType::GET_FTP_PERMISSION_VALUES, withServer(getPermissionValues));
  RegisterHandler(MessageType::SET_FTP_PERMISSION_VALUES, withServer(setPermissionValues));
  RegisterHandler(MessageType::GET_FTP_PERMISSION_DATA, withServer(getPermissionData));
  RegisterHandler(MessageType::SET_FTP_PERMISSION_DATA, withServer(setPermissionData));
  RegisterHandler(MessageType::GET_FTP_SPEED_OPTIONS, withServer(getSpeedOptions));
  RegisterHandler(MessageType::SET_FTP_SPEED_OPTIONS,
                  withServer([](RequestContext& ctx, ftp::ftpServer&, accounts::ftpPermissions& db) {
                    ApplySpeedLimits(ctx, db);
                  }));
}

}  // namespace bv::admin
