// HttpNonceCounts: the highest nonce count accepted for each Digest nonce, so that a
// captured Authorization value is refused when it is sent again - from the same address
// or another - instead of opening the server until its nonce goes stale.
//
//   switch (THttpNonceCounts::Shared().Claim(id, nc, now)) {
//     case TNonceClaim::Fresh:     accept the request
//     case TNonceClaim::Replayed:  refuse it (the password is right, the value is old)
//     case TNonceClaim::Forgotten: refuse it as stale: the client asks for a new nonce
//   }
//
// Claim is called only for credentials whose response is right, so a client that does
// not know the password never fills the table. A count must be higher than every count
// accepted before for the same nonce (RFC 7616: nc increases with each request).
//
// Bounded: at most kMaxNonces entries. An entry is needed only while its nonce is
// fresh (HttpAuth::kNonceLifetimeSeconds); when the table is full the oldest entries go,
// expired ones first. The latest issue time of a nonce dropped while still fresh is
// kept as a floor: a nonce issued no later than it and not in the table may have been
// used, so it is answered Forgotten, never taken for a first use.
//
// One table per process, since every server of the process accepts every nonce it
// issued. Thread-safe: one mutex (web workers and the service thread call it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <deque>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "engine/net/http/HttpAuth.h"

namespace bv::net {

enum class TNonceClaim { Fresh, Replayed, Forgotten };

class THttpNonceCounts {
 public:
  static constexpr std::size_t kMaxNonces = 65536;

  explicit THttpNonceCounts(std::size_t maxNonces = kMaxNonces) : maxNonces_(maxNonces < 1 ? 1 : maxNonces) {}

  static THttpNonceCounts& Shared();

  TNonceClaim Claim(const HttpAuth::TNonceId& id, std::uint32_t nc, std::time_t now);
  std::size_t Size() const;

 private:
  struct Entry {
    std::uint32_t nc;
    std::time_t issued;
  };
  void MakeRoom(std::time_t now);

  const std::size_t maxNonces_;
  mutable std::mutex lock_;
  std::unordered_map<std::uint64_t, Entry> counts_;
  std::deque<std::pair<std::uint64_t, std::time_t>> order_;  // keys in the order they came
  std::time_t floor_ = 0;  // latest issue time of a fresh nonce that was dropped
};

}  // namespace bv::net
