// Test-only extensions built from one source (see ../CMakeLists.txt):
//   libIsapiTestExtension.so   counters, throwing, late callbacks, unknown status
//   libIsapiTestNoVersion.so   lacks GetExtensionVersion
//   libIsapiTestNoProc.so      lacks HttpExtensionProc
//   libIsapiTestRefusing.so    GetExtensionVersion answers FALSE
// Query: "throw" throws from HttpExtensionProc; "status=N" answers N;
// "late=M" answers pending and, after M ms (or at TerminateExtension), tries
// WriteClient and DONE_WITH_SESSION and keeps their results; "errno" fails with
// errno set; "longlog" puts 200 bytes into the log data; "vars=A,B" writes
// "A=<value>" lines under the server's own header; "echo" sends the whole request body
// back (what came with the control block and what ReadClient gives), its length and
// how much came first in X-Available; "dated" answers with a Date field of its own. The
// counters are read by the tests through TestCounters().
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/web/isapi/BvIsapi.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::atomic<int> versionCalls{0}, terminateCalls{0}, lateWrite{-1}, lateDone{-1};
std::mutex lock;
std::condition_variable wake;
bool stopping = false;
std::vector<std::thread> threads;

[[maybe_unused]] std::string queryValue(const char* query, const std::string& key) {
  std::string q = query;
  size_t at = q.find(key + "=");
  if (at == std::string::npos) return {};
  size_t end = q.find('&', at);
  return q.substr(at + key.size() + 1, end == std::string::npos ? std::string::npos : end - at - key.size() - 1);
}

[[maybe_unused]] void late(EXTENSION_CONTROL_BLOCK* ecb, long delayMs) {
  {
    std::unique_lock guard(lock);
    wake.wait_for(guard, std::chrono::milliseconds(delayMs), [] { return stopping; });
  }
  char text[] = "late bytes";
  DWORD n = sizeof text - 1;
  lateWrite = ecb->WriteClient(ecb->ConnID, text, &n, 0);
  lateDone = ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_DONE_WITH_SESSION, nullptr, nullptr, nullptr);
}

[[maybe_unused]] bool write(EXTENSION_CONTROL_BLOCK* ecb, const std::string& text) {
  DWORD n = static_cast<DWORD>(text.size());
  return n == 0 || ecb->WriteClient(ecb->ConnID, const_cast<char*>(text.data()), &n, 0);
}

[[maybe_unused]] DWORD echoVariables(EXTENSION_CONTROL_BLOCK* ecb, const std::string& names) {
  char headers[] = "Content-Type: text/plain\r\n\r\n";
  ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_SEND_RESPONSE_HEADER, nullptr, nullptr,
                             reinterpret_cast<LPDWORD>(headers));
  std::string out;
  size_t from = 0;
  while (from <= names.size()) {
    size_t comma = names.find(',', from);
    std::string name = names.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
    std::vector<char> value(8192);
    DWORD size = static_cast<DWORD>(value.size());
    BOOL ok = ecb->GetServerVariable(ecb->ConnID, name.data(), value.data(), &size);
    out += name + "=" + (ok && size > 0 ? std::string(value.data()) : std::string()) + "\n";
    if (comma == std::string::npos) break;
    from = comma + 1;
  }
  return write(ecb, out) ? HSE_STATUS_SUCCESS : HSE_STATUS_ERROR;
}

[[maybe_unused]] DWORD echoBody(EXTENSION_CONTROL_BLOCK* ecb) {
  std::string body(reinterpret_cast<const char*>(ecb->lpbData), ecb->cbAvailable);
  char block[10000];
  while (body.size() < ecb->cbTotalBytes) {
    DWORD size = sizeof block;
    if (!ecb->ReadClient(ecb->ConnID, block, &size) || size == 0) break;
    body.append(block, size);
  }
  // snprintf, not std::to_string: the latter's tables are unique symbols, which would
  // keep the library mapped after its unload (the tests check that it goes).
  char headers[160];
  std::snprintf(headers, sizeof headers, "Content-Length: %zu\r\nX-Available: %u\r\nX-Total: %u\r\n\r\n",
                body.size(), ecb->cbAvailable, ecb->cbTotalBytes);
  char status[] = "200 OK";
  ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_SEND_RESPONSE_HEADER, status, nullptr,
                             reinterpret_cast<LPDWORD>(headers));
  return write(ecb, body) ? HSE_STATUS_SUCCESS : HSE_STATUS_ERROR;
}

}  // namespace

EXPORT void TestCounters(int* version, int* terminate, int* write, int* done) {
  *version = versionCalls;
  *terminate = terminateCalls;
  *write = lateWrite;
  *done = lateDone;
}

#ifndef BV_TEST_NO_VERSION
EXPORT BOOL GetExtensionVersion(HSE_VERSION_INFO* info) {
  ++versionCalls;
  info->dwExtensionVersion = 0x00020003;
  std::strcpy(info->lpszExtensionDesc, "Test extension");
#ifdef BV_TEST_REFUSE
  return FALSE;
#else
  std::lock_guard guard(lock);
  stopping = false;
  return TRUE;
#endif
}
#endif

#ifndef BV_TEST_NO_PROC
EXPORT DWORD HttpExtensionProc(EXTENSION_CONTROL_BLOCK* ecb) {
  std::string query = ecb->lpszQueryString;
  if (query == "throw") throw std::runtime_error("boom");
  if (query == "longlog") {
    std::string text(200, 'x');
    ecb->ServerSupportFunction(ecb->ConnID, HSE_APPEND_LOG_PARAMETER, text.data(), nullptr, nullptr);
    return HSE_STATUS_SUCCESS;
  }
  if (query == "errno") {
    std::strcpy(ecb->lpszLogData, "denied");
    errno = EACCES;
    return HSE_STATUS_ERROR;
  }
  if (std::string names = queryValue(ecb->lpszQueryString, "vars"); !names.empty()) return echoVariables(ecb, names);
  if (query == "echo") return echoBody(ecb);
  if (query == "dated") {
    char status[] = "200 OK";
    char headers[] = "Date: Mon, 01 Jan 2001 00:00:00 GMT\r\nContent-Length: 3\r\n\r\n";
    ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_SEND_RESPONSE_HEADER, status, nullptr,
                               reinterpret_cast<LPDWORD>(headers));
    return write(ecb, "old") ? HSE_STATUS_SUCCESS : HSE_STATUS_ERROR;
  }
  if (std::string status = queryValue(ecb->lpszQueryString, "status"); !status.empty())
    return static_cast<DWORD>(std::atoi(status.c_str()));
  if (std::string delay = queryValue(ecb->lpszQueryString, "late"); !delay.empty()) {
    lateWrite = lateDone = -1;
    std::lock_guard guard(lock);
    threads.emplace_back(late, ecb, std::atol(delay.c_str()));
    return HSE_STATUS_PENDING;
  }
  return HSE_STATUS_SUCCESS;
}
#endif

EXPORT BOOL TerminateExtension(DWORD) {
  ++terminateCalls;
  std::vector<std::thread> running;
  {
    std::lock_guard guard(lock);
    stopping = true;
    running.swap(threads);
  }
  wake.notify_all();
  for (auto& t : running) t.join();
  return TRUE;
}
