/*
 * Implements the state every account shares: one field lock guarding changes, quota charging, a
 * per-thread memo of group names, connection counts handed to counter_, and the shared ini keys.
 * Setters store under fieldLock_ while the scalar getters read the relaxed fields directly;
 * strings are copied out under the lock. ReadSharedKeys parses every key before taking the lock
 * and then stores them together, and WriteSharedKeys copies every field under the lock and writes
 * the ini without it. QuotaReservation settles through AddUsageQuota, charging or giving back the
 * difference between the bytes it holds and the bytes used.
 */
#include "engine/accounts/AccountValues.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>

#include "engine/accounts/AccountInput.h"
#include "engine/shell/IniFile.h"
#include "engine/shell/ServerIni.h"
#include "engine/shell/TextHelpers.h"

namespace bv::accounts {
namespace {

// Group-name stamps: never reused, so a stamp names one account's one name.
uint64_t NextGroupStamp() {
  // Starting at 1 means a stamp never equals the 0 an unused memo slot holds; relaxed order is
  // enough because only uniqueness matters.
  static std::atomic<uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

constexpr std::string_view kKeyGroup = "Group";
constexpr std::string_view kKeyPassword = "Password";
constexpr std::string_view kKeyRatio = "UD Ratio";
constexpr std::string_view kKeyMaxAccount = "Max Account Connections";
constexpr std::string_view kKeyMaxIP = "Max IP Connections";
constexpr std::string_view kKeyIdle = "Idle Timeout";
constexpr std::string_view kKeyUsage = "Usage Quota";
constexpr std::string_view kKeyMaximum = "Maximum Quota";
constexpr std::string_view kKeyDownRate = "Max Download Rate";
constexpr std::string_view kKeyUpRate = "Max Upload Rate";

}  // namespace

std::string AccountValues::GetName() const {
  std::lock_guard<plat::ShortLock> guard(fieldLock_);
  return name_;
}

bool AccountValues::GetIsGroup() const { return isGroup_; }

std::string AccountValues::GetPassword() const {
  std::lock_guard<plat::ShortLock> guard(fieldLock_);
  return password_;
}

bool AccountValues::SetPassword(const std::string& password) {
  // The check is pure, so it runs before the lock; a refused password leaves password_ as it was.
  if (!IsStorablePassword(password)) return false;
  std::lock_guard<plat::ShortLock> guard(fieldLock_);
  password_ = password;
  return true;
}

// Each account gets its own stamp when it is made, so its memo entries can never match another
// account's.
AccountValues::AccountValues() : groupStamp_(NextGroupStamp()) {}

// The caller holds fieldLock_. The new stamp makes every thread's memo entry for the old name
// stale, so the next GetGroupNameRemembered misses and reads again; hasGroupName_ follows the name
// so HasGroupName needs no lock.
void AccountValues::StoreGroupName(const std::string& name) {
  groupName_ = name;
  hasGroupName_ = !name.empty();
  groupStamp_ = NextGroupStamp();
}

std::string AccountValues::GetGroupNameRemembered() const {
  struct Memo {
    uint64_t stamp = 0;
    std::string name;
  };
  // Eight slots per thread, filled round robin by next % 8: the ninth distinct stamp a thread
  // reads overwrites the first.
  constexpr unsigned kMemos = 8;
  thread_local std::array<Memo, kMemos> memo;
  thread_local unsigned next = 0;
  if (isGroup_) return {};
  // Read without the lock; stamps are never reused, so a slot with an equal stamp holds the name
  // stored with that stamp.
  const uint64_t stamp = groupStamp_;
  for (const Memo& m : memo)
    if (m.stamp == stamp) return m.name;
  Memo& m = memo[next++ % kMemos];
  std::lock_guard<plat::ShortLock> guard(fieldLock_);
  // The stamp is read again under the lock instead of reusing stamp, so it is the one
  // StoreGroupName stored together with this name.
  m.stamp = groupStamp_;  // the name and its stamp as one
  m.name = groupName_;
  return m.name;
}

std::string AccountValues::GetGroupName() const {
  std::lock_guard<plat::ShortLock> guard(fieldLock_);
  // A group answers empty whatever groupName_ holds.
  return isGroup_ ? std::string() : groupName_;
}

bool AccountValues::GetDeleted() const { return deleted_; }

void AccountValues::SetDeleted(bool deleted) {
  std::lock_guard<plat::ShortLock> guard(fieldLock_);
  deleted_ = deleted;
}

// Each getter reads its relaxed field without the lock; each setter stores under fieldLock_.
#define BV_FIELD_ACCESSORS(Type, Name, field)         \
  Type AccountValues::Get##Name() const { return field; } \
  void AccountValues::Set##Name(Type value) {         \
    std::lock_guard<plat::ShortLock> guard(fieldLock_);    \
    field = value;                                    \
  }

BV_FIELD_ACCESSORS(double, UDRatio, udRatio_)
BV_FIELD_ACCESSORS(int32_t, MaxAccountConnections, maxAccountConnections_)
BV_FIELD_ACCESSORS(int32_t, MaxIPConnections, maxIPConnections_)
BV_FIELD_ACCESSORS(int32_t, IdleTimeout, idleTimeout_)
BV_FIELD_ACCESSORS(int64_t, MaxDownloadRate, maxDownloadRate_)
BV_FIELD_ACCESSORS(int64_t, MaxUploadRate, maxUploadRate_)
BV_FIELD_ACCESSORS(int64_t, UsageQuota, usageQuota_)
BV_FIELD_ACCESSORS(int64_t, MaximumQuota, maximumQuota_)

#undef BV_FIELD_ACCESSORS

void AccountValues::AddUsageQuota(int64_t delta) {
  std::lock_guard<plat::ShortLock> guard(fieldLock_);
  int64_t sum = 0;
  // Saturates: usage INT64_MAX - 10 plus 20 gives INT64_MAX, and an overflow with a negative delta
  // gives 0. A negative sum (usage 5, delta -8) is stored as 0.
  if (__builtin_add_overflow(static_cast<int64_t>(usageQuota_), delta, &sum)) sum = delta > 0 ? INT64_MAX : 0;
  usageQuota_ = sum < 0 ? 0 : sum;
}

int64_t AccountValues::TakeUsageQuota(int64_t want, int64_t maximum, bool whole) {
  // Zero or negative want charges nothing and takes no lock.
  if (want <= 0) return 0;
  std::lock_guard<plat::ShortLock> guard(fieldLock_);
  int64_t room = want;
  // Example: maximum 100, usage 90, want 30 gives room 10; with whole, 10 < 30 returns 0 and
  // charges nothing. Usage at or above maximum gives room 0; maximum 0 gives all of want.
  if (maximum != 0) room = maximum > usageQuota_ ? std::min(want, maximum - usageQuota_) : 0;
  if (whole && room < want) return 0;
  int64_t sum = 0;
  // The room check and the charge share one lock hold, so two transfers cannot both take the same
  // last bytes; the sum saturates at INT64_MAX.
  usageQuota_ = __builtin_add_overflow(static_cast<int64_t>(usageQuota_), room, &sum) ? INT64_MAX : sum;
  return room;
}

QuotaReservation& QuotaReservation::operator=(QuotaReservation&& other) noexcept {
  if (this != &other) {
    // Gives back everything this reservation still holds before taking over other's; other keeps
    // no bytes and an empty account_, so its own Settle does nothing.
    Settle(0);
    account_ = std::move(other.account_);
    bytes_ = other.bytes_;
    other.bytes_ = 0;
  }
  return *this;
}

void QuotaReservation::Settle(int64_t used) {
  // Adds used - bytes_: 1000 held and 600 used gives 400 back, 1200 used charges 200 more.
  // Resetting afterwards makes a second Settle or the destructor do nothing.
  if (account_ && used != bytes_) account_->AddUsageQuota(used - bytes_);
  account_.reset();
  bytes_ = 0;
}

// The connection counts have their own locks in counter_ and never take fieldLock_.
int32_t AccountValues::GetAccountConnections() const { return counter_.GetTotal(); }
int32_t AccountValues::GetIPConnections(std::string_view address) const { return counter_.GetAddress(address); }
bool AccountValues::TryAddConnection(std::string_view address, int32_t maxAccount, int32_t maxAddress) {
  return counter_.TryAdd(address, maxAccount, maxAddress);
}
void AccountValues::ReleaseConnection(std::string_view address) { counter_.Release(address); }
size_t AccountValues::GetIPConnectionLineCount() const { return counter_.AddressCount(); }

// --- stored keys --------------------------------------------------------------------------

int64_t AccountValues::ReadTruncatedKey(const shell::IniFile& ini, const std::string& section, std::string_view key,
                                        const Warn& warn) {
  // A missing key reads as "0", which is 0 without a report; only present text that is no number
  // is reported, and only when warn is set.
  const std::string text = ini.ReadString(section, key, "0");
  int64_t value = 0;
  if (!ParseTruncated(text, value)) {
    if (warn) warn(key, text);
    value = 0;
  }
  return value;
}

AccountValues::Warn AccountValues::WarnThrough(std::function<void(const std::string& line)> log) const {
  // The name is taken once, when WarnThrough is called, and every later message uses it.
  return [name = GetName(), log = std::move(log)](std::string_view key, std::string_view value) {
    log("account " + name + ": \"" + std::string(key) + "\" value \"" + std::string(value) + "\" is not a number; using 0");
  };
}

void AccountValues::ReadSharedKeys(const shell::IniFile& ini, const std::string& section, int32_t idleDefault,
                                   const Warn& warn) {
  // Every account's section holds "Group" (a group's is written empty); only a user takes it.
  const std::string group = ini.ReadString(section, kKeyGroup, "");
  // A group ignores the key; an empty value leaves a user's current group as it was. SetGroupName
  // may refuse the name.
  if (!GetIsGroup() && !group.empty()) SetGroupName(group);
  const std::string password = shell::InvertPasswordText(ini.ReadString(section, kKeyPassword, ""));
  const std::string ratioText = ini.ReadString(section, kKeyRatio, "0");
  double ratio = 0;
  // A ratio that does not parse, or parses to infinity or NaN, becomes 0 and is reported.
  if (!shell::ParseDouble(ratioText, ratio) || !std::isfinite(ratio)) {
    if (warn) warn(kKeyRatio, ratioText);
    ratio = 0;
  }
  // The 32-bit limits fall back silently through StrToIntDef; idleDefault serves both as the
  // missing-key text and as the fallback for text that is no number.
  const int32_t maxAccount = shell::StrToIntDef(ini.ReadString(section, kKeyMaxAccount, "0"), 0);
  const int32_t maxIP = shell::StrToIntDef(ini.ReadString(section, kKeyMaxIP, "0"), 0);
  const int32_t idle = shell::StrToIntDef(ini.ReadString(section, kKeyIdle, std::to_string(idleDefault)), idleDefault);
  const int64_t usage = ReadTruncatedKey(ini, section, kKeyUsage, warn);
  const int64_t maximum = ReadTruncatedKey(ini, section, kKeyMaximum, warn);
  const int64_t down = ReadTruncatedKey(ini, section, kKeyDownRate, warn);
  const int64_t up = ReadTruncatedKey(ini, section, kKeyUpRate, warn);
  // Only the stores run under the lock; none of the ini reads above do.
  std::lock_guard<plat::ShortLock> guard(fieldLock_);
  password_ = password;
  udRatio_ = ratio;
  maxAccountConnections_ = maxAccount;
  maxIPConnections_ = maxIP;
  idleTimeout_ = idle;
  usageQuota_ = usage;
  maximumQuota_ = maximum;
  maxDownloadRate_ = down;
  maxUploadRate_ = up;
}

void AccountValues::WriteSharedKeys(shell::IniFile& ini,
                                    const std::vector<std::pair<std::string, std::string>>& afterIdle) const {
  // Every field is copied under one lock hold, so the section is written from one consistent
  // snapshot, and the ini is written without fieldLock_ held.
  std::string section, group, password;
  double ratio;
  int32_t maxAccount, maxIP, idle;
  int64_t usage, maximum, down, up;
  {
    std::lock_guard<plat::ShortLock> guard(fieldLock_);
    section = name_;
    // A group writes "Group" empty, the form ReadSharedKeys ignores for groups.
    group = isGroup_ ? std::string() : groupName_;
    password = password_;
    ratio = udRatio_;
    maxAccount = maxAccountConnections_;
    maxIP = maxIPConnections_;
    idle = idleTimeout_;
    usage = usageQuota_;
    maximum = maximumQuota_;
    down = maxDownloadRate_;
    up = maxUploadRate_;
  }
  ini.WriteString(section, kKeyGroup, group);
  ini.WriteString(section, kKeyPassword, shell::InvertPasswordText(password));
  ini.WriteString(section, kKeyRatio, RatioText(ratio));
  ini.WriteInteger(section, kKeyMaxAccount, maxAccount);
  ini.WriteInteger(section, kKeyMaxIP, maxIP);
  ini.WriteInteger(section, kKeyIdle, idle);
  // The derived classes' keys go between "Idle Timeout" and "Usage Quota", fixing the order of
  // keys in the section.
  for (const auto& [key, value] : afterIdle) ini.WriteString(section, key, value);
  ini.WriteInteger(section, kKeyUsage, usage);
  ini.WriteInteger(section, kKeyMaximum, maximum);
  ini.WriteInteger(section, kKeyDownRate, down);
  ini.WriteInteger(section, kKeyUpRate, up);
}

}  // namespace bv::accounts
