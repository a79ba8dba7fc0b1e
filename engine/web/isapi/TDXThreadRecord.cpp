/*
 * Tracks each running request so extension callbacks can find it by ConnID and so the host can
 * shut it safely. Execute lists a record with Add; each callback builds a TDXRequestCall, which
 * counts itself into the record's activeCalls unless the record is closed. CloseAndWait closes the
 * record and blocks until that count reaches zero.
 */
#include "engine/web/isapi/TDXThreadRecord.h"

#include <vector>

namespace bv::isapi {

void TDXThreadRecord::CloseAndWait() {
  std::unique_lock guard(lock);
  closed = true;
  // The predicate is checked under the record lock, and the destructor of TDXRequestCall
  // decrements and notifies under the same lock, so no wakeup is lost.
  changed.wait(guard, [this] { return activeCalls == 0; });
}

TDXRequestTable& TDXRequestTable::Instance() {
  // Never freed: an extension's thread may call back at any moment, even while
  // the process ends, and must find a table that answers "no such request".
  static TDXRequestTable* table = new TDXRequestTable;
  return *table;
}

void TDXRequestTable::Add(const std::shared_ptr<TDXThreadRecord>& record) {
  std::lock_guard guard(lock_);
  // Ids start at 1 and only grow, so an id of 0 never names a record.
  record->id = nextId_++;
  records_.emplace(record->id, record);
}

std::shared_ptr<TDXThreadRecord> TDXRequestTable::Find(uint64_t id) const {
  std::lock_guard guard(lock_);
  auto found = records_.find(id);
  return found == records_.end() ? nullptr : found->second;
}

void TDXRequestTable::Remove(uint64_t id) {
  std::shared_ptr<TDXThreadRecord> gone;  // freed after the lock is left
  std::lock_guard guard(lock_);
  auto found = records_.find(id);
  if (found == records_.end()) return;
  gone = std::move(found->second);
  records_.erase(found);
}

void TDXRequestTable::DropAbandoned(const TDLLInfo* library) {
  // Declared before the guard, so the dropped records are destroyed after lock_ is released.
  std::vector<std::shared_ptr<TDXThreadRecord>> gone;
  std::lock_guard guard(lock_);
  for (auto it = records_.begin(); it != records_.end();) {
    TDXThreadRecord& r = *it->second;
    bool drop;
    {
      std::lock_guard recordGuard(r.lock);
      drop = r.abandoned && r.library.get() == library;
    }
    if (drop) {
      gone.push_back(std::move(it->second));
      it = records_.erase(it);
    } else {
      ++it;
    }
  }
}

size_t TDXRequestTable::Count() const {
  std::lock_guard guard(lock_);
  return records_.size();
}

TDXRequestCall::TDXRequestCall(HCONN id) {
  std::shared_ptr<TDXThreadRecord> record = TDXRequestTable::Instance().Find(ConnIdValue(id));
  if (record == nullptr) return;
  std::lock_guard guard(record->lock);
  // The check and the increment share the lock with CloseAndWait. Either the call is counted
  // before closed is set, and the wait covers it, or it sees closed and holds nothing.
  if (record->closed) return;
  ++record->activeCalls;
  record_ = std::move(record);
}

TDXRequestCall::~TDXRequestCall() {
  if (record_ == nullptr) return;
  std::lock_guard guard(record_->lock);
  if (--record_->activeCalls == 0) record_->changed.notify_all();
}

}  // namespace bv::isapi
