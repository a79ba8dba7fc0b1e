/*
 * Keeps a small in-memory list of whole 200 answers, most recently used first, guarded by one
 * mutex. Store decides whether an answer may be kept and works out its validators and expiry. Find
 * moves a hit to the front and returns a copy of it. Refresh reapplies expiry from a 304's head.
 * Expiry comes from Cache-Control directives, parsed without regard to case, or else from the
 * Expires header.
 */
#include "upgrade/ZozHTTPCache.h"

#include <cctype>
#include <chrono>

#include "upgrade/ZozDateTime.h"

namespace zoz {
namespace {

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The value of one Cache-Control directive ("max-age=60" -> "60"), whether it is there.
bool directive(const std::string& cacheControl, const std::string& name, std::string& value) {
  // Matching runs on a lowered copy, so the returned value is lower case too.
  std::string cc = lower(cacheControl);
  size_t pos = 0;
  while (pos < cc.size()) {
    size_t end = cc.find(',', pos);
    if (end == std::string::npos) end = cc.size();
    std::string item = cc.substr(pos, end - pos);
    // Items are trimmed of spaces and tabs; an item of blanks only becomes empty.
    size_t b = item.find_first_not_of(" \t"), e = item.find_last_not_of(" \t");
    item = b == std::string::npos ? std::string() : item.substr(b, e - b + 1);
    // The key is the text before the first '=': " max-age=60" gives key "max-age" and value "60",
    // while a bare "no-store" gives an empty value.
    std::string key = item.substr(0, item.find('='));
    if (key == name) {
      value = item.find('=') == std::string::npos ? std::string() : item.substr(item.find('=') + 1);
      return true;
    }
    pos = end + 1;
  }
  return false;
}

}  // namespace

int64_t ZozHTTPCache::NowUnix() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

void ZozHTTPCache::ReadExpiry(const plat::CurlResponseHead& head, int64_t nowUnix, ZozCacheEntry& entry) {
  const std::string cc = head.header("Cache-Control");
  std::string value;
  entry.hasExpiry = false;
  // no-cache wins over max-age and Expires because it is checked first.
  if (directive(cc, "no-cache", value)) {
    entry.hasExpiry = true;
    entry.expiresUnix = nowUnix;  // stale at once: always asked again
  } else if (directive(cc, "max-age", value)) {
    int64_t age = 0;
    // Only 1 to 10 decimal digits count, so stoll cannot overflow; anything else (empty, signed,
    // quoted) leaves age 0, which expires the entry at once.
    bool digits = !value.empty() && value.size() <= 10;
    for (char c : value) digits = digits && c >= '0' && c <= '9';
    if (digits) age = std::stoll(value);
    entry.hasExpiry = true;
    entry.expiresUnix = nowUnix + age;
  } else if (head.has("Expires")) {
    const DateTime t = InternetTimeToDateTime(head.header("Expires"));
    entry.hasExpiry = true;  // an unreadable date is in the past
    entry.expiresUnix = t == 0 ? nowUnix : LocalDateTimeToUnix(t);
  }
}

bool ZozHTTPCache::StrongLastModified(const plat::CurlResponseHead& head) {
  const DateTime modified = InternetTimeToDateTime(head.header("Last-Modified"));
  const DateTime date = InternetTimeToDateTime(head.header("Date"));
  // Strong only when both dates parse and Date is at least a second after Last-Modified: a file
  // modified at 12:00:00 and served at 12:00:00 gives 0, so its date is not kept.
  return modified != 0 && date != 0 && LocalDateTimeToUnix(date) - LocalDateTimeToUnix(modified) >= 1;
}

std::optional<ZozCacheEntry> ZozHTTPCache::Find(const std::string& key) {
  std::lock_guard<std::mutex> lock(mu_);
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->first != key) continue;
    // splice moves the hit to the front without copying, marking it most recently used.
    entries_.splice(entries_.begin(), entries_, it);
    return entries_.front().second;
  }
  return std::nullopt;
}

void ZozHTTPCache::Store(const std::string& key, const plat::CurlResponseHead& head, const std::string& body,
                         int64_t nowUnix) {
  std::string value;
  // Only 200 answers no larger than kMaxEntryBytes and without no-store are kept.
  if (head.status != 200 || body.size() > kMaxEntryBytes || directive(head.header("Cache-Control"), "no-store", value))
    return;
  ZozCacheEntry e;
  e.rawHeaders = head.rawHeaders;
  e.body = body;
  e.etag = head.header("ETag");
  if (StrongLastModified(head)) e.lastModified = head.header("Last-Modified");
  ReadExpiry(head, nowUnix, e);
  std::lock_guard<std::mutex> lock(mu_);
  // A new answer replaces any older one under the same key, so keys stay unique.
  entries_.remove_if([&key](const auto& p) { return p.first == key; });
  entries_.emplace_front(key, std::move(e));
  // At most one entry is over the limit after an insert, so dropping the back once restores
  // kMaxEntries.
  if (entries_.size() > kMaxEntries) entries_.pop_back();
}

void ZozHTTPCache::Refresh(const std::string& key, const plat::CurlResponseHead& head, int64_t nowUnix) {
  std::lock_guard<std::mutex> lock(mu_);
  // Only the expiry changes; body, headers and validators stay those of the kept 200.
  for (auto& [k, e] : entries_)
    if (k == key) ReadExpiry(head, nowUnix, e);
}

}  // namespace zoz
