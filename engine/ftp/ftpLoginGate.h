// ftpLoginGate: per client address, the connections of one running FTP server that
// have not logged in (yet, or again), and when a new one is refused for them.
//
// A connection is counted when the listener accepts it (Enter, on the server thread)
// and uncounted when it logs in or closes (Leave, on its worker); one whose login is
// dropped counts again (Rejoin, never refused). A new connection is refused at once
// when its address already holds kFewWaitingLogins such connections or more, and
// either kMaxWaitingLoginsPerAddress or at least as many as the server has free
// places: one address that opens connections and stays silent (or keeps reopening
// them) then holds at most half of the room it found and never more than the maximum,
// while a client that opens a few connections at once, or a few users behind one
// address, meet only the server's connection limit.
//
// Refusals from one address come in floods; they are gathered into spells for the
// log: Enter tells which refusal opens a spell, and EndSpells (the server thread's
// 3-second tick) closes every spell that saw no refusal since the tick before and
// hands back its total, so a flood writes one line when it begins and one when it ends.
//
// Threads: any thread; one lock, held for one call. Memory: one entry per address with
// a counted connection or an open spell.
#pragma once

#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace bv::ftp {

// Fewer connections not logged in than this are never refused for their address.
inline constexpr uint32_t kFewWaitingLogins = 16;
// This many are refused whatever room the server has.
inline constexpr uint32_t kMaxWaitingLoginsPerAddress = 64;

class ftpLoginGate {
 public:
  enum class Verdict { Admitted, Refused, RefusedFirst };  // RefusedFirst opens a spell

  // address: IPv4 in network order; freePlaces: the places left under the server's
  // connection limit, this connection not counted.
  Verdict Enter(uint32_t address, uint32_t freePlaces);
  void Rejoin(uint32_t address);
  void Leave(uint32_t address);

  struct Spell {
    uint32_t address = 0;
    uint64_t refused = 0;
    uint32_t waiting = 0;  // the address's connections not logged in at its first refusal
  };
  std::vector<Spell> EndSpells();

  uint32_t WaitingFrom(uint32_t address) const;
  size_t Addresses() const;

 private:
  struct Entry {
    uint32_t waiting = 0;
    uint64_t refused = 0;       // in the open spell
    uint32_t spellWaiting = 0;  // waiting when the open spell began
    bool refusedSinceTick = false;
  };
  void dropIfUnused(std::unordered_map<uint32_t, Entry>::iterator it);

  mutable std::mutex lock_;
  std::unordered_map<uint32_t, Entry> entries_;
};

}  // namespace bv::ftp
