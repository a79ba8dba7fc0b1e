// The server thread's extension host: made with the worker pool, attached to the
// settings (which register the configured libraries with it and pass it the ISAPI
// time-out), freed after the workers are joined.
//
// The host's registrations are those of this server only: the settings' link keeps
// what it registered and gives back exactly that (when the table is replaced and when
// the server stops), so one server never releases a library another one registered.
#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "engine/accounts/httpServerPermissions.h"
#include "engine/web/httpIsapiRequest.h"
#include "engine/web/httpServerThread.h"
#include "engine/web/isapi/TDXISAPI.h"

namespace bv::web {
namespace {

class IsapiHostLink final : public accounts::ISAPIHostLink {
 public:
  explicit IsapiHostLink(isapi::TDXISAPI& host) : host_(host) {}
  ~IsapiHostLink() override {
    for (const std::string& file : registered_) host_.UnRegisterDLL(file);
  }

  bool RegisterDLL(const std::string& file) override {
    if (!host_.RegisterDLL(file)) return false;
    std::lock_guard<std::mutex> g(lock_);
    registered_.push_back(file);
    return true;
  }
  bool UnRegisterDLL(const std::string& file) override {
    {
      std::lock_guard<std::mutex> g(lock_);
      auto it = std::find(registered_.begin(), registered_.end(), file);
      if (it == registered_.end()) return false;
      registered_.erase(it);
    }
    return host_.UnRegisterDLL(file);
  }
  void SetReadSocketTimeout(int32_t milliseconds) override { host_.SetReadSocketTimeout(milliseconds); }

 private:
  isapi::TDXISAPI& host_;
  std::mutex lock_;
  std::vector<std::string> registered_;
};

// Test hook: BRISVEL_TEST_ISAPI_PENDING_MS shortens the wait for a pending extension
// (the protocol tests cannot wait the real half minute). Read once; 0 when unset.
std::chrono::milliseconds testPendingTimeout() {
  static const long ms = [] {
    const char* v = std::getenv("BRISVEL_TEST_ISAPI_PENDING_MS");
    return v != nullptr ? std::max(0L, std::strtol(v, nullptr, 10)) : 0L;
  }();
  return std::chrono::milliseconds(ms);
}

}  // namespace

void httpServerThread::CreateISAPIHost() {
  isapi_ = std::make_unique<isapi::TDXISAPI>();
  if (const auto pending = testPendingTimeout(); pending.count() > 0) isapi_->SetPendingTimeout(pending);
  isapi_->SetGetVariable([this](isapi::IsapiConnection& request, const std::string& name, std::string& value) {
    GetServerVariable(&static_cast<httpIsapiRequest&>(request).Client(), name, value);
  });
  isapiLink_ = std::make_unique<IsapiHostLink>(*isapi_);
}

void httpServerThread::FreeISAPIHost() {
  isapiLink_.reset();  // this server's registrations go back first
  isapi_.reset();
}

}  // namespace bv::web
