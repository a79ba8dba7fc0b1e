// TDXCritical: the lock of the extension-host components. One re-entrant mutual
// exclusion section: "read" and "write" are the same section (readers exclude each
// other and writers), a section may be left by either Finished call, and the owning
// thread may enter again without blocking.
//
// Also a BasicLockable (lock/unlock), so std::lock_guard and std::unique_lock work.
//
// Owner: the component that creates it (TDXComponent); usable from any thread.
#pragma once

#include "platform/RecursiveLock.h"

namespace bv::isapi {

class TDXCritical {
 public:
  TDXCritical() = default;
  TDXCritical(const TDXCritical&) = delete;
  TDXCritical& operator=(const TDXCritical&) = delete;

  void StartingRead();
  void StartingWrite();
  void FinishedRead();
  void FinishedWrite();

  void lock() { StartingWrite(); }
  void unlock() { FinishedWrite(); }

 private:
  plat::RecursiveLock section_;
};

}  // namespace bv::isapi
