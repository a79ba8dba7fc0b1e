// TDXDLLManager: the process-wide cache of loaded extension libraries, shared by
// every web server's extension host.
//
// Rules
//   - One entry (TDLLInfo) per library, keyed by its real path (symbolic links and
//     "." / ".." resolved), so two spellings of one file share an entry and two
//     files never do. File names compare exactly (the file system does).
//   - An entry counts registrations (LoadThisDLL / UnloadThisDLL). A library that a
//     request runs without registration is loaded then and pinned: it stays until
//     the cache goes.
//   - A library is unloaded when it has no registration left, is not pinned and no
//     request is inside it. A request inside holds it (UnloadThisDLL of the last
//     registration then only marks it; the request's end unloads it), so no worker
//     ever runs code of an unloaded library.
//   - GetExtensionVersion runs once per load, before the first request;
//     TerminateExtension(HSE_TERM_MUST_UNLOAD) runs once, right before the unload,
//     when GetExtensionVersion had accepted. Neither runs under a lock of ours, so
//     an extension may call back while it starts or stops.
//   - Pending requests the host gave up on (time-out) do not hold the library;
//     they are dropped when it is unloaded, after TerminateExtension.
//   - Unloading happens only on threads of the host (the calls below and the end
//     of a request), never inside a callback an extension made.
//
// Threads: every operation may be called from any thread; the entry list is
// guarded by the component's lock. Owner: the extension hosts together (the cache
// lives from the first host to the last, see TDXISAPI); its destructor terminates
// and unloads every library still loaded.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/web/isapi/BvIsapi.h"
#include "engine/web/isapi/TDXComponent.h"

namespace bv::isapi {

struct TDLLInfo {
  std::string name;  // real path: the key
  void* handle = nullptr;
  int count = 0;         // registrations
  bool pinned = false;   // loaded by a request without registration
  int active = 0;        // requests inside the library now
  std::atomic<int> abandoned{0};  // pending requests given up on, not yet done
  bool detached = false; // taken out of the cache: being unloaded, or unloaded

  PFN_GETEXTENSIONVERSION getVersion = nullptr;
  PFN_HTTPEXTENSIONPROC extensionProc = nullptr;
  PFN_TERMINATEEXTENSION terminate = nullptr;

  // GetExtensionVersion's one call: guarded by initLock, read after it.
  enum class Init { NotYet, Accepted, Refused };
  std::mutex initLock;
  Init init = Init::NotYet;
  DWORD version = 0;
  std::string description;
};

class TDXDLLManager : public TDXComponent {
 public:
  TDXDLLManager() = default;
  ~TDXDLLManager() override;

  // Loads the library (or counts one more registration of a loaded one). False,
  // with the loader's text in error, when it cannot be loaded.
  bool LoadThisDLL(const std::string& path, std::string* error = nullptr);
  // Takes one registration back; false when the library is not registered.
  bool UnloadThisDLL(const std::string& path);

  void* GetDLLHandle(const std::string& path) const;
  std::shared_ptr<TDLLInfo> GetDLLInfo(const std::string& path) const;  // nullptr when not cached
  std::string GetDLLName(void* handle) const;   // the entry's key; "" when unknown
  int GetDLLsLoaded() const;                    // entries
  int GetTotalInstances() const;                // registrations of all entries
  int GetDLLNameInstances(const std::string& path) const;

  // A request enters the library at path, loading (and pinning) it when it is not
  // cached. nullptr with error set when it cannot be loaded.
  std::shared_ptr<TDLLInfo> EnterForRequest(const std::string& path, std::string& error);
  // The request left; abandoned: it stays pending in the extension after the host
  // gave up on it. May unload the library (see the rules).
  void LeaveForRequest(const std::shared_ptr<TDLLInfo>& library, bool abandoned);

  // An exported symbol of a cached library, nullptr when absent.
  static void* FindSymbol(const TDLLInfo& library, const char* name);

 private:
  using Entries = std::vector<std::shared_ptr<TDLLInfo>>;

  // With the lock held: the entry of a key (newest first), or nullptr.
  std::shared_ptr<TDLLInfo> find(const std::string& key) const;
  // With the lock held (released while loading): a new entry for key.
  std::shared_ptr<TDLLInfo> load(std::unique_lock<TDXCritical>& lock, const std::string& key, std::string& error);
  // With the lock held: takes the entry out when nothing holds it any more.
  bool detachIfUnused(const std::shared_ptr<TDLLInfo>& entry);
  // Without the lock: TerminateExtension, drop abandoned requests, unload.
  void unload(const std::shared_ptr<TDLLInfo>& entry);

  Entries entries_;
  std::vector<std::string> unloading_;     // keys being unloaded now
  std::condition_variable_any unloaded_;   // one of them finished
};

}  // namespace bv::isapi
