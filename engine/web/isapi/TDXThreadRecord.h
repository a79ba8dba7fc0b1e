// TDXThreadRecord: one request inside the extension host, and the process-wide
// request table (TDXRequestTable) through which the callbacks find it.
//
// Rules
//   - Every request gets a new 64-bit id, never reused in the process; it is the
//     control block's ConnID. A callback whose ConnID names no request, or a
//     request that ended, answers FALSE: late calls of an extension never reach
//     another request.
//   - A callback holds its request (TDXRequestCall) for its whole duration. When
//     a request ends, the host first closes it to new callbacks and waits for the
//     callbacks already inside to return; only then does Execute return, so no
//     callback touches the connection after that.
//   - A pending request the host gave up on (time-out) stays in the table,
//     closed, until the extension sends DONE_WITH_SESSION or its library is
//     unloaded: the control block the extension still points at stays valid.
//
// Threads: the table may be used from any thread. A record is created by Execute
// on a worker thread, read by callbacks on any thread; its state fields are
// guarded by its own lock. Owner: the table and the callbacks hold records by
// shared_ptr; the table is never freed (callbacks may come at any time).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include "engine/web/isapi/BvIsapi.h"
#include "engine/web/isapi/IsapiConnection.h"
#include "engine/web/isapi/TDXFilterRecord.h"

namespace bv::isapi {

struct TDLLInfo;
class TDXFilterList;

struct TDXThreadRecord {
  uint64_t id = 0;  // the ConnID
  std::thread::id ownerThread;
  IsapiConnection* connection = nullptr;  // cleared when the request ends
  std::shared_ptr<TDLLInfo> library;
  TDXFilterList* filters = nullptr;  // valid while the request is open

  // The host's events and time-out as they stood when the request began.
  TDX_GetServerVariable getVariable;
  TDX_RedirectHeader needHeaderForRedirect;
  TDX_BuildHeader needHeader;
  std::chrono::milliseconds readSocketTimeout{30000};

  // What the control block points at.
  std::string method, queryString, pathInfo, pathTranslated, contentType, body;
  EXTENSION_CONTROL_BLOCK ecb{};
  HSE_URL_MAPEX_INFO mapInfo{};
  int impersonationToken = 0;  // never obtained here
  TDXFilterRequest filter;

  // State, guarded by lock.
  std::mutex lock;
  std::condition_variable changed;
  bool done = false;       // DONE_WITH_SESSION came
  bool closed = false;     // no new callbacks
  bool abandoned = false;  // pending, given up on
  int activeCalls = 0;

  // Closes the request to new callbacks and waits for those inside to return.
  void CloseAndWait();
};

class TDXRequestTable {
 public:
  static TDXRequestTable& Instance();

  // Gives the record a new id and lists it.
  void Add(const std::shared_ptr<TDXThreadRecord>& record);
  std::shared_ptr<TDXThreadRecord> Find(uint64_t id) const;
  void Remove(uint64_t id);
  // Removes the abandoned records of a library being unloaded.
  void DropAbandoned(const TDLLInfo* library);
  size_t Count() const;

 private:
  mutable std::mutex lock_;
  uint64_t nextId_ = 1;
  std::unordered_map<uint64_t, std::shared_ptr<TDXThreadRecord>> records_;
};

inline uint64_t ConnIdValue(HCONN id) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(id)); }

// One callback's hold on its request: false when the id names no open request.
class TDXRequestCall {
 public:
  explicit TDXRequestCall(HCONN id);
  ~TDXRequestCall();
  TDXRequestCall(const TDXRequestCall&) = delete;
  TDXRequestCall& operator=(const TDXRequestCall&) = delete;

  explicit operator bool() const { return record_ != nullptr; }
  TDXThreadRecord* operator->() const { return record_.get(); }
  TDXThreadRecord& operator*() const { return *record_; }

 private:
  std::shared_ptr<TDXThreadRecord> record_;
};

}  // namespace bv::isapi
