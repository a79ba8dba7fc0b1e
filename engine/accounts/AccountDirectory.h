// The users and groups of an account database (an FTP server's or a web domain's): the
// account objects, found by name without regard to case, and the two name lists in
// their stored order.
//
// The objects and the name lists are kept apart on purpose: a name may be listed whose
// object could not be loaded (it stays listed, so a save keeps it), and an object can
// be dropped at unload while its name stays.
//
// Threads: any thread. Objects are handed out as shared_ptr; a lookup holds the object
// lock (shared) for the search only, the name lists have a lock of their own.
//
// Each thread remembers its last few lookups (found or not) with the directory's stamp,
// which every change of the objects renews: a thread that looks the same name up again
// (each request does, several times) reads neither the lock nor the table, and the
// pointer it gets counts its copies on a counter of the thread's own instead of the
// object's, which every thread would write.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/accounts/AccountFiles.h"
#include "engine/accounts/AccountInput.h"
#include "engine/shell/IniFile.h"
#include "platform/ReadMostlyLock.h"

namespace bv::accounts {

template <typename Account>
class AccountDirectory {
 public:
  using Ptr = std::shared_ptr<Account>;
  // Maps a user name to the one it stands for (FTP: "ftp" is "anonymous").
  using UserNameRule = std::string (*)(std::string_view name);

  explicit AccountDirectory(UserNameRule userName = nullptr) : userName_(userName) {}

  Ptr FindUser(std::string_view name) const {
    return userName_ != nullptr ? Find(users_, userName_(name)) : Find(users_, name);
  }
  Ptr FindGroup(std::string_view name) const { return Find(groups_, name); }
  // The group of that name, else the user.
  Ptr FindAccount(std::string_view name) const {
    if (Ptr group = FindGroup(name)) return group;
    return FindUser(name);
  }

  // The per-account requests both databases answer by name.
  bool SetPassword(std::string_view account, std::string_view password) {
    Ptr found = FindAccount(account);
    return found && found->SetPassword(std::string(password));
  }
  // "0" for a name that is no user.
  std::string GroupNameOf(std::string_view user) const {
    Ptr found = FindUser(user);
    return found ? found->GetGroupName() : std::string("0");
  }
  bool SetGroupNameOf(std::string_view user, std::string_view group) {
    Ptr found = FindUser(user);
    return found && found->SetGroupName(std::string(group));
  }
  void AddUser(const Ptr& account) { Add(users_, account); }
  void AddGroup(const Ptr& account) { Add(groups_, account); }
  void RemoveUser(const Ptr& account) { Remove(users_, account); }
  void RemoveGroup(const Ptr& account) { Remove(groups_, account); }
  std::vector<Ptr> Users() const { return Snapshot(users_); }
  std::vector<Ptr> Groups() const { return Snapshot(groups_); }
  size_t UserCount() const { return Count(users_); }
  size_t GroupCount() const { return Count(groups_); }
  Ptr UserAt(size_t index) const { return At(users_, index); }
  Ptr GroupAt(size_t index) const { return At(groups_, index); }

  std::vector<std::string> UserNames() const {
    std::lock_guard<std::mutex> guard(namesLock_);
    return userNames_;
  }
  std::vector<std::string> GroupNames() const {
    std::lock_guard<std::mutex> guard(namesLock_);
    return groupNames_;
  }
  void SetNames(std::vector<std::string> users, std::vector<std::string> groups) {
    std::lock_guard<std::mutex> guard(namesLock_);
    userNames_ = std::move(users);
    groupNames_ = std::move(groups);
  }
  void AppendUserName(std::string_view name) {
    std::lock_guard<std::mutex> guard(namesLock_);
    userNames_.emplace_back(name);
  }
  void AppendGroupName(std::string_view name) {
    std::lock_guard<std::mutex> guard(namesLock_);
    groupNames_.emplace_back(name);
  }
  // Removes the first name equal without regard to case; false when none is.
  bool EraseUserName(std::string_view name) { return EraseName(userNames_, name); }
  bool EraseGroupName(std::string_view name) { return EraseName(groupNames_, name); }

  // The account file's name lists: [Usernames] UserCount, User0..; [Groupnames]
  // GroupCount, Group0...
  static void ReadNames(const shell::IniFile& ini, std::vector<std::string>& users, std::vector<std::string>& groups) {
    users = ReadNameList(ini, "Usernames", "UserCount", "User");
    groups = ReadNameList(ini, "Groupnames", "GroupCount", "Group");
  }
  // Both name lists, then the section of every listed account that has an object.
  void WriteAccountFile(shell::IniFile& ini) const {
    const std::vector<std::string> users = UserNames();
    const std::vector<std::string> groups = GroupNames();
    WriteNameList(ini, "Usernames", "UserCount", "User", users);
    WriteNameList(ini, "Groupnames", "GroupCount", "Group", groups);
    for (const std::string& name : users) {
      if (Ptr user = FindUser(name)) user->SaveTo(ini);
    }
    for (const std::string& name : groups) {
      if (Ptr group = FindGroup(name)) group->SaveTo(ini);
    }
  }

