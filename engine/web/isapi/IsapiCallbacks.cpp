/*
 * Implements the four control-block callbacks an extension uses to reach the host, and installs
 * them on a control block. Each callback finds its request through TDXRequestCall by ConnID, lets
 * the request's filter list see the data through notify, and reads or sends through the request's
 * IsapiConnection. Header text comes from the IsapiRules builders, fed by builtHeader. URL mapping
 * goes through MapUrlToPath and then the URL-map filters. DONE_WITH_SESSION is routed before any
 * lookup because it reads the request table itself, so it also sees records the host has already
 * closed.
 */
#include "engine/web/isapi/IsapiCallbacks.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "engine/web/isapi/IsapiRules.h"
#include "engine/web/isapi/TDXDLLManager.h"
#include "engine/web/isapi/TDXFilterList.h"
#include "engine/web/isapi/TDXThreadRecord.h"

namespace bv::isapi {
namespace {

// The value of HSE_URL_MAPEX_INFO.dwFlags for a mapped path: read, write, execute.
constexpr DWORD kMapExFlags = 7;

// Every copy path reports a short buffer this way: *size gets the bytes needed including the NUL,
// errno is ENOBUFS and the answer is FALSE; a null size only skips the first step.
BOOL tooSmall(LPDWORD size, size_t needed) {
  if (size != nullptr) *size = static_cast<DWORD>(needed);
  errno = ENOBUFS;
  return FALSE;
}

// Without a filter list the answer is SF_STATUS_REQ_NEXT_NOTIFICATION, as if every filter passed.
// The callers here discard the status and use only what filters wrote into the notification.
DWORD notify(TDXThreadRecord& r, DWORD type, void* notification) {
  return r.filters == nullptr ? SF_STATUS_REQ_NEXT_NOTIFICATION : r.filters->Notify(r.filter, type, notification);
}

// True only when every byte went out within the record's read-socket timeout; a missing connection
// counts as a failed send.
bool sendAll(TDXThreadRecord& r, const void* data, size_t size) {
  return r.connection != nullptr && r.connection->SendSync(data, size, r.readSocketTimeout) == size;
}

bool sendText(TDXThreadRecord& r, const std::string& text) { return sendAll(r, text.data(), text.size()); }

// The status line and fixed headers the connection's builder (or the host's)
// gives for status; "" when neither builds one.
std::string builtHeader(TDXThreadRecord& r, DWORD status) {
  std::string header;
  // The connection's own builder wins when it produces text. Otherwise the string is cleared and
  // the host's needHeader hook, if set, fills it; an empty result makes the rule builders use
  // their built-in status line.
  if (r.connection != nullptr && r.connection->BuildISAPIHeader(status, header) && !header.empty()) return header;
  header.clear();
  if (r.needHeader) r.needHeader(status, header);
  return header;
}

// Maps url beside the request's path, letting URL-map filters see (and change) it.
bool mapUrl(TDXThreadRecord& r, const char* url, std::string& path) {
  // A URL with a control character fails here, before any filter sees it.
  auto mapped = MapUrlToPath(r.pathTranslated, url);
  if (!mapped) return false;
  path = *mapped;
  if (r.filters != nullptr && r.filters->FilterCount() > 0) {
    // Filters get a writable HSE_MAX_PATH buffer. Copying at most size-1 bytes leaves the last
    // zero byte in place, so a longer path is cut to HSE_MAX_PATH-1 characters and stays
    // terminated.
    std::string room(HSE_MAX_PATH, '\0');
    std::memcpy(room.data(), path.c_str(), std::min(path.size() + 1, room.size() - 1));
    HTTP_FILTER_URL_MAP map{url, room.data(), static_cast<DWORD>(room.size())};
    notify(r, SF_NOTIFY_URL_MAP, &map);
    // Reading up to the first NUL picks up whatever path a filter wrote back.
    path = room.c_str();
  }
  return true;
}

BOOL getServerVariable(HCONN id, LPSTR name, LPVOID buffer, LPDWORD size) noexcept {
  // With a null size nothing can be reported, so the call fails before looking up the request.
  if (size == nullptr) return FALSE;
  DWORD room = *size;  // read before it is cleared
  *size = 0;
  try {
    TDXRequestCall call(id);
    if (!call || name == nullptr) return FALSE;
    std::string value;
    // INSTANCE_ID is answered from the record's id; every other name goes to the host's
    // getVariable hook, which also needs a connection.
    if (std::strcmp(name, "INSTANCE_ID") == 0)
      value = std::to_string(call->id);
    else if (call->getVariable && call->connection != nullptr)
      call->getVariable(*call->connection, name, value);
    if (value.empty()) {  // unknown names too: TRUE and nothing
      // An empty answer still writes a terminator when there is room: room 1 gets just '\0', and
      // *size stays 0.
      if (buffer != nullptr && room > 0) *static_cast<char*>(buffer) = '\0';
      return TRUE;
    }
    // Example: value "80" needs 3 bytes, so with room 2 the answer is FALSE with *size 3, and the
    // buffer is left untouched.
    if (buffer == nullptr || room < value.size() + 1) return tooSmall(size, value.size() + 1);
    std::memcpy(buffer, value.c_str(), value.size() + 1);
    *size = static_cast<DWORD>(value.size() + 1);
    return TRUE;
  } catch (...) {
    return FALSE;
  }
}

// The trailing flags argument is ignored, so every write is synchronous.
BOOL writeClient(HCONN id, LPVOID buffer, LPDWORD bytes, DWORD) noexcept {
  if (bytes == nullptr) return FALSE;
  // A zero-byte write succeeds without a request lookup or a filter notification.
  if (*bytes == 0) return TRUE;
  try {
    TDXRequestCall call(id);
    if (!call || buffer == nullptr) return FALSE;
    // Send-raw-data filters may replace the buffer and length, so what goes out is
    // pvInData/cbInData after they ran. A filter that clears pvInData makes the write fail.
    HTTP_FILTER_RAW_DATA raw{buffer, *bytes, *bytes, 0};
    notify(*call, SF_NOTIFY_SEND_RAW_DATA, &raw);
    if (raw.pvInData == nullptr) return FALSE;
    size_t sent = call->connection->SendSync(raw.pvInData, raw.cbInData, call->readSocketTimeout);
    // On a short send *bytes reports the count sent, measured against the filtered length rather
    // than the caller's.
    if (sent == raw.cbInData) return TRUE;
    *bytes = static_cast<DWORD>(sent);  // what did go out
    return FALSE;
  } catch (...) {
    return FALSE;
  }
}

BOOL readClient(HCONN id, LPVOID buffer, LPDWORD size) noexcept {
  if (size == nullptr) return FALSE;
  // *size is zeroed right after room is read, so every failure reports 0 bytes.
  DWORD room = *size;
  *size = 0;
  try {
    TDXRequestCall call(id);
    // A zero-room read with a null buffer is allowed and reads nothing.
    if (!call || (buffer == nullptr && room > 0)) return FALSE;
    // -1 from ReceiveSync (failure or time-out) becomes FALSE. 0 means the body is complete and
    // still answers TRUE with *size 0.
    std::ptrdiff_t got = room == 0 ? 0 : call->connection->ReceiveSync(buffer, room, call->readSocketTimeout);
    if (got < 0) return FALSE;
    *size = static_cast<DWORD>(std::min<std::ptrdiff_t>(got, room));
    // Read-raw-data filters see the bytes after they are in the buffer, with room as its capacity.
    // A length they change is not copied back into *size.
    HTTP_FILTER_RAW_DATA raw{buffer, *size, room, 0};
    notify(*call, SF_NOTIFY_READ_RAW_DATA, &raw);
    return TRUE;
  } catch (...) {
    return FALSE;
  }
}

// DONE_WITH_SESSION: ends the wait of a pending request. For a request the host
// gave up on it frees the record the extension kept, and answers FALSE.
BOOL doneWithSession(HCONN id) {
  // Looks the record up directly rather than through TDXRequestCall, so a record the host already
  // closed is still found.
  auto record = TDXRequestTable::Instance().Find(ConnIdValue(id));
  if (record == nullptr) return FALSE;
  bool lateDone = false;
  {
    std::lock_guard guard(record->lock);
    // While the host still waits, setting done and waking every waiter under the record's lock
    // ends the wait.
    if (!record->closed) {
      record->done = true;
      record->changed.notify_all();
      return TRUE;
    }
    // Only an abandoned record that is not yet done gets marked, so a repeated DONE_WITH_SESSION
    // on it changes nothing.
    if (record->abandoned && !record->done) {
      record->done = true;
      lateDone = true;
    }
  }
  // Removal and the decrement happen after the record lock is released. The decrement balances the
  // increment LeaveForRequest made for the abandoned request.
  if (lateDone) {
    TDXRequestTable::Instance().Remove(record->id);
    --record->library->abandoned;
  }
  return FALSE;
}

BOOL sendResponseHeaderEx(TDXThreadRecord& r, const HSE_SEND_HEADER_EX_INFO* info) {
  if (info == nullptr) return FALSE;
  std::string_view status, header;
  // Status and header stop at their first NUL or at the given count, whichever comes first, so a
  // count that includes the terminator is harmless.
  if (info->pszStatus != nullptr && info->cchStatus > 0)
    status = std::string_view(info->pszStatus, strnlen(info->pszStatus, info->cchStatus));
  if (info->pszHeader != nullptr && info->cchHeader > 0)
    header = std::string_view(info->pszHeader, strnlen(info->pszHeader, info->cchHeader));
  // The built header is requested for the control block's current dwHttpStatusCode, and the
  // extension's status text then replaces that code in it.
  std::string text = ResponseHeaderExBlock(status, header, builtHeader(r, r.ecb.dwHttpStatusCode));
  // Send-response filters get the status code, but the text sent was built before they are
  // notified.
  HTTP_FILTER_SEND_RESPONSE response{};
  FillHeaderCallbacks(response);
  response.HttpStatus = r.ecb.dwHttpStatusCode;
  notify(r, SF_NOTIFY_SEND_RESPONSE, &response);
  return sendText(r, text) ? TRUE : FALSE;
}

BOOL serverSupport(TDXThreadRecord& r, DWORD request, LPVOID buffer, LPDWORD size, LPDWORD dataType) {
  switch (request) {
    case HSE_REQ_SEND_URL_REDIRECT_RESP:
    case HSE_REQ_SEND_URL: {
      // Both redirect requests send a complete block. The host's needHeaderForRedirect hook, when
      // set, supplies it; otherwise RedirectBlock writes a 302.
      if (buffer == nullptr) return FALSE;
      std::string url = static_cast<const char*>(buffer), header;
      if (r.needHeaderForRedirect) r.needHeaderForRedirect(*r.connection, url, header);
      auto block = RedirectBlock(url, header);
      // A URL with a control character yields no block, so the answer is FALSE and nothing is
      // sent.
      return block && sendText(r, *block) ? TRUE : FALSE;
    }
    case HSE_REQ_SEND_RESPONSE_HEADER: {
      const char* status = static_cast<const char*>(buffer);
      // For this request dataType carries the extra header text as a char pointer, not a data-type
      // code.
      const char* extra = reinterpret_cast<const char*>(dataType);
      // The connection or host builder is consulted only when the extension gave no status.
      std::string built = status == nullptr ? builtHeader(r, r.ecb.dwHttpStatusCode) : std::string();
      return sendText(r, ResponseHeaderBlock(status, extra, built)) ? TRUE : FALSE;
    }
    case HSE_REQ_MAP_URL_TO_PATH: {
      if (buffer == nullptr || size == nullptr) return FALSE;
      DWORD room = *size;
      std::string path;
      if (!mapUrl(r, static_cast<const char*>(buffer), path)) return FALSE;
      // Example: for a 20-character path, room 20 fails with *size 21. With room 21 it succeeds,
      // and *size becomes 20, the length without the NUL.
      if (room < path.size() + 1) return tooSmall(size, path.size() + 1);
      std::memcpy(buffer, path.c_str(), path.size() + 1);
      *size = static_cast<DWORD>(path.size());
      return TRUE;
    }
    case HSE_REQ_MAP_URL_TO_PATH_EX: {
      // Here dataType points to the extension's HSE_URL_MAPEX_INFO; size is written only when the
      // path does not fit.
      if (buffer == nullptr || dataType == nullptr) return FALSE;
      std::string path;
      if (!mapUrl(r, static_cast<const char*>(buffer), path)) return FALSE;
      // The path and its NUL must fit lpszPath. The record keeps its own copy, which is then
      // copied whole into the caller's structure.
      if (path.size() + 1 > HSE_MAX_PATH) return tooSmall(size, path.size() + 1);
      r.mapInfo = HSE_URL_MAPEX_INFO{};
      std::memcpy(r.mapInfo.lpszPath, path.c_str(), path.size() + 1);
      r.mapInfo.dwFlags = kMapExFlags;
      // Both matching lengths are set to the full path length.
      r.mapInfo.cchMatchingPath = r.mapInfo.cchMatchingURL = static_cast<DWORD>(path.size());
      std::memcpy(dataType, &r.mapInfo, sizeof r.mapInfo);
      return TRUE;
    }
    case HSE_APPEND_LOG_PARAMETER: {
      if (buffer == nullptr) return FALSE;
      const char* text = static_cast<const char*>(buffer);
      // Log text is cut to HSE_LOG_BUFFER_LEN-1 characters so the terminator always fits; each
      // call replaces earlier log data.
      size_t n = strnlen(text, HSE_LOG_BUFFER_LEN - 1);
      std::memcpy(r.ecb.lpszLogData, text, n);
      r.ecb.lpszLogData[n] = '\0';
      return TRUE;
    }
    case HSE_REQ_IS_KEEP_CONN:
      // Keep-alive is always reported as off.
      if (buffer == nullptr) return FALSE;
      *static_cast<BOOL*>(buffer) = FALSE;
      return TRUE;
    // Accepted without any action, so no asynchronous read is started.
    case HSE_REQ_ASYNC_READ_CLIENT:
      return TRUE;
    // Both close kinds end in the same Close call on the connection.
    case HSE_REQ_ABORTIVE_CLOSE:
    case HSE_REQ_CLOSE_CONNECTION:
      r.connection->Close();
      return TRUE;
    case HSE_REQ_SEND_RESPONSE_HEADER_EX:
      return sendResponseHeaderEx(r, static_cast<const HSE_SEND_HEADER_EX_INFO*>(buffer));
    default:  // impersonation tokens, file transmission, asynchronous I/O ...: not served
      return FALSE;
  }
}

BOOL serverSupportFunction(HCONN id, DWORD request, LPVOID buffer, LPDWORD size, LPDWORD dataType) noexcept {
  try {
    // DONE_WITH_SESSION skips TDXRequestCall; every other request needs a live record, and any
    // exception becomes FALSE.
    if (request == HSE_REQ_DONE_WITH_SESSION) return doneWithSession(id);
    TDXRequestCall call(id);
    if (!call) return FALSE;
    return serverSupport(*call, request, buffer, size, dataType);
  } catch (...) {
    return FALSE;
  }
}

}  // namespace

// Sets the control block's four callback pointers to the functions above.
void InstallCallbacks(EXTENSION_CONTROL_BLOCK& ecb) {
  ecb.GetServerVariable = getServerVariable;
  ecb.WriteClient = writeClient;
  ecb.ReadClient = readClient;
  ecb.ServerSupportFunction = serverSupportFunction;
}

}  // namespace bv::isapi
