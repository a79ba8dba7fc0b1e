/*
 * Keeps a process-wide count of the listening ports and outgoing local endpoints held by this
 * process's sockets, all behind one mutex. Each Add raises a count, each Remove lowers it and
 * erases the entry at zero, and the queries only test whether an entry is present.
 */
#include "engine/net/sockets/OwnEndpoints.h"

#include <map>
#include <mutex>

namespace bv::net {
namespace {

struct Registry {
  std::mutex lock;
  std::map<uint16_t, int> listening;
  std::map<uint64_t, int> outgoing;  // address << 16 | port, both in host order
};

Registry& registry() {
  static Registry* r = new Registry;  // never destroyed: sockets may close during exit
  return *r;
}

uint64_t keyOf(const sockaddr_in& a) {
  return (static_cast<uint64_t>(ntohl(a.sin_addr.s_addr)) << 16) | ntohs(a.sin_port);
}

template <class Map, class Key>
void drop(Map& m, const Key& k) {
  auto it = m.find(k);
  // A key that is not present is ignored. An entry is erased when its count reaches zero, so any
  // key still in the map is held by at least one socket.
  if (it != m.end() && --it->second <= 0) m.erase(it);
}

}  // namespace

bool OwnEndpoints::IsListeningPort(uint16_t port) {
  Registry& r = registry();
  std::lock_guard<std::mutex> g(r.lock);
  return r.listening.count(port) != 0;
}

bool OwnEndpoints::IsOwnConnection(const sockaddr_in& peer) {
  Registry& r = registry();
  std::lock_guard<std::mutex> g(r.lock);
  return r.outgoing.count(keyOf(peer)) != 0;
}

void OwnEndpoints::AddListening(uint16_t port) {
  Registry& r = registry();
  std::lock_guard<std::mutex> g(r.lock);
  // operator[] creates a missing entry at 0, so the first registration leaves a count of 1.
  ++r.listening[port];
}

void OwnEndpoints::RemoveListening(uint16_t port) {
  Registry& r = registry();
  std::lock_guard<std::mutex> g(r.lock);
  drop(r.listening, port);
}

void OwnEndpoints::AddOutgoing(const sockaddr_in& local) {
  Registry& r = registry();
  std::lock_guard<std::mutex> g(r.lock);
  ++r.outgoing[keyOf(local)];
}

void OwnEndpoints::RemoveOutgoing(const sockaddr_in& local) {
  Registry& r = registry();
  std::lock_guard<std::mutex> g(r.lock);
  drop(r.outgoing, keyOf(local));
}

}  // namespace bv::net
