// ftpLoginGate: per client address, the connections of one running FTP server that
// have not logged in (yet, or again), with a cap.
//
// A connection is counted when the listener accepts it (Enter, on the server thread)
// and uncounted when it logs in or closes (Leave, on its worker); one whose login is
// dropped counts again (Rejoin, never refused). A new connection from an address that
// already holds `cap` such connections is refused at once: one address that opens
// connections and stays silent (or keeps reopening them) then holds at most `cap`
// places of the server's connection limit, and every other address keeps the rest.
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

// The cap when the server's connection limit does not ask for a lower one.
inline constexpr uint32_t kMaxWaitingLoginsPerAddress = 64;
// The cap for a server with this connection limit (0: none): a quarter of the limit,
// at least 2, at most kMaxWaitingLoginsPerAddress, so one address never holds most of
// a small server.
uint32_t WaitingLoginCapFor(uint32_t connectionLimit);

class ftpLoginGate {
 public:
  enum class Verdict { Admitted, Refused, RefusedFirst };  // RefusedFirst opens a spell

  explicit ftpLoginGate(uint32_t cap) : cap_(cap) {}

  // address: IPv4 in network order.
  Verdict Enter(uint32_t address);
  void Rejoin(uint32_t address);
  void Leave(uint32_t address);

  struct Spell {
    uint32_t address = 0;
    uint64_t refused = 0;
  };
  std::vector<Spell> EndSpells();

  uint32_t Cap() const { return cap_; }
  uint32_t WaitingFrom(uint32_t address) const;
  size_t Addresses() const;

 private:
  struct Entry {
    uint32_t waiting = 0;
    uint64_t refused = 0;       // in the open spell
    bool refusedSinceTick = false;
  };
  void dropIfUnused(std::unordered_map<uint32_t, Entry>::iterator it);

  const uint32_t cap_;
  mutable std::mutex lock_;
  std::unordered_map<uint32_t, Entry> entries_;
};

}  // namespace bv::ftp
