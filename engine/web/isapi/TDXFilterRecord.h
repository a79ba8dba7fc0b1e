// The filter host's records: one configured filter library (TDXFilterRecord) and
// the filter state of one request (TDXFilterRequest), plus the events the host
// hands to both.
//
// Owner: TDXFilterRecord lives in the process-wide filter list (TDXFilterList);
// TDXFilterRequest lives inside the request it belongs to.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/web/isapi/BvIsapi.h"
#include "engine/web/isapi/IsapiConnection.h"
#include "engine/web/isapi/THeaderInfo.h"

namespace bv::isapi {

// The server-variable source: sets results for (connection, variable).
using TDX_GetServerVariable =
    std::function<void(IsapiConnection& connection, const std::string& variable, std::string& results)>;
// The header block of a redirect to location.
using TDX_RedirectHeader =
    std::function<void(IsapiConnection& connection, const std::string& location, std::string& header)>;
// A status line and fixed headers for a status code.
using TDX_BuildHeader = std::function<void(uint32_t status, std::string& results)>;

struct TDLLInfo;

struct TDXFilterRecord {
  std::string path;
  HTTP_FILTER_VERSION version{};  // what GetFilterVersion filled in
  bool enabled = true;            // GetFilterVersion's answer
  DWORD disabledMask = 0;         // notifications switched off
  std::shared_ptr<TDLLInfo> library;  // set while registered
  PFN_HTTPFILTERPROC filterProc = nullptr;
  PFN_TERMINATEFILTER terminate = nullptr;

  explicit TDXFilterRecord(std::string filterPath) : path(std::move(filterPath)) {
    version.dwServerFilterVersion = 0x40000;  // 4.0
  }
};

// Filter state of one request: memory filters asked for (freed with the request),
// headers they added, the request's parsed header and each filter's own context.
struct TDXFilterRequest {
  IsapiConnection* connection = nullptr;
  TDX_GetServerVariable getVariable;
  std::chrono::milliseconds timeout{30000};
  THeaderInfo* headerInfo = nullptr;
  std::vector<std::unique_ptr<char[]>> memoryBlocks;
  std::string responseHeaders;  // added by filters to the response
  std::string denialHeaders;    // to send with a denial
  std::vector<void*> filterContexts;  // pFilterContext per filter, by list position
};

}  // namespace bv::isapi
