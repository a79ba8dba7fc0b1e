/*
 * Keeps one configured web folder: its path, the authorization flag, two name lists and a list of
 * per-account rights entries. It also turns a folder into its stored line and back. lock_ guards
 * the path, the flag and the name lists, and entriesLock_ guards the entries. Each method takes
 * only one of these locks at a time, and RemoveName releases the first before DeletePerUser takes
 * the second. PathToLine builds the stored text from the names-text getters, PathFromLine splits
 * it back, and EncodePathLine and DecodePathLine map line breaks in and out.
 */
#include "engine/accounts/httpPath.h"

#include <algorithm>

#include "engine/accounts/AccountInput.h"

namespace bv::accounts {
namespace {

// True when any entry matches name under SameText; an empty list gives false. Callers hold lock_
// around it.
bool Listed(const std::vector<std::string>& list, std::string_view name) {
  return std::any_of(list.begin(), list.end(), [&](const std::string& n) { return SameText(n, name); });
}

}  // namespace

// Every new folder starts with exactly one rights entry: the guest account as a user, with the
// flags httpPerUserPermissions sets by default.
httpPath::httpPath() { entries_.push_back(std::make_shared<httpPerUserPermissions>(std::string(shell::names::kGuestAccount), false)); }

// Delegating first gives the path constructor the same guest entry; the path is set afterwards.
httpPath::httpPath(std::string path) : httpPath() { path_ = std::move(path); }

std::string httpPath::GetPath() const {
  std::lock_guard<std::mutex> guard(lock_);
  return path_;
}

void httpPath::SetPath(std::string path) {
  std::lock_guard<std::mutex> guard(lock_);
  path_ = std::move(path);
}

// Reads the atomic without lock_, so request threads never wait on name-list edits; the setter
// still writes it under lock_ together with the other guarded fields.
bool httpPath::GetRequireAuthorization() const { return requireAuthorization_.load(std::memory_order_relaxed); }

void httpPath::SetRequireAuthorization(bool value) {
  std::lock_guard<std::mutex> guard(lock_);
  requireAuthorization_ = value;
}

bool httpPath::AddName(std::string_view name, bool isGroup) {
  std::lock_guard<std::mutex> guard(lock_);
  std::vector<std::string>& list = isGroup ? groupNames_ : userNames_;
  // A name already present under SameText leaves the list unchanged and returns false.
  if (Listed(list, name)) return false;
  list.emplace_back(name);
  return true;
}

bool httpPath::RemoveName(std::string_view name, bool isGroup) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<std::string>& list = isGroup ? groupNames_ : userNames_;
    const auto it = std::find_if(list.begin(), list.end(), [&](const std::string& n) { return SameText(n, name); });
    if (it != list.end()) list.erase(it);
  }
  // The name-list lock is released first, so the entries lock is never taken inside it; the
  // removal matches an entry of either kind, and only the first one.
  return DeletePerUser(name);
}

bool httpPath::IsListed(std::string_view user, std::string_view group) const {
  std::lock_guard<std::mutex> guard(lock_);
  // An empty group never consults the group list, so only the user list can admit a caller without
  // a group.
  return Listed(userNames_, user) || (!group.empty() && Listed(groupNames_, group));
}

std::vector<std::string> httpPath::GetNames(bool isGroup) const {
  std::lock_guard<std::mutex> guard(lock_);
  // Returns a copy, so the caller can iterate without holding lock_.
  return isGroup ? groupNames_ : userNames_;
}

std::string httpPath::GetUserNamesText() const {
  std::lock_guard<std::mutex> guard(lock_);
  // Without authorization the user text is always just the guest name, whatever userNames_ holds.
  if (!requireAuthorization_) return std::string(shell::names::kGuestAccount) + "\r\n";
  std::string text;
  // Walks the list backwards and drops the guest name: with authorization and userNames_ {"ann",
  // "bob"} the text is "bob\r\nann\r\n".
  for (auto it = userNames_.rbegin(); it != userNames_.rend(); ++it) {
    if (*it == shell::names::kGuestAccount) continue;
    text += *it;
    text += "\r\n";
  }
  return text;
}

std::string httpPath::GetGroupNamesText() const {
  std::lock_guard<std::mutex> guard(lock_);
  // Without authorization no group is written.
  if (!requireAuthorization_) return {};
  std::string text;
  for (const std::string& name : groupNames_) {
    text += name;
    text += "\r\n";
  }
  return text;
}

void httpPath::SetUserNamesText(std::string_view text) {
  // Splits before locking so the parse runs outside the critical section; the whole list is then
  // replaced, not merged.
  std::vector<std::string> names = SplitLines(text);
  std::lock_guard<std::mutex> guard(lock_);
  userNames_ = std::move(names);
}

void httpPath::SetGroupNamesText(std::string_view text) {
  std::vector<std::string> names = SplitLines(text);
  std::lock_guard<std::mutex> guard(lock_);
  groupNames_ = std::move(names);
}

// --- rights entries ------------------------------------------------------------------------

