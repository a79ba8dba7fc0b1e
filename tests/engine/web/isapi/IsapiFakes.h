// A connection for the extension host without a socket: it keeps what is sent,
// hands out a prepared body, and can stop accepting bytes after a limit.
#pragma once

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>

#include "engine/web/isapi/IsapiConnection.h"

namespace bv::isapi::testing {

class FakeConnection : public IsapiConnection {
 public:
  size_t SendSync(const void* data, size_t size, std::chrono::milliseconds) override {
    std::lock_guard guard(lock_);
    size_t room = sendLimit_ > sent_.size() ? sendLimit_ - sent_.size() : 0;
    size_t n = std::min(room, size);
    sent_.append(static_cast<const char*>(data), n);
    return n;
  }
  std::ptrdiff_t ReceiveSync(void* buffer, size_t size, std::chrono::milliseconds) override {
    std::lock_guard guard(lock_);
    size_t n = std::min(size, body_.size());
    std::memcpy(buffer, body_.data(), n);
    body_.erase(0, n);
    return static_cast<std::ptrdiff_t>(n);
  }
  void Close() override {
    std::lock_guard guard(lock_);
    closed_ = true;
  }
  bool BuildISAPIHeader(uint32_t status, std::string& header) override {
    if (builder_.empty()) return false;
    header = builder_ + "X-Status: " + std::to_string(status) + "\r\n";
    return true;
  }

  std::string Sent() const {
    std::lock_guard guard(lock_);
    return sent_;
  }
  // What came after the header block.
  std::string Body() const {
    std::string all = Sent();
    size_t end = all.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : all.substr(end + 4);
  }
  bool Closed() const {
    std::lock_guard guard(lock_);
    return closed_;
  }
  void SetSendLimit(size_t bytes) { sendLimit_ = bytes; }
  void SetBody(std::string body) { body_ = std::move(body); }
  void SetBuilder(std::string header) { builder_ = std::move(header); }

 private:
  mutable std::mutex lock_;
  std::string sent_, body_, builder_;
  size_t sendLimit_ = SIZE_MAX;
  bool closed_ = false;
};

// True while the process has the library at path mapped.
inline bool LibraryLoaded(const std::string& path) {
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  ::dlclose(handle);
  return true;
}

}  // namespace bv::isapi::testing
