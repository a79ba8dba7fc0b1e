#include "engine/accounts/ConnectionCounter.h"

namespace bv::accounts {

int32_t ConnectionCounter::GetTotal() const {
  std::lock_guard<plat::ShortLock> guard(lock_);
  return total_;
}

void ConnectionCounter::SetTotal(int32_t count) {
  std::lock_guard<plat::ShortLock> guard(lock_);
  total_ = count < 0 ? 0 : count;
}

void ConnectionCounter::IncTotal() {
  std::lock_guard<plat::ShortLock> guard(lock_);
  if (total_ < INT32_MAX) ++total_;
}

void ConnectionCounter::DecTotal() {
  std::lock_guard<plat::ShortLock> guard(lock_);
  if (total_ > 0) --total_;
}

int32_t ConnectionCounter::GetAddress(std::string_view address) const {
  std::lock_guard<plat::ShortLock> guard(lock_);
  const auto it = byAddress_.find(address);
  return it == byAddress_.end() ? 0 : it->second;
}

void ConnectionCounter::SetAddress(std::string_view address, int32_t count) {
  std::lock_guard<plat::ShortLock> guard(lock_);
  const auto it = byAddress_.find(address);
  if (count <= 0) {
    if (it != byAddress_.end()) byAddress_.erase(it);
  } else if (it != byAddress_.end()) {
    it->second = count;
  } else {
    byAddress_.emplace(std::string(address), count);
  }
}

void ConnectionCounter::IncAddress(std::string_view address) {
  std::lock_guard<plat::ShortLock> guard(lock_);
  const auto it = byAddress_.find(address);
  if (it == byAddress_.end()) {
    byAddress_.emplace(std::string(address), 1);
  } else if (it->second < INT32_MAX) {
    ++it->second;
  }
}

void ConnectionCounter::DecAddress(std::string_view address) {
  std::lock_guard<plat::ShortLock> guard(lock_);
  const auto it = byAddress_.find(address);
  if (it != byAddress_.end() && --it->second <= 0) byAddress_.erase(it);
}

bool ConnectionCounter::TryAdd(std::string_view address, int32_t maxTotal, int32_t maxAddress) {
  std::lock_guard<plat::ShortLock> guard(lock_);
  if (maxTotal > 0 && total_ >= maxTotal) return false;
  auto it = byAddress_.find(address);
  const int32_t fromAddress = it == byAddress_.end() ? 0 : it->second;
  if (maxAddress > 0 && fromAddress >= maxAddress) return false;
  ++total_;
  if (it == byAddress_.end()) {
    byAddress_.emplace(std::string(address), 1);
  } else {
    ++it->second;
  }
  return true;
}

void ConnectionCounter::Release(std::string_view address) {
  std::lock_guard<plat::ShortLock> guard(lock_);
  if (total_ > 0) --total_;
  const auto it = byAddress_.find(address);
  if (it != byAddress_.end() && --it->second <= 0) byAddress_.erase(it);
}

size_t ConnectionCounter::AddressCount() const {
  std::lock_guard<plat::ShortLock> guard(lock_);
  return byAddress_.size();
}

}  // namespace bv::accounts