size_t httpPath::GetPerUserCount() const {
  std::lock_guard<std::mutex> guard(entriesLock_);
  return entries_.size();
}

httpPerUserPtr httpPath::GetPerUserAt(size_t index) const {
  std::lock_guard<std::mutex> guard(entriesLock_);
  // An index past the end gives nullptr; a count read earlier may be stale, because other threads
  // can delete entries between the two calls.
  return index < entries_.size() ? entries_[index] : nullptr;
}

std::vector<httpPerUserPtr> httpPath::GetPerUserSnapshot() const {
  std::lock_guard<std::mutex> guard(entriesLock_);
  // Copies the shared pointers, so each entry stays alive for the caller even if it is deleted
  // from the folder meanwhile.
  return entries_;
}

httpPerUserPtr httpPath::FindPerUser(std::string_view name, bool isGroup) const {
  std::lock_guard<std::mutex> guard(entriesLock_);
  for (const auto& entry : entries_) {
    // Kind must match too, so a group and a user of the same name are separate entries; the first
    // match wins.
    if (entry->GetIsGroup() == isGroup && SameText(entry->GetName(), name)) return entry;
  }
  return nullptr;
}

httpPerUserPtr httpPath::AddPerUser(std::string_view name, bool isGroup) {
  // Built outside the lock; nothing stops a second entry of the same name and kind.
  auto entry = std::make_shared<httpPerUserPermissions>(std::string(name), isGroup);
  std::lock_guard<std::mutex> guard(entriesLock_);
  entries_.push_back(entry);
  return entry;
}

bool httpPath::DeletePerUser(std::string_view name) {
  std::lock_guard<std::mutex> guard(entriesLock_);
  // Ignores kind and removes only the first entry whose name matches.
  const auto it = std::find_if(entries_.begin(), entries_.end(),
                               [&](const httpPerUserPtr& e) { return SameText(e->GetName(), name); });
  if (it == entries_.end()) return false;
  entries_.erase(it);
  return true;
}

void httpPath::ClearPerUser() {
  std::lock_guard<std::mutex> guard(entriesLock_);
  entries_.clear();
}

httpPerUserPtr httpPath::FindGroupFirst(std::string_view name) const {
  // Two separate locked searches: a group entry takes precedence over a user entry of the same
  // name.
  if (httpPerUserPtr group = FindPerUser(name, true)) return group;
  return FindPerUser(name, false);
}

void httpPath::SetPermission(std::string_view name, bool value, int index) {
  // An out-of-range index or no matching entry changes nothing; no entry is created.
  if (index < 0 || index >= kHttpRightCount) return;
  if (httpPerUserPtr entry = FindGroupFirst(name)) entry->Set(index, value);
}

bool httpPath::GetPermission(std::string_view name, int index) const {
  if (index < 0 || index >= kHttpRightCount) return false;
  httpPerUserPtr entry = FindGroupFirst(name);
  // No entry reads as the right not held.
  return entry && entry->Get(index);
}

std::optional<shell::perDirectoryPermissions> httpPath::GetPermissions(std::string_view name) const {
  httpPerUserPtr entry = FindGroupFirst(name);
  // nullopt tells "no entry" apart from an entry holding no rights.
  if (!entry) return std::nullopt;
  return entry->GetRights();
}

// --- the stored line -------------------------------------------------------------------------

std::string PathToLine(const httpPath& folder) {
  std::string line = folder.GetRequireAuthorization() ? "a-" : "--";
  line += folder.GetPath();
  line += '*';
  line += folder.GetUserNamesText();
  line += '*';
  line += folder.GetGroupNamesText();
  return line;
}

std::optional<httpPathLine> PathFromLine(std::string_view line) {
  // Any line of two or more characters parses; only the first character is tested, for 'a', and
  // the second is skipped unread.
  if (line.size() < 2) return std::nullopt;
  httpPathLine parts;
  parts.requireAuthorization = line[0] == 'a';
  const std::string_view rest = line.substr(2);
  const size_t first = rest.find('*');
  // With no '*' at all, everything after the flag pair is the path and both names texts stay
  // empty.
  if (first == std::string_view::npos) {
    parts.path = std::string(rest);
    return parts;
  }
  parts.path = std::string(rest.substr(0, first));
  const size_t last = rest.rfind('*');
  if (last > first) parts.userNames = std::string(rest.substr(first + 1, last - first - 1));
  parts.groupNames = std::string(rest.substr(last + 1));
  return parts;
}

std::string EncodePathLine(std::string_view line) {
  std::string out(line);
  for (char& c : out) {
    // One character for one, so the length never changes; for example "a\r\n" becomes "a?|".
    if (c == '\n') c = '|';
    else if (c == '\r') c = '?';
  }
  return out;
}

std::string DecodePathLine(std::string_view value) {
  std::string out(value);
  for (char& c : out) {
    // The reverse mapping of EncodePathLine, applied to every '|' and '?' in the value.
    if (c == '|') c = '\n';
    else if (c == '?') c = '\r';
  }
  return out;
}

}  // namespace bv::accounts
