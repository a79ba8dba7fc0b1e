/*
 * Keeps one in-use byte per passive port, at index port minus start, behind a single mutex so
 * every connection's thread sees the same map. acquire() scans from a given index, marks the first
 * free in-range slot and returns its port, and release() clears it again. setStart() refuses any
 * change while any slot is marked. setSize() refuses only when a marked slot would be cut off. A
 * pool with start 0 or size 0 answers kNoPool, and ports outside the range are ignored.
 */
#include "engine/net/ftp/FtpPasvPortPool.h"

#include "engine/net/ftp/FtpParse.h"

namespace bv::net {

int FtpPasvPortPool::start() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return start_;
}

int FtpPasvPortPool::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(map_.size());
}

void FtpPasvPortPool::setStart(int value) {
  if (value < 0 || value > 65535)
    throw FtpServerException("Invalid PasvPortRangeStart " + std::to_string(value) + ".");
  std::lock_guard<std::mutex> lock(mutex_);
  // Setting the same start is accepted even with ports in use.
  if (value == start_) return;
  for (uint8_t b : map_)
    if (b) throw FtpServerException("Unable to change PasvPortRangeStart when port is in use.");
  start_ = value;
}

void FtpPasvPortPool::setSize(int value) {
  if (value < 0 || value > 65535)
    throw FtpServerException("Invalid PasvPortRangeSize " + std::to_string(value) + ".");
  std::lock_guard<std::mutex> lock(mutex_);
  if (static_cast<size_t>(value) == map_.size()) return;
  // Only the slots a shrink would drop are checked: with size 10 and port index 3 taken, shrinking
  // to 5 is allowed but shrinking to 3 throws.
  for (size_t i = static_cast<size_t>(value); i < map_.size(); ++i)
    if (map_[i]) throw FtpServerException("Unable to change PasvPortRangeSize when port is in use.");
  // Existing flags keep their indexes, and slots added by growing start free.
  map_.resize(static_cast<size_t>(value), 0);
}

int FtpPasvPortPool::acquire(int from) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (start_ == 0 || map_.empty()) return kNoPool;
  for (size_t i = from < 0 ? 0 : static_cast<size_t>(from); i < map_.size(); ++i) {
    // Slots whose port would pass 65535 are never handed out: with start 65530 and size 10, only
    // indexes 0 to 5 can be acquired.
    if (map_[i] || start_ + static_cast<int>(i) > 65535) continue;
    map_[i] = 1;
    return start_ + static_cast<int>(i);
  }
  return kExhausted;
}

int FtpPasvPortPool::indexOf(int port) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // With start 50000 and size 100, port 50099 gives 99 and 50100 gives -1.
  if (start_ == 0 || port < start_ || port >= start_ + static_cast<int>(map_.size())) return -1;
  return port - start_;
}

void FtpPasvPortPool::release(int port) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A port outside the pool, such as one the system chose when there is no pool, is ignored.
  if (start_ == 0 || port < start_ || port >= start_ + static_cast<int>(map_.size())) return;
  map_[static_cast<size_t>(port - start_)] = 0;
}

int FtpPasvPortPool::inUse() const {
  std::lock_guard<std::mutex> lock(mutex_);
  int n = 0;
  for (uint8_t b : map_) n += b != 0;
  return n;
}

}  // namespace bv::net
