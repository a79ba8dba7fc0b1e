// TDXFilterList: the process-wide list of filter libraries and the dispatcher of
// filter notifications.
//
// Rules
//   - A filter is added by path, registered (loaded through the library cache and
//     asked for its version: its answer is its enabled flag), and ordered by the
//     order bits of its flags: a notification walks the list from the last entry
//     to the first, so high-order filters run first.
//   - A notification reaches each enabled filter that asked for it, until one
//     answers anything but "next notification" or "read next".
//   - The web server never adds filters; with an empty list every notification
//     returns at once.
//   - Filters are called under a shared lock: registering and unregistering wait
//     until no notification is inside a filter (a filter must not register
//     filters from its own notification).
//
// Threads: any. Owner: the extension hosts together, beside the library cache
// (TDXISAPI); it unregisters what is still registered when it goes.
#pragma once

#include <atomic>
#include <shared_mutex>
#include <string>
#include <vector>

#include "engine/web/isapi/TDXFilterRecord.h"

namespace bv::isapi {

class TDXDLLManager;

// The filter host's own server-variable source (GetServerVariable of a filter
// context): fills buffer (size: room in, bytes out) and answers the result.
using TDX_FilterGetServerVariable =
    std::function<bool(HTTP_FILTER_CONTEXT& pfc, const char* variableName, void* buffer, DWORD& size)>;

class TDXFilterList {
 public:
  explicit TDXFilterList(TDXDLLManager& libraries) : libraries_(libraries) {}
  ~TDXFilterList();
  TDXFilterList(const TDXFilterList&) = delete;
  TDXFilterList& operator=(const TDXFilterList&) = delete;

  void AddFilter(const std::string& path);
  bool RemoveFilter(const std::string& path);  // exact path; false when absent
  // Loads every filter and asks for its version; errors gets one line per failure.
  // A library without GetFilterVersion is removed and ends the pass.
  void RegisterFilters(std::string& errors);
  void UnRegisterFilters(std::string& errors);
  int FilterCount() const;

  void SetServerVariableProc(TDX_FilterGetServerVariable proc);
  TDX_FilterGetServerVariable GetServerVariableProc() const;

  // Raises a notification for a request; the answer of the last filter called, or
  // SF_STATUS_REQ_NEXT_NOTIFICATION when none was.
  DWORD Notify(TDXFilterRequest& request, DWORD type, void* notification);

 private:
  TDXDLLManager& libraries_;
  mutable std::shared_mutex lock_;
  std::vector<TDXFilterRecord> filters_;
  std::atomic<int> registered_{0};  // filters with a filter procedure: the fast "none" test
  TDX_FilterGetServerVariable variableProc_;
};

// The header callbacks of the pre-processed-headers and send-response
// notifications (they read and write the request's THeaderInfo).
void FillHeaderCallbacks(HTTP_FILTER_PREPROC_HEADERS& headers);

}  // namespace bv::isapi
