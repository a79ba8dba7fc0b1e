// ZozHTTPCache: the answers one HTTP client keeps, which its cache options act on.
//
// What is kept: the whole answer (head and body) of a GET answered 200 whose body went
// to memory, asked without a range or a body, unless the answer says "no-store" or the
// request asked not to write (coNoCacheWrite); at most kMaxEntries answers of at most
// kMaxEntryBytes each, the least recently used going first. Nothing goes to disk and
// nothing outlives the client. An entry is fresh until its expiry (Cache-Control
// max-age, else Expires; "no-cache" expires at once) and stale after; an answer with
// neither has no expiry information. Validators: the ETag, and the Last-Modified date
// when it is strong (StrongLastModified).
//
// How a request uses it (see ZozHTTPRequest):
//   coAlwaysReload                        never answered from it (still written)
//   fresh, without coReloadUpdatedObjects answered from it, the server is not asked
//   no expiry and no Last-Modified, with coReloadIfNoExpireInformation: asked in full
//   otherwise, with a validator (ETag, Last-Modified): asked conditionally, and a
//                                         304 answers with the kept answer
//   coUseCacheIfNetFail                   the kept answer when the server cannot be reached
//
// Thread-safe (one mutex): the client's requests use it from its worker.
#pragma once

#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/CurlTransfer.h"

namespace zoz {

struct ZozCacheEntry {
  std::string rawHeaders;  // status line and header lines of the 200 answer
  std::string body;
  std::string etag, lastModified;
  bool hasExpiry = false;
  int64_t expiresUnix = 0;  // UTC seconds

  bool Fresh(int64_t nowUnix) const { return hasExpiry && nowUnix < expiresUnix; }
  bool HasValidator() const { return !etag.empty() || !lastModified.empty(); }
};

class ZozHTTPCache {
 public:
  static constexpr size_t kMaxEntries = 32;
  static constexpr size_t kMaxEntryBytes = 1u << 20;

  std::optional<ZozCacheEntry> Find(const std::string& key);
  // Keeps a 200 answer (replacing the one kept under key), if it may be kept.
  void Store(const std::string& key, const plat::CurlResponseHead& head, const std::string& body, int64_t nowUnix);
  // A 304 confirmed the kept answer: its expiry comes from the new head.
  void Refresh(const std::string& key, const plat::CurlResponseHead& head, int64_t nowUnix);

  // Sets the entry's expiry from an answer's head.
  static void ReadExpiry(const plat::CurlResponseHead& head, int64_t nowUnix, ZozCacheEntry& entry);
  static int64_t NowUnix();
  // Last-Modified tells versions apart only when the answer was made at least a second
  // later (its Date): a file changed within the second it was fetched keeps its date.
  // A weaker one is not kept as a validator.
  static bool StrongLastModified(const plat::CurlResponseHead& head);

 private:
  std::mutex mu_;
  std::list<std::pair<std::string, ZozCacheEntry>> entries_;  // most recently used first
};

}  // namespace zoz
