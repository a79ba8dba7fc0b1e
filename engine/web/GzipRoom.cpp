/*
 * Keeps one atomic count of gzip bytes for the whole process and a keyed cache of file members. A
 * GzipRoom adds its bytes to the count when made and gives them back on Keep, move-assignment or
 * destruction; GzipMember stores the room beside the bytes in one Member, so they return with the
 * last pointer. The cache map, its recency list and its byte total are guarded by keptMutex, and
 * making marks keys in progress so other callers wait on madeOne.
 */
#include "engine/web/GzipRoom.h"

#include <atomic>
#include <condition_variable>
#include <list>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "engine/web/CA2GZIPT.h"

namespace bv::web {
namespace {

std::atomic<size_t> inUse{0};

// A member with its room: the room goes back when the last answer sending it, and the
// list of members kept, have let it go.
struct Member {
  std::string bytes;
  GzipRoom room;
};

struct Kept {
  std::shared_ptr<const std::string> member;
  std::list<std::string>::iterator use;
};

std::mutex keptMutex;
std::condition_variable madeOne;
std::unordered_map<std::string, Kept> kept;
std::list<std::string> uses;  // keys, the one used last first
size_t keptBytes = 0;
std::unordered_set<std::string> making;

void keep(const std::string& key, const std::shared_ptr<const std::string>& member) {
  // A member larger than the whole cache is never kept; otherwise the new entry, at the front,
  // survives the loop below, because once every older entry is gone the total is its own size,
  // within the limit.
  if (member->size() > kGzipKept) return;
  uses.push_front(key);
  kept[key] = Kept{member, uses.begin()};
  keptBytes += member->size();
  while (keptBytes > kGzipKept && !uses.empty()) {
    auto it = kept.find(uses.back());
    keptBytes -= it->second.member->size();
    kept.erase(it);
    uses.pop_back();
  }
}

}  // namespace

GzipRoom::GzipRoom(size_t bytes) {
  if (bytes == 0) return;
  size_t now = inUse.load(std::memory_order_relaxed);
  do {
    // Checked by subtraction so the sum never overflows: with 40 MiB in use, 10 MiB is refused
    // because 40 MiB exceeds 48 - 10 = 38 MiB; a failed exchange reloads now and the check runs
    // again.
    if (bytes > kGzipRoom || now > kGzipRoom - bytes) return;
  } while (!inUse.compare_exchange_weak(now, now + bytes, std::memory_order_relaxed));
  held_ = bytes;
}

GzipRoom& GzipRoom::operator=(GzipRoom&& other) noexcept {
  if (this != &other) {
    Keep(0);
    held_ = other.held_;
    other.held_ = 0;
  }
  return *this;
}

void GzipRoom::Keep(size_t bytes) {
  if (bytes >= held_) return;
  inUse.fetch_sub(held_ - bytes, std::memory_order_relaxed);
  held_ = bytes;
}

size_t GzipRoom::InUse() { return inUse.load(std::memory_order_relaxed); }

std::shared_ptr<const std::string> GzipMember(const std::string& plain, int level) {
  const size_t bound = CA2GZIPT::GrowthStepFor(plain.size());
  GzipRoom room(bound);
  if (!room) return nullptr;
  CA2GZIPT z(level, bound);
  if (!z.Compress(plain.data(), plain.size())) return nullptr;
  auto m = std::make_shared<Member>(Member{z.TakeOutput(), std::move(room)});
  m->room.Keep(m->bytes.size());
  // Aliasing pointer: callers see only the bytes, but the whole Member, and with it the room,
  // lives until the last copy is dropped.
  return std::shared_ptr<const std::string>(m, &m->bytes);
}

std::shared_ptr<const std::string> KeptGzipMember(const std::string& key) {
  std::lock_guard<std::mutex> lock(keptMutex);
  auto it = kept.find(key);
  if (it == kept.end()) return nullptr;
  uses.splice(uses.begin(), uses, it->second.use);
  return it->second.member;
}

std::shared_ptr<const std::string> GzipMemberOf(const std::string& key, size_t plainSize, int level,
                                                const std::function<bool(std::string& plain)>& read,
                                                bool& unreadable) {
  unreadable = false;
  const auto make = [&]() -> std::shared_ptr<const std::string> {
    // The plain copy counts against the room as well; a plainSize of 0 holds nothing, so the copy
    // tests false and no member is made.
    GzipRoom copy(plainSize);  // the plain copy, while the member is made
    if (!copy) return nullptr;
    std::string plain;
    if (!read(plain)) {
      unreadable = true;
      return nullptr;
    }
    return GzipMember(plain, level);
  };
  if (key.empty()) return make();
  std::unique_lock<std::mutex> lock(keptMutex);
  for (;;) {
    if (auto it = kept.find(key); it != kept.end()) {
      uses.splice(uses.begin(), uses, it->second.use);
      return it->second.member;
    }
    if (!making.contains(key)) break;
    // Another caller is making this key; after every finish the loop looks again, so an attempt
    // that made nothing leaves the key free for a waiter to try itself.
    madeOne.wait(lock);
  }
  making.insert(key);
  lock.unlock();
  std::shared_ptr<const std::string> member;
  try {
    member = make();
  } catch (...) {
    lock.lock();
    making.erase(key);
    madeOne.notify_all();
    throw;
  }
  lock.lock();
  making.erase(key);
  if (member) keep(key, member);
  madeOne.notify_all();
  return member;
}

}  // namespace bv::web
