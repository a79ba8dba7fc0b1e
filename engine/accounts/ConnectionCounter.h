// The running connections (FTP) or requests (web) of one account: a total and one
// count per client address, and the ticket that gives back what it counted.
//
// Counts never go below 0, and an address whose count reaches 0 is dropped, so the
// table holds only addresses in use. TryAdd checks both limits and raises both counts
// in one step under one lock, so concurrent admissions never pass a limit.
//
// Threads: any thread. The counts are kept in shards, one per group of threads, so
// that the carriers counting the same busy account (Guest of a public site) each
// touch a lock of their own: an admission without limits takes its thread's shard
// only. An admission with a limit, a setter and every reader hold all shards at once
// and see the sums. A release lowers its thread's shard, or another shard that still
// counts the address when the admission was made elsewhere, so no count goes below
// 0. Shards are made on first use; an account never used costs one pointer. Owned by
// the account object it belongs to.
#pragma once

#include <cstdint>
#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/ShortLock.h"
#include "platform/ThreadSlot.h"

namespace bv::accounts {

class ConnectionCounter {
 public:
  ConnectionCounter() = default;
  ConnectionCounter(const ConnectionCounter&) = delete;
  ConnectionCounter& operator=(const ConnectionCounter&) = delete;

  int32_t GetTotal() const;
  void SetTotal(int32_t count);  // below 0 becomes 0
  void IncTotal();
  void DecTotal();               // never below 0
  int32_t GetAddress(std::string_view address) const;
  // A count of 0 or less drops the address.
  void SetAddress(std::string_view address, int32_t count);
  void IncAddress(std::string_view address);
  void DecAddress(std::string_view address);
  // Limits of 0 or less mean none. False changes nothing.
  bool TryAdd(std::string_view address, int32_t maxTotal, int32_t maxAddress);
  // Lowers both counts by one (never below 0).
  void Release(std::string_view address);
  size_t AddressCount() const;

 private:
  static constexpr size_t kShards = plat::kThreadGroups;
  struct alignas(64) Shard {
    plat::ShortLock lock;
    int32_t total = 0;
    std::map<std::string, int32_t, std::less<>> byAddress;
  };
  struct Shards {
    std::array<Shard, kShards> shard;
  };
  class AllHeld;

  Shards& shards() const;
  static size_t HomeShard();
  // Under the shard's lock: lowers the total / the address's count when above 0.
  static bool LowerTotal(Shard& s);
  static bool LowerAddress(Shard& s, std::string_view address);
  static void Raise(Shard& s, std::string_view address, int32_t by);

  plat::MadeOnFirstUse<Shards> shards_;
};

// One admitted connection or request, counted on the account object that admitted it.
// Releasing (explicitly or by destruction) lowers that object's counts once, never
// below 0, even when the account was removed or replaced meanwhile. Move-only; owned
// by the connection. AccountT must offer ReleaseConnection(address).
template <typename AccountT>
class CountedConnection {
 public:
  CountedConnection() = default;
  CountedConnection(std::shared_ptr<AccountT> account, std::string address)
      : account_(std::move(account)), address_(std::move(address)) {}
  CountedConnection(CountedConnection&& other) noexcept = default;
  CountedConnection& operator=(CountedConnection&& other) noexcept {
    if (this != &other) {
      Release();
      account_ = std::move(other.account_);
      address_ = std::move(other.address_);
    }
    return *this;
  }
  CountedConnection(const CountedConnection&) = delete;
  CountedConnection& operator=(const CountedConnection&) = delete;
  ~CountedConnection() { Release(); }

  explicit operator bool() const { return account_ != nullptr; }
  const std::shared_ptr<AccountT>& Account() const { return account_; }
  void Release() {
    if (!account_) return;
    account_->ReleaseConnection(address_);
    account_.reset();
    address_.clear();
  }

 private:
  std::shared_ptr<AccountT> account_;
  std::string address_;
};

}  // namespace bv::accounts
