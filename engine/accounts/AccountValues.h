// What FTP and web accounts share: identity (name, kind, group, password, removal mark),
// limits and quota values with their stored keys, and the running connections.
//
// Stored keys read and written here, in the account's section: "Group", "Password"
// (every byte inverted), "UD Ratio", "Max Account Connections", "Max IP Connections",
// "Idle Timeout", "Usage Quota", "Maximum Quota", "Max Download Rate", "Max Upload Rate".
// Integers that are no number read as their default; the 64-bit values are decimal
// reals truncated toward zero ("1E2" is 100), and one that is no number reads as 0 and
// is reported. The account classes add their own keys (ftpUserGroupPermissions,
// httpUserGroupPermissions).
//
// Threads: any thread. The fields share one lock (fieldLock_, also used by the derived
// classes for their own scalar fields), the connection counts have theirs; neither is
// held while another lock is taken. Changes take the lock; the scalar fields (numbers and
// flags, RelaxedField) are read without it, as every request reads several of them.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/accounts/ConnectionCounter.h"
#include "platform/ShortLock.h"

namespace bv::shell {
class IniFile;
}

namespace bv::accounts {

// A number or flag that one thread may change (under its owner's lock) while others
// read it without a lock: each read gives a whole value, old or new.
template <typename T>
class RelaxedField {
 public:
  RelaxedField(T value = T{}) : value_(value) {}  // NOLINT: used as the plain value
  RelaxedField& operator=(T value) {
    value_.store(value, std::memory_order_relaxed);
    return *this;
  }
  RelaxedField& operator=(const RelaxedField& other) { return *this = static_cast<T>(other); }
  operator T() const { return value_.load(std::memory_order_relaxed); }  // NOLINT

 private:
  std::atomic<T> value_;
};

class AccountValues {
 public:
  // Reports a stored value that is no number: key and value.
  using Warn = std::function<void(std::string_view key, std::string_view value)>;

  AccountValues(const AccountValues&) = delete;
  AccountValues& operator=(const AccountValues&) = delete;

  std::string GetName() const;
  bool GetIsGroup() const;
  std::string GetPassword() const;
  // False and no change for a password whose stored form would corrupt the file.
  bool SetPassword(const std::string& password);
  std::string GetGroupName() const;  // empty for a group
  // Whether GetGroupName would be non-empty, read without the lock (every request asks).
  bool HasGroupName() const { return hasGroupName_ && !isGroup_; }
  // GetGroupName for the lookups every request makes: each thread keeps the names it
  // read last and takes the lock again only after the name was changed.
  std::string GetGroupNameRemembered() const;
  // False and no change for a group account or a group the owner does not have.
  virtual bool SetGroupName(const std::string& group) = 0;
  bool GetDeleted() const;
  void SetDeleted(bool deleted);

  double GetUDRatio() const;
  void SetUDRatio(double value);
  int32_t GetMaxAccountConnections() const;
  void SetMaxAccountConnections(int32_t value);
  int32_t GetMaxIPConnections() const;
  void SetMaxIPConnections(int32_t value);
  int32_t GetIdleTimeout() const;
  void SetIdleTimeout(int32_t value);
  int64_t GetMaxDownloadRate() const;
  void SetMaxDownloadRate(int64_t value);
  int64_t GetMaxUploadRate() const;
  void SetMaxUploadRate(int64_t value);
  int64_t GetUsageQuota() const;
  void SetUsageQuota(int64_t value);
  int64_t GetMaximumQuota() const;
  void SetMaximumQuota(int64_t value);
  // Adds a signed byte count; a negative sum becomes 0.
  void AddUsageQuota(int64_t delta);
  // Charges up to want bytes (want >= 0) while the usage stays within maximum (0: no
  // quota, all of want), in one step with the check, so that transfers side by side
  // never charge past it together: what was charged. whole: all of want or nothing.
  int64_t TakeUsageQuota(int64_t want, int64_t maximum, bool whole);

