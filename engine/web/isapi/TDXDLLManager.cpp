/*
 * Keeps the shared list of loaded extension libraries and decides when each one opens and closes.
 * Registrations, pins and per-request counts live on each TDLLInfo and change only under the
 * component lock. detachIfUnused takes an entry out of the list under that lock; unload then runs
 * TerminateExtension and closes the library outside it. Keys being unloaded wait in unloading_,
 * and load blocks on unloaded_ until its key leaves that list, so a reload never overlaps a
 * termination.
 */
#include "engine/web/isapi/TDXDLLManager.h"

#include <algorithm>

#include "engine/web/isapi/TDXThreadRecord.h"
#include "platform/SharedLibrary.h"

namespace bv::isapi {

// Entries are detached and moved out under the lock, then terminated and closed without it, so the
// lock is not held while extensions stop.
TDXDLLManager::~TDXDLLManager() {
  Entries all;
  {
    std::lock_guard guard(Lock());
    all.swap(entries_);
    for (auto& e : all) e->detached = true;
  }
  for (auto& e : all) unload(e);
}

std::shared_ptr<TDLLInfo> TDXDLLManager::find(const std::string& key) const {
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it)
    if ((*it)->name == key) return *it;
  return nullptr;
}

std::shared_ptr<TDLLInfo> TDXDLLManager::load(std::unique_lock<TDXCritical>& lock, const std::string& key,
                                              std::string& error) {
  // A library being unloaded under this name finishes first: its
  // TerminateExtension must not follow the GetExtensionVersion of the new load.
  unloaded_.wait(lock, [&] { return std::find(unloading_.begin(), unloading_.end(), key) == unloading_.end(); });
  if (auto existing = find(key)) return existing;  // loaded by another thread meanwhile

  // A failed open leaves the loader's text in error and adds no entry.
  void* handle = plat::OpenSharedLibrary(key, &error);
  if (handle == nullptr) return nullptr;
  auto entry = std::make_shared<TDLLInfo>();
  entry->name = key;
  entry->handle = handle;
  // Missing exports stay null; EnterForRequest decides whether such an entry is kept.
  entry->getVersion = reinterpret_cast<PFN_GETEXTENSIONVERSION>(plat::FindLibrarySymbol(handle, "GetExtensionVersion"));
  entry->extensionProc = reinterpret_cast<PFN_HTTPEXTENSIONPROC>(plat::FindLibrarySymbol(handle, "HttpExtensionProc"));
  entry->terminate = reinterpret_cast<PFN_TERMINATEEXTENSION>(plat::FindLibrarySymbol(handle, "TerminateExtension"));
  entries_.push_back(entry);
  return entry;
}

bool TDXDLLManager::detachIfUnused(const std::shared_ptr<TDLLInfo>& entry) {
  // An entry is detached only once, and only when no registration, pin or active request remains;
  // abandoned requests do not count.
  if (entry->detached || entry->count > 0 || entry->pinned || entry->active > 0) return false;
  entries_.erase(std::remove(entries_.begin(), entries_.end(), entry), entries_.end());
  entry->detached = true;
  // Recording the key makes any load of the same path wait until this unload finishes.
  unloading_.push_back(entry->name);
  return true;
}

void TDXDLLManager::unload(const std::shared_ptr<TDLLInfo>& entry) {
  bool accepted;
  {
    // TerminateExtension is called only for a library whose GetExtensionVersion accepted; the
    // state is read under initLock.
    std::lock_guard guard(entry->initLock);
    accepted = entry->init == TDLLInfo::Init::Accepted;
  }
  if (accepted && entry->terminate != nullptr) {
    try {
      entry->terminate(HSE_TERM_MUST_UNLOAD);
    } catch (...) {  // an extension's exception ends here
    }
  }
  // Abandoned pending requests are dropped after termination and before the code is unmapped.
  TDXRequestTable::Instance().DropAbandoned(entry.get());
  plat::CloseSharedLibrary(entry->handle);
  // Only the unloading_ list needs the component lock; removing the key and notifying releases
  // waiting loads.
  std::lock_guard guard(Lock());
  unloading_.erase(std::remove(unloading_.begin(), unloading_.end(), entry->name), unloading_.end());
  unloaded_.notify_all();
}

