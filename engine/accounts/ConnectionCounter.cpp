/*
 * Counts an account's open connections, overall and per address, spread over shards chosen by
 * thread group, so threads mostly touch only their own shard's lock. Each shard holds a total and
 * a map of address counts, and a true count is the sum over all shards. Reads, limit checks and
 * corrections hold every shard through AllHeld, while TryAdd without limits and the usual Release
 * lock the home shard alone. Lowering looks in the home shard first and then in any shard, since a
 * connection may be released on a thread group other than the one that admitted it.
 */
#include "engine/accounts/ConnectionCounter.h"

#include <climits>
#include <set>


namespace bv::accounts {

// Holds every shard, taken in index order (a thread holding one shard never asks for
// another, so the order cannot deadlock).
class ConnectionCounter::AllHeld {
 public:
  explicit AllHeld(Shards& all) : all_(all) {
    for (Shard& s : all_.shard) s.lock.lock();
  }
  ~AllHeld() {
    for (Shard& s : all_.shard) s.lock.unlock();
  }
  AllHeld(const AllHeld&) = delete;
  AllHeld& operator=(const AllHeld&) = delete;

  int64_t Total() const {
    int64_t sum = 0;
    // Summed in 64 bits so that several shard totals near INT32_MAX cannot overflow before Clamp.
    for (const Shard& s : all_.shard) sum += s.total;
    return sum;
  }
  int64_t Address(std::string_view address) const {
    int64_t sum = 0;
    for (const Shard& s : all_.shard) {
      const auto it = s.byAddress.find(address);
      if (it != s.byAddress.end()) sum += it->second;
    }
    return sum;
  }

 private:
  Shards& all_;
};

namespace {
int32_t Clamp(int64_t v) { return v > INT32_MAX ? INT32_MAX : static_cast<int32_t>(v); }
}  // namespace

ConnectionCounter::Shards& ConnectionCounter::shards() const { return shards_.Get(); }

size_t ConnectionCounter::HomeShard() { return plat::ThreadGroup(); }

bool ConnectionCounter::LowerTotal(Shard& s) {
  // Never goes below 0; false tells the caller to try another shard.
  if (s.total <= 0) return false;
  --s.total;
  return true;
}

bool ConnectionCounter::LowerAddress(Shard& s, std::string_view address) {
  const auto it = s.byAddress.find(address);
  if (it == s.byAddress.end()) return false;
  // An address is erased when it reaches 0, so AddressCount only sees addresses that still have
  // connections.
  if (--it->second <= 0) s.byAddress.erase(it);
  return true;
}

void ConnectionCounter::Raise(Shard& s, std::string_view address, int32_t by) {
  const auto it = s.byAddress.find(address);
  if (it == s.byAddress.end()) {
    s.byAddress.emplace(std::string(address), by);
  } else {
    // Saturates: INT32_MAX - 1 raised by 5 gives INT32_MAX.
    it->second = it->second > INT32_MAX - by ? INT32_MAX : it->second + by;
  }
}

int32_t ConnectionCounter::GetTotal() const {
  AllHeld all(shards());
  return Clamp(all.Total());
}

void ConnectionCounter::SetTotal(int32_t count) {
  Shards& sh = shards();
  AllHeld all(sh);
  // Every shard is cleared and the whole count goes home, so the sum equals count; a negative
  // count becomes 0.
  for (Shard& s : sh.shard) s.total = 0;
  sh.shard[HomeShard()].total = count < 0 ? 0 : count;
}

void ConnectionCounter::IncTotal() {
  Shards& sh = shards();
  AllHeld all(sh);
  // Checked against the sum over all shards, which keeps the total at most INT32_MAX.
  if (all.Total() < INT32_MAX) ++sh.shard[HomeShard()].total;
}

void ConnectionCounter::DecTotal() {
  Shards& sh = shards();
  AllHeld all(sh);
  // Home shard first, then the first shard with a count; when every shard is at 0, nothing
  // changes.
  if (LowerTotal(sh.shard[HomeShard()])) return;
  for (Shard& s : sh.shard)
    if (LowerTotal(s)) return;
}

int32_t ConnectionCounter::GetAddress(std::string_view address) const {
  AllHeld all(shards());
  return Clamp(all.Address(address));
}

void ConnectionCounter::SetAddress(std::string_view address, int32_t count) {
  Shards& sh = shards();
  AllHeld all(sh);
  for (Shard& s : sh.shard) {
    const auto it = s.byAddress.find(address);
    if (it != s.byAddress.end()) s.byAddress.erase(it);
  }
  if (count > 0) Raise(sh.shard[HomeShard()], address, count);
}

void ConnectionCounter::IncAddress(std::string_view address) {
  Shards& sh = shards();
  AllHeld all(sh);
  if (all.Address(address) < INT32_MAX) Raise(sh.shard[HomeShard()], address, 1);
}

void ConnectionCounter::DecAddress(std::string_view address) {
  Shards& sh = shards();
  AllHeld all(sh);
  if (LowerAddress(sh.shard[HomeShard()], address)) return;
  for (Shard& s : sh.shard)
    if (LowerAddress(s, address)) return;
}

bool ConnectionCounter::TryAdd(std::string_view address, int32_t maxTotal, int32_t maxAddress) {
  Shards& sh = shards();
  Shard& home = sh.shard[HomeShard()];
  // With no limit there is nothing to check against other shards, so only the home lock is taken.
  if (maxTotal <= 0 && maxAddress <= 0) {
    std::lock_guard<plat::ShortLock> guard(home.lock);
    if (home.total < INT32_MAX) ++home.total;
    Raise(home, address, 1);
    return true;
  }
  AllHeld all(sh);
  // The check and the rise share one hold of every lock, so two admissions cannot both pass the
  // last slot: with maxTotal 3 and a total of 3, the request is refused.
  if (maxTotal > 0 && all.Total() >= maxTotal) return false;
  if (maxAddress > 0 && all.Address(address) >= maxAddress) return false;
  ++home.total;
  Raise(home, address, 1);
  return true;
}

void ConnectionCounter::Release(std::string_view address) {
  Shards& sh = shards();
  Shard& home = sh.shard[HomeShard()];
  {
    // The usual case: admitted on this thread, so both counts are here.
    std::lock_guard<plat::ShortLock> guard(home.lock);
    const auto it = home.byAddress.find(address);
    // The fast path needs both counts in the home shard; otherwise the full lock below searches
    // every shard.
    if (home.total > 0 && it != home.byAddress.end()) {
      --home.total;
      if (--it->second <= 0) home.byAddress.erase(it);
      return;
    }
  }
  AllHeld all(sh);
  // Each count is lowered at most once, the home shard first, then the first other shard that has
  // it.
  bool total = LowerTotal(home);
  bool counted = LowerAddress(home, address);
  for (Shard& s : sh.shard) {
    if (!total) total = LowerTotal(s);
    if (!counted) counted = LowerAddress(s, address);
  }
}

size_t ConnectionCounter::AddressCount() const {
  Shards& sh = shards();
  AllHeld all(sh);
  // The set removes an address counted in several shards; its views point into map keys that stay
  // alive while every shard is held.
  std::set<std::string_view> seen;
  for (const Shard& s : sh.shard)
    for (const auto& [address, count] : s.byAddress) seen.insert(address);
  return seen.size();
}

}  // namespace bv::accounts
