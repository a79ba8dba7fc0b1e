/*
 * Counts, per client address, the connections not logged in and refuses new ones past a limit.
 * Every method holds the one mutex for its whole body, and an entry is erased once it has no
 * waiting connection and no open spell.
 */
#include "engine/ftp/ftpLoginGate.h"

namespace bv::ftp {

ftpLoginGate::Verdict ftpLoginGate::Enter(uint32_t address, uint32_t freePlaces) {
  std::lock_guard<std::mutex> g(lock_);
  Entry& e = entries_[address];
  // With 20 waiting, 30 free places admit the connection (20 < 64 and 20 < 30), while 20 free
  // places refuse it.
  const bool many = e.waiting >= kFewWaitingLogins &&
                    (e.waiting >= kMaxWaitingLoginsPerAddress || e.waiting >= freePlaces);
  if (!many) {
    ++e.waiting;
    return Verdict::Admitted;
  }
  e.refusedSinceTick = true;
  // Only the first refusal of a spell records the waiting count.
  if (e.refused++ > 0) return Verdict::Refused;
  e.spellWaiting = e.waiting;
  return Verdict::RefusedFirst;
}

void ftpLoginGate::Rejoin(uint32_t address) {
  std::lock_guard<std::mutex> g(lock_);
  ++entries_[address].waiting;
}

void ftpLoginGate::Leave(uint32_t address) {
  std::lock_guard<std::mutex> g(lock_);
  auto it = entries_.find(address);
  if (it == entries_.end() || it->second.waiting == 0) return;
  --it->second.waiting;
  dropIfUnused(it);
}

std::vector<ftpLoginGate::Spell> ftpLoginGate::EndSpells() {
  std::vector<Spell> ended;
  std::lock_guard<std::mutex> g(lock_);
  for (auto it = entries_.begin(); it != entries_.end();) {
    Entry& e = it->second;
    auto next = std::next(it);
    // A spell ends at the first tick with no refusal since the previous one.
    if (e.refused > 0 && !e.refusedSinceTick) {
      ended.push_back({it->first, e.refused, e.spellWaiting});
      e.refused = 0;
      dropIfUnused(it);
    } else {
      e.refusedSinceTick = false;
    }
    it = next;
  }
  return ended;
}

uint32_t ftpLoginGate::WaitingFrom(uint32_t address) const {
  std::lock_guard<std::mutex> g(lock_);
  auto it = entries_.find(address);
  return it == entries_.end() ? 0 : it->second.waiting;
}

size_t ftpLoginGate::Addresses() const {
  std::lock_guard<std::mutex> g(lock_);
  return entries_.size();
}

void ftpLoginGate::dropIfUnused(std::unordered_map<uint32_t, Entry>::iterator it) {
  if (it->second.waiting == 0 && it->second.refused == 0) entries_.erase(it);
}

}  // namespace bv::ftp
