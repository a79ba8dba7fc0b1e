// Test-only filters (see ../CMakeLists.txt): libIsapiTestFilterHigh.so and
// libIsapiTestFilterLow.so differ in their order flag and their name. Each
// appends "<name> <notification>" lines to the file named by BV_TEST_FILTER_LOG;
// for pre-processed headers it reads User-Agent and sets X-Filter; for a URL map
// it appends its name to the physical path.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/web/isapi/BvIsapi.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

void note(const char* what, const char* detail = "") {
  const char* path = std::getenv("BV_TEST_FILTER_LOG");
  if (path == nullptr) return;
  if (FILE* f = std::fopen(path, "a")) {
    std::fprintf(f, "%s %s%s\n", BV_TEST_FILTER_NAME, what, detail);
    std::fclose(f);
  }
}

}  // namespace

EXPORT BOOL GetFilterVersion(HTTP_FILTER_VERSION* version) {
  version->dwFilterVersion = 0x40000;
  std::strcpy(version->lpszFilterDesc, "test filter " BV_TEST_FILTER_NAME);
  version->dwFlags = BV_TEST_FILTER_ORDER | SF_NOTIFY_URL_MAP | SF_NOTIFY_PREPROC_HEADERS | SF_NOTIFY_END_OF_REQUEST |
                     SF_NOTIFY_SEND_RAW_DATA;
  note("version");
  return TRUE;
}

EXPORT DWORD HttpFilterProc(HTTP_FILTER_CONTEXT* pfc, DWORD type, void* data) {
  switch (type) {
    case SF_NOTIFY_URL_MAP: {
      auto* map = static_cast<HTTP_FILTER_URL_MAP*>(data);
      note("url-map ", map->pszURL);
      std::strncat(map->pszPhysicalPath, "." BV_TEST_FILTER_NAME, map->cbPathBuff - std::strlen(map->pszPhysicalPath) - 1);
      break;
    }
    case SF_NOTIFY_PREPROC_HEADERS: {
      auto* headers = static_cast<HTTP_FILTER_PREPROC_HEADERS*>(data);
      char agent[8];
      DWORD size = sizeof agent;
      BOOL small = headers->GetHeader(pfc, const_cast<char*>("HTTP_USER_AGENT"), agent, &size);
      char needed[32];
      std::snprintf(needed, sizeof needed, "%d/%u", small, size);
      note("headers ", needed);
      headers->SetHeader(pfc, const_cast<char*>("X-Filter"), const_cast<char*>(BV_TEST_FILTER_NAME));
      break;
    }
    case SF_NOTIFY_END_OF_REQUEST: note("end"); break;
    case SF_NOTIFY_SEND_RAW_DATA: note("raw"); break;
    default: note("other");
  }
  return SF_STATUS_REQ_NEXT_NOTIFICATION;
}

EXPORT BOOL TerminateFilter(DWORD) {
  note("terminate");
  return TRUE;
}
