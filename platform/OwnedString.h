// OwnedString: text handed across the object broker boundary.
//
// A method called through the broker returns its text as a NUL-terminated UTF-8
// buffer allocated with std::malloc by the callee (see ownedStringAlloc). From then
// on the caller owns it and frees it exactly once with ownedStringFree, or keeps it
// in an OwnedString, which frees it on destruction. Both sides share the process's
// C allocator, so a buffer made inside a loaded library may be freed here.
//
// Header-only on purpose: a library that exports broker objects includes it
// without linking bv_platform.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

namespace bv {

// Allocates a NUL-terminated copy of text; nullptr only when memory runs out.
inline char* ownedStringAlloc(std::string_view text) noexcept {
  char* p = static_cast<char*>(std::malloc(text.size() + 1));
  if (p == nullptr) return nullptr;
  if (!text.empty()) std::memcpy(p, text.data(), text.size());
  p[text.size()] = '\0';
  return p;
}

// Frees a buffer from ownedStringAlloc (or handed out by a broker call); nullptr is fine.
inline void ownedStringFree(char* text) noexcept { std::free(text); }

// Move-only holder of one owned buffer. Not thread-safe; owned by whoever holds it.
class OwnedString {
 public:
  OwnedString() noexcept = default;
  // Takes ownership of a buffer from ownedStringAlloc.
  static OwnedString adopt(char* raw) noexcept {
    OwnedString s;
    s.raw_ = raw;
    return s;
  }
  static OwnedString copyOf(std::string_view text) noexcept { return adopt(ownedStringAlloc(text)); }

  OwnedString(OwnedString&& o) noexcept : raw_(std::exchange(o.raw_, nullptr)) {}
  OwnedString& operator=(OwnedString&& o) noexcept {
    if (this != &o) {
      ownedStringFree(raw_);
      raw_ = std::exchange(o.raw_, nullptr);
    }
    return *this;
  }
  OwnedString(const OwnedString&) = delete;
  OwnedString& operator=(const OwnedString&) = delete;
  ~OwnedString() { ownedStringFree(raw_); }

  bool empty() const noexcept { return raw_ == nullptr || raw_[0] == '\0'; }
  bool isNull() const noexcept { return raw_ == nullptr; }
  const char* c_str() const noexcept { return raw_ != nullptr ? raw_ : ""; }
  std::string_view view() const noexcept { return std::string_view(c_str()); }
  std::string str() const { return std::string(view()); }
  // Gives the buffer up; the caller must free it with ownedStringFree.
  char* release() noexcept { return std::exchange(raw_, nullptr); }

 private:
  char* raw_ = nullptr;
};

}  // namespace bv