  // Running connections (never below 0; an address whose count reaches 0 is dropped).
  int32_t GetAccountConnections() const;
  int32_t GetIPConnections(std::string_view address) const;
  // Both limits (0 = none) checked and both counts raised in one step.
  bool TryAddConnection(std::string_view address, int32_t maxAccount, int32_t maxAddress);
  void ReleaseConnection(std::string_view address);
  size_t GetIPConnectionLineCount() const;

 protected:
  virtual ~AccountValues() = default;

  // A Warn that reports through log: "account <name>: "<key>" value "<value>" is not a
  // number; using 0".
  Warn WarnThrough(std::function<void(const std::string& line)> log) const;
  // "Group" (read in every section, taken by a user through SetGroupName, ignored by a
  // group), the password and the limit and quota keys.
  void ReadSharedKeys(const shell::IniFile& ini, const std::string& section, int32_t idleDefault, const Warn& warn);
  // "Group", "Password", "UD Ratio", the two connection limits, "Idle Timeout", then
  // afterIdle, then the quotas and rates.
  void WriteSharedKeys(shell::IniFile& ini, const std::vector<std::pair<std::string, std::string>>& afterIdle) const;
  // A 64-bit key as a truncated real (0, reported, when it is no number).
  static int64_t ReadTruncatedKey(const shell::IniFile& ini, const std::string& section, std::string_view key,
                                  const Warn& warn);

  AccountValues();

  // Under fieldLock_.
  void StoreGroupName(const std::string& name);

  mutable plat::ShortLock fieldLock_;
  std::string name_;
  std::string password_;
  RelaxedField<bool> isGroup_ = false;
  std::string groupName_;  // set through StoreGroupName
  RelaxedField<bool> hasGroupName_ = false;
  // Renewed with every group name stored, unique among all accounts (see
  // GetGroupNameRemembered).
  RelaxedField<uint64_t> groupStamp_;
  RelaxedField<bool> deleted_ = false;
  RelaxedField<double> udRatio_ = 0;
  RelaxedField<int32_t> maxAccountConnections_ = 0;
  RelaxedField<int32_t> maxIPConnections_ = 0;
  RelaxedField<int32_t> idleTimeout_ = 0;
  RelaxedField<int64_t> maxUploadRate_ = 0;
  RelaxedField<int64_t> maxDownloadRate_ = 0;
  RelaxedField<int64_t> usageQuota_ = 0;
  RelaxedField<int64_t> maximumQuota_ = 0;

  ConnectionCounter counter_;
};

// Bytes of an account's quota taken ahead for a transfer whose size is announced (a web
// upload's body): Settle charges what the transfer really used instead; whatever is
// still held when the object goes (a failed or cut transfer) is given back.
// Move-only; used on one thread at a time.
class QuotaReservation {
 public:
  QuotaReservation() = default;
  QuotaReservation(std::shared_ptr<AccountValues> account, int64_t bytes)
      : account_(std::move(account)), bytes_(bytes) {}
  QuotaReservation(QuotaReservation&& other) noexcept { *this = std::move(other); }
  QuotaReservation& operator=(QuotaReservation&& other) noexcept;
  ~QuotaReservation() { Settle(0); }
  int64_t Bytes() const { return bytes_; }
  // The transfer used this much (what it stores): the difference is given back (or
  // charged), and nothing is held any more.
  void Settle(int64_t used);

 private:
  std::shared_ptr<AccountValues> account_;
  int64_t bytes_ = 0;
};

// The account's own value; for a user whose own value is unset, its group's (one
// level: a group's value is final).
template <typename T, typename AccountPtr, typename Get, typename Unset>
T WithGroupFallback(const AccountPtr& account, const AccountPtr& group, Get get, Unset unset) {
  if (!account) return T{};
  const T own = get(*account);
  if (account->GetIsGroup() || !unset(own)) return own;
  return group ? get(*group) : own;
}

}  // namespace bv::accounts