bool TDXDLLManager::LoadThisDLL(const std::string& path, std::string* error) {
  // Canonical keys make every spelling of one file find the same entry.
  std::string key = plat::CanonicalLibraryPath(path), text;
  std::unique_lock lock(Lock());
  std::shared_ptr<TDLLInfo> entry = find(key);
  if (entry == nullptr) entry = load(lock, key, text);
  if (entry == nullptr) {
    if (error != nullptr) *error = text;
    return false;
  }
  // Each successful call adds one registration, including the one that loaded the library.
  ++entry->count;
  return true;
}

bool TDXDLLManager::UnloadThisDLL(const std::string& path) {
  std::string key = plat::CanonicalLibraryPath(path);
  std::shared_ptr<TDLLInfo> entry;
  {
    std::lock_guard guard(Lock());
    entry = find(key);
    // A path with no registration, for example one only pinned by requests, answers false and
    // changes nothing.
    if (entry == nullptr || entry->count == 0) return false;
    --entry->count;
    // While anything still holds the entry only the count drops; otherwise it is unloaded after
    // the lock is released.
    if (!detachIfUnused(entry)) return true;
  }
  unload(entry);
  return true;
}

void* TDXDLLManager::GetDLLHandle(const std::string& path) const {
  std::string key = plat::CanonicalLibraryPath(path);
  std::lock_guard guard(Lock());
  auto entry = find(key);
  return entry == nullptr ? nullptr : entry->handle;
}

std::shared_ptr<TDLLInfo> TDXDLLManager::GetDLLInfo(const std::string& path) const {
  std::string key = plat::CanonicalLibraryPath(path);
  std::lock_guard guard(Lock());
  return find(key);
}

std::string TDXDLLManager::GetDLLName(void* handle) const {
  std::lock_guard guard(Lock());
  for (const auto& e : entries_)
    if (e->handle == handle) return e->name;
  return {};
}

int TDXDLLManager::GetDLLsLoaded() const {
  std::lock_guard guard(Lock());
  return static_cast<int>(entries_.size());
}

int TDXDLLManager::GetTotalInstances() const {
  std::lock_guard guard(Lock());
  int total = 0;
  for (const auto& e : entries_) total += e->count;
  return total;
}

int TDXDLLManager::GetDLLNameInstances(const std::string& path) const {
  std::string key = plat::CanonicalLibraryPath(path);
  std::lock_guard guard(Lock());
  auto entry = find(key);
  return entry == nullptr ? 0 : entry->count;
}

std::shared_ptr<TDLLInfo> TDXDLLManager::EnterForRequest(const std::string& path, std::string& error) {
  std::string key = plat::CanonicalLibraryPath(path);
  std::unique_lock lock(Lock());
  std::shared_ptr<TDLLInfo> entry = find(key);
  if (entry == nullptr) {
    entry = load(lock, key, error);
    if (entry == nullptr) return nullptr;
    // A library that is no extension is not kept: the next request tries again
    // (perhaps with a repaired file).
    if (entry->count == 0 && !entry->pinned && (entry->getVersion == nullptr || entry->extensionProc == nullptr)) {
      ++entry->active;  // held for the request that reports what is missing
      return entry;
    }
    // Nothing here clears pinned, so a library first loaded by a request stays until the manager
    // is destroyed.
    entry->pinned = true;
  }
  ++entry->active;
  return entry;
}

void TDXDLLManager::LeaveForRequest(const std::shared_ptr<TDLLInfo>& library, bool abandoned) {
  {
    std::lock_guard guard(Lock());
    --library->active;
    // Abandoned only grows a counter; the request's active hold is released like any other.
    if (abandoned) ++library->abandoned;
    if (!detachIfUnused(library)) return;
  }
  unload(library);
}

// Takes no lock; it reads the entry's handle as stored.
void* TDXDLLManager::FindSymbol(const TDLLInfo& library, const char* name) {
  return plat::FindLibrarySymbol(library.handle, name);
}

}  // namespace bv::isapi