  // Drops every object and both name lists.
  void Clear() {
    {
      std::unique_lock<plat::ReadMostlyLock> guard(objectsLock_);
      users_ = {};
      groups_ = {};
      Renew();
    }
    SetNames({}, {});
  }

 private:
  struct Objects {
    std::vector<Ptr> list;
    std::unordered_map<std::string, Ptr> byName;  // folded name
    Ptr Get(const std::string& key) const {
      const auto it = byName.find(key);
      return it == byName.end() ? nullptr : it->second;
    }
  };

  Ptr Find(const Objects& objects, std::string_view name) const {
    Memo& memo = ThreadMemo();
    const uint64_t stamp = stamp_.load(std::memory_order_acquire);
    for (const MemoEntry& e : memo.entries) {
      if (e.objects == &objects && e.stamp == stamp && e.name == name) return e.found;
    }
    const std::string key = FoldedText(name);
    Ptr found;
    uint64_t seen;
    {
      std::shared_lock<plat::ReadMostlyLock> guard(objectsLock_);
      seen = stamp_.load(std::memory_order_relaxed);
      found = objects.Get(key);
    }
    if (found) {
      // The thread's own count of copies; the object lives as long as any of them.
      auto holder = std::make_shared<Ptr>(found);
      found = Ptr(holder, holder->get());
    }
    MemoEntry& slot = memo.entries[memo.next++ % memo.entries.size()];
    slot.objects = &objects;
    slot.stamp = seen;
    slot.name.assign(name);
    slot.found = found;
    return found;
  }
  // Called with the object lock held exclusively, after the change.
  void Renew() { stamp_.store(NextStamp(), std::memory_order_release); }
  static uint64_t NextStamp() {
    static std::atomic<uint64_t> last{0};
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
  }
  struct MemoEntry {
    const Objects* objects = nullptr;
    uint64_t stamp = 0;  // stamps are never reused: a directory made where another was never matches
    std::string name;
    Ptr found;
  };
  struct Memo {
    std::array<MemoEntry, 8> entries;
    size_t next = 0;
  };
  static Memo& ThreadMemo() {
    thread_local Memo memo;
    return memo;
  }
  void Add(Objects& objects, const Ptr& account) {
    const std::string key = FoldedText(account->GetName());
    std::unique_lock<plat::ReadMostlyLock> guard(objectsLock_);
    objects.list.push_back(account);
    objects.byName.emplace(key, account);
    Renew();
  }
  void Remove(Objects& objects, const Ptr& account) {
    const std::string key = FoldedText(account->GetName());
    std::unique_lock<plat::ReadMostlyLock> guard(objectsLock_);
    objects.list.erase(std::remove(objects.list.begin(), objects.list.end(), account), objects.list.end());
    const auto it = objects.byName.find(key);
    if (it != objects.byName.end() && it->second == account) objects.byName.erase(it);
    Renew();
  }
  std::vector<Ptr> Snapshot(const Objects& objects) const {
    std::shared_lock<plat::ReadMostlyLock> guard(objectsLock_);
    return objects.list;
  }
  size_t Count(const Objects& objects) const {
    std::shared_lock<plat::ReadMostlyLock> guard(objectsLock_);
    return objects.list.size();
  }
  Ptr At(const Objects& objects, size_t index) const {
    std::shared_lock<plat::ReadMostlyLock> guard(objectsLock_);
    return index < objects.list.size() ? objects.list[index] : nullptr;
  }
  bool EraseName(std::vector<std::string>& names, std::string_view name) {
    std::lock_guard<std::mutex> guard(namesLock_);
    const auto it = std::find_if(names.begin(), names.end(), [&](const std::string& n) { return SameText(n, name); });
    if (it == names.end()) return false;
    names.erase(it);
    return true;
  }

  const UserNameRule userName_;
  mutable plat::ReadMostlyLock objectsLock_;
  std::atomic<uint64_t> stamp_{NextStamp()};
  Objects users_;
  Objects groups_;
  mutable std::mutex namesLock_;
  std::vector<std::string> userNames_;
  std::vector<std::string> groupNames_;
};

}  // namespace bv::accounts
