/*
 * Holds one administrator's rights and answers permission questions about them. Every public
 * method takes lock_ for its whole body, except that OwnsFTPAccount's default-group test runs
 * before the lock. Load fills the fields from per-name keys in the administrators' ini section,
 * and Save writes the same keys back. The list fields hold compound "server*value" texts. The
 * anonymous helpers split these at the first '*', and changeCount parses, adjusts and rewrites
 * each FTP-server counter in place. Path checks canonicalise both the requested path and each
 * allowed folder before a prefix comparison.
 */
#include "engine/admin/AdminUser.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "engine/net/http/HttpSrvHelpers.h"
#include "engine/shell/IniFile.h"
#include "engine/shell/ServerIni.h"
#include "engine/shell/SharedNames.h"
#include "protocol/BVData.h"
#include "protocol/CommaText.h"

namespace bv::admin {
namespace {

using Guard = std::lock_guard<std::mutex>;

// Lowers only 'A'..'Z' and copies every other byte unchanged, so "FTP1*Bob" becomes "ftp1*bob".
std::string lowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// An entry without '*' comes back whole, because find gives npos and substr(0, npos) takes
// everything: "ftp1*3" gives "ftp1", and "ftp1" gives "ftp1".
std::string_view beforeStar(std::string_view entry) { return entry.substr(0, entry.find('*')); }
// Gives the text after the first '*', or empty when there is none: "ftp1*3" gives "3", and "ftp1"
// gives "".
std::string_view afterStar(std::string_view entry) {
  const auto p = entry.find('*');
  return p == std::string_view::npos ? std::string_view() : entry.substr(p + 1);
}

// Absolute, normalised, symbolic links resolved as far as the path exists; ends in '/'.
std::string canonicalFolder(std::string_view path) {
  std::string p = net::Httpsrv::AbsolutisePath(path);
  // Forcing a leading '/' keeps every result rooted and makes p non-empty, so p.back() below is
  // valid.
  if (p.empty() || p.front() != '/') p = "/" + p;
  // realpath fails when the path does not exist, and p then keeps its absolutised form without
  // link resolution. The buffer it returns is malloc'd, hence the free.
  if (char* real = ::realpath(p.c_str(), nullptr)) {
    p = real;
    std::free(real);
  }
  // The trailing '/' makes the prefix test in IsPathAllowed match whole components: folder
  // "/srv/a/" is not a prefix of "/srv/ab/".
  if (p.back() != '/') p += '/';
  return p;
}

}  // namespace

bool SameAdminName(std::string_view a, std::string_view b) { return protocol::sameText(a, b); }

bool ConstantTimeEquals(std::string_view a, std::string_view b) {
  // Walks the longer text whatever the contents, so timing tells only the lengths.
  const std::size_t n = std::max(a.size(), b.size());
  // Starting from the length difference keeps texts unequal when they differ only by trailing NUL
  // bytes, which the loop pads as 0.
  unsigned diff = static_cast<unsigned>(a.size() ^ b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    diff |= static_cast<unsigned>(x ^ y);
  }
  return diff == 0;
}

AdminUser::AdminUser(std::string name, std::string password)
    : name_(std::move(name)), password_(std::move(password)) {}

void AdminUser::Load(const shell::IniFile& ini) {
  Guard g(lock_);
  const bool isRoot = SameAdminName(name_, kRootAdmin);
  // Read for root too (root is always super): a key the engine writes is one it reads.
  const bool superKey = ini.ReadInteger(kAdminSection, name_ + "-SuperUser", 0) != 0;
  // Root is super whatever the key says, and SetSuper keeps the same rule.
  super_ = isRoot || superKey;
  const std::string pwKey = name_ + "-Password";
  // A key that exists, even with an empty value, wins over the default. Only a missing key gives
  // root an empty password and every other administrator DefaultAdminPassword(name).
  if (ini.ValueExists(kAdminSection, pwKey))
    password_ = shell::InvertPasswordText(ini.ReadString(kAdminSection, pwKey, ""));
  else
    password_ = isRoot ? std::string() : DefaultAdminPassword(name_);
  // Without the key, the limit is 1, which with the initial counter of 1 leaves room for one FTP
  // user per held server (see GetRemainingFTPUsers).
  ftpUserLimit_ = ini.ReadInteger(kAdminSection, name_ + "-FTPUserLimit", 1);
  paths_ = protocol::CommaText::split(ini.ReadString(kAdminSection, name_ + "-Paths", ""));
  ftpServers_ = protocol::CommaText::split(ini.ReadString(kAdminSection, name_ + "-FTPServers", ""));
  webDomains_ = protocol::CommaText::split(ini.ReadString(kAdminSection, name_ + "-HTTPDomains", ""));
  ownedFtp_ = protocol::CommaText::split(ini.ReadString(kAdminSection, name_ + "-FTPUsers", ""));
}

void AdminUser::Save(shell::IniFile& ini) const {
  Guard g(lock_);
  // SuperUser is written as the text "1" or "0", and Load reads it back as an integer. The
  // password goes through InvertPasswordText, the same call Load applies when reading it.
  ini.WriteString(kAdminSection, name_ + "-SuperUser", super_ ? "1" : "0");
  ini.WriteString(kAdminSection, name_ + "-Password", shell::InvertPasswordText(password_));
  ini.WriteInteger(kAdminSection, name_ + "-FTPUserLimit", ftpUserLimit_);
  ini.WriteString(kAdminSection, name_ + "-Paths", protocol::CommaText::join(paths_));
  ini.WriteString(kAdminSection, name_ + "-FTPServers", protocol::CommaText::join(ftpServers_));
  ini.WriteString(kAdminSection, name_ + "-HTTPDomains", protocol::CommaText::join(webDomains_));
  ini.WriteString(kAdminSection, name_ + "-FTPUsers", protocol::CommaText::join(ownedFtp_));
}

std::string AdminUser::Name() const {
  Guard g(lock_);
  return name_;
}

void AdminUser::GetNameAndPassword(std::string& name, std::string& password) const {
  Guard g(lock_);
  name = name_;
  password = password_;
}

void AdminUser::SetNameAndPassword(std::string_view name, std::string_view password) {
  Guard g(lock_);
  name_.assign(name);
  password_.assign(password);
}

void AdminUser::SetPassword(std::string_view password) {
  Guard g(lock_);
  password_.assign(password);
}

bool AdminUser::PasswordMatches(std::string_view password) const {
  Guard g(lock_);
  return ConstantTimeEquals(password_, password);
}

bool AdminUser::PasswordEmpty() const {
  Guard g(lock_);
  return password_.empty();
}

bool AdminUser::IsSuper() const {
  Guard g(lock_);
  return super_;
}

void AdminUser::SetSuper(bool value) {
  Guard g(lock_);
  // Clearing super has no effect on root.
  super_ = value || SameAdminName(name_, kRootAdmin);
}

int32_t AdminUser::GetFTPUserLimit() const {
  Guard g(lock_);
  return ftpUserLimit_;
}

void AdminUser::SetFTPUserLimit(int32_t value) {
  Guard g(lock_);
  ftpUserLimit_ = value;
}

std::vector<std::string> AdminUser::GetPaths() const {
  Guard g(lock_);
  return paths_;
}

void AdminUser::SetPaths(const std::vector<std::string>& paths) {
  Guard g(lock_);
  paths_ = paths;
}

bool AdminUser::IsPathAllowed(std::string& path) const {
  Guard g(lock_);
  // A super administrator's path is left exactly as sent, not canonicalised.
  if (super_) return true;
  // The caller's path is rewritten to its canonical form even when the answer turns out false.
  path = canonicalFolder(path);
  for (const auto& entry : paths_) {
    if (entry.empty()) continue;
    const std::string folder = canonicalFolder(entry);
    // This is a prefix test on two slash-terminated canonical texts: "/srv/a/b/" lies in folder
    // "/srv/a/", and "/srv/a/" itself matches too.
    if (path.compare(0, folder.size(), folder) == 0) return true;
  }
  return false;
}

bool AdminUser::HoldsFTPServer(std::string_view server) const {
  Guard g(lock_);
  for (const auto& e : ftpServers_)
    if (SameAdminName(beforeStar(e), server)) return true;
  return false;
}

// Matches an entry with or without a domain part, so "web1*site" also makes web1 held.
bool AdminUser::HoldsWebServer(std::string_view server) const {
  Guard g(lock_);
  for (const auto& e : webDomains_)
    if (SameAdminName(beforeStar(e), server)) return true;
  return false;
}

bool AdminUser::HoldsHTTPDomain(std::string_view server, std::string_view domain) const {
  Guard g(lock_);
  for (const auto& e : webDomains_) {
    // Entries without '*' name a whole server rather than a domain, and are skipped so they never
    // match an empty domain.
    if (e.find('*') == std::string::npos) continue;
    if (SameAdminName(beforeStar(e), server) && SameAdminName(afterStar(e), domain)) return true;
  }
  return false;
}

std::vector<std::string> AdminUser::GetFTPServerNames() const {
  Guard g(lock_);
  std::vector<std::string> out;
  for (const auto& e : ftpServers_) out.emplace_back(beforeStar(e));
  return out;
}

std::vector<std::string> AdminUser::GetFTPServers() const {
  Guard g(lock_);
  return ftpServers_;
}

// Makes the held set equal to the servers named in items while keeping each surviving entry's
// counter; any counters written in items are ignored.
void AdminUser::SetFTPServers(const std::vector<std::string>& items) {
  Guard g(lock_);
  // The first pass appends every server not yet held with the initial counter 1. Later checks see
  // each append, so a server named twice in items is added once.
  for (auto it = items.rbegin(); it != items.rend(); ++it) {
    const std::string_view server = beforeStar(*it);
    bool held = false;
    for (const auto& e : ftpServers_) held = held || SameAdminName(beforeStar(e), server);
    if (!held) ftpServers_.push_back(std::string(server) + "*1");
  }
  // The second pass walks backwards so that erasing index i shifts no entry still to visit.
  // Example: held ["a*3","b*2"] and items ["b","c"] give ["b*2","c*1"].
  for (std::size_t i = ftpServers_.size(); i-- > 0;) {
    bool listed = false;
    for (const auto& item : items) listed = listed || SameAdminName(beforeStar(item), beforeStar(ftpServers_[i]));
    if (!listed) ftpServers_.erase(ftpServers_.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

std::vector<std::string> AdminUser::GetHTTPDomains() const {
  Guard g(lock_);
  return webDomains_;
}

void AdminUser::SetHTTPDomains(const std::vector<std::string>& items) {
  Guard g(lock_);
  webDomains_ = items;
}

std::vector<std::string> AdminUser::GetOwnedFTPAccounts() const {
  Guard g(lock_);
  return ownedFtp_;
}

int32_t AdminUser::GetRemainingFTPUsers(std::string_view server) const {
  Guard g(lock_);
  // A super administrator always gets 1, whatever its counters.
  if (super_) return 1;
  int64_t counter = 0;
  for (const auto& e : ftpServers_) {
    if (!SameAdminName(beforeStar(e), server)) continue;
    // A counter that is not a 32-bit number counts as 0.
    counter = protocol::parseDecimal(afterStar(e), INT32_MIN, INT32_MAX).value_or(0);
    break;
  }
  // Counters start at 1 on assignment, hence the + 1: limit 2 with counter 1 leaves 2, and after
  // two increments (counter 3) it leaves 0. Working in 64 bits and clamping keeps extreme values
  // from overflowing.
  const int64_t left = int64_t(ftpUserLimit_) - counter + 1;
  return static_cast<int32_t>(std::clamp<int64_t>(left, INT32_MIN, INT32_MAX));
}

// Rewrites the first entry for server with counter + delta, clamped to 32 bits, and returns the
// new counter. It returns 0 with nothing changed when the server is not held. An unreadable
// counter restarts from 0, so "a*x" incremented becomes "a*1".
int32_t AdminUser::changeCount(std::string_view server, int32_t delta) {
  Guard g(lock_);
  for (auto& e : ftpServers_) {
    if (!SameAdminName(beforeStar(e), server)) continue;
    const int64_t counter = protocol::parseDecimal(afterStar(e), INT32_MIN, INT32_MAX).value_or(0);
    const auto next = static_cast<int32_t>(std::clamp<int64_t>(counter + delta, INT32_MIN, INT32_MAX));
    e = std::string(beforeStar(e)) + "*" + std::to_string(next);
    return next;
  }
  return 0;
}

int32_t AdminUser::IncrementFTPUserCount(std::string_view server) { return changeCount(server, 1); }
int32_t AdminUser::DecrementFTPUserCount(std::string_view server) { return changeCount(server, -1); }

bool AdminUser::OwnsFTPAccount(std::string_view account, std::string_view server) const {
  // The default group counts as owned for every account check and reads no member, so it is tested
  // before locking.
  if (SameAdminName(account, shell::names::kDefaultGroup)) return true;
  Guard g(lock_);
  for (const auto& e : ownedFtp_) {
    if (e.find('*') == std::string::npos) continue;
    if (SameAdminName(beforeStar(e), server) && SameAdminName(afterStar(e), account)) return true;
  }
  return false;
}

bool AdminUser::AddOwnedFTPAccount(std::string_view server, std::string_view account) {
  // OwnsFTPAccount takes lock_ itself, so it must be called before this method locks; std::mutex
  // is not recursive, and locking first would deadlock.
  if (OwnsFTPAccount(account, server)) return false;
  Guard g(lock_);
  // Entries are stored in lower case, but lookups ignore case, so "Srv*Bob" and "srv*bob" are the
  // same account.
  ownedFtp_.push_back(lowerAscii(server) + "*" + lowerAscii(account));
  return true;
}

}  // namespace bv::admin
