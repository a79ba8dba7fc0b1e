// The passive-mode port pool of an FTP component: ports Start .. Start+Size-1,
// one in-use flag per port. With Start or Size 0 there is no pool and PASV
// listens on any port the system gives.
//
// Shared by every connection of a component, whatever worker thread serves it;
// all members lock an internal mutex.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

namespace bv::net {

class FtpPasvPortPool {
 public:
  static constexpr int kNoPool = 0;
  static constexpr int kExhausted = -1;

  int start() const;
  int size() const;
  // Raise FtpServerException ("Invalid PasvPortRangeStart %d.", "Unable to
  // change PasvPortRangeStart when port is in use.", and the Size forms).
  void setStart(int value);
  void setSize(int value);

  // Takes the first free port at or after index `from` (kNoPool without a
  // pool, kExhausted when none is free). The caller returns it with release()
  // whatever happens next, a failed listen included.
  int acquire(int from = 0);
  // Index of a port in the pool, or -1.
  int indexOf(int port) const;
  void release(int port);
  int inUse() const;

 private:
  mutable std::mutex mutex_;
  int start_ = 0;
  std::vector<uint8_t> map_;
};

}  // namespace bv::net
