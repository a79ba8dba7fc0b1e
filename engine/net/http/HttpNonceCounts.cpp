#include "engine/net/http/HttpNonceCounts.h"

#include <algorithm>

namespace bv::net {

THttpNonceCounts& THttpNonceCounts::Shared() {
  static THttpNonceCounts counts;
  return counts;
}

TNonceClaim THttpNonceCounts::Claim(const HttpAuth::TNonceId& id, std::uint32_t nc, std::time_t now) {
  std::lock_guard<std::mutex> g(lock_);
  if (auto it = counts_.find(id.Key); it != counts_.end()) {
    if (nc <= it->second.nc) return TNonceClaim::Replayed;
    it->second.nc = nc;
    return TNonceClaim::Fresh;
  }
  if (id.Issued <= floor_) return TNonceClaim::Forgotten;
  MakeRoom(now);
  counts_.emplace(id.Key, Entry{nc, id.Issued});
  order_.emplace_back(id.Key, id.Issued);
  return TNonceClaim::Fresh;
}

void THttpNonceCounts::MakeRoom(std::time_t now) {
  while (counts_.size() >= maxNonces_ && !order_.empty()) {
    const auto [key, issued] = order_.front();
    order_.pop_front();
    counts_.erase(key);
    // A nonce still fresh may come back: everything issued up to it is now unknown.
    if (now < issued + HttpAuth::kNonceLifetimeSeconds) floor_ = std::max(floor_, issued);
  }
  // Expired entries at the front go too, so the queue does not outgrow the table.
  while (!order_.empty() && now >= order_.front().second + HttpAuth::kNonceLifetimeSeconds) {
    counts_.erase(order_.front().first);
    order_.pop_front();
  }
}

std::size_t THttpNonceCounts::Size() const {
  std::lock_guard<std::mutex> g(lock_);
  return counts_.size();
}

}  // namespace bv::net
