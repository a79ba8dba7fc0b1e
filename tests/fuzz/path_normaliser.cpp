// Fuzzes the lexical path normaliser: the result is absolute, holds no "." or ".."
// component, no empty component, no control character, is a fixed point, and once
// mapped under a root never leaves it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/shell/PathHelpers.h"

using namespace bv::shell;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::string out;
  bool ok = NormalisePath(in, out);
  if (!ok) {
    if (!out.empty()) __builtin_trap();
    return 0;
  }
  if (out.empty() || out.front() != '/') __builtin_trap();
  if (out.size() > 1 && out.back() == '/') __builtin_trap();
  if (out.find("//") != std::string::npos || out.find('\\') != std::string::npos) __builtin_trap();
  for (unsigned char c : out)
    if (c < 32 || c == 127) __builtin_trap();
  if (out.find("/./") != std::string::npos || out.find("/../") != std::string::npos) __builtin_trap();
  if (out.size() >= 2 && (out.ends_with("/.") || out.ends_with("/.."))) __builtin_trap();
  std::string twice;
  if (!NormalisePath(out, twice) || twice != out) __builtin_trap();
  std::string strict;
  if (NormalisePath(in, strict, false) && strict != out) __builtin_trap();
  std::string mapped;
  if (!MapVirtualPath("/srv/root", in, mapped) || !IsPathInside("/srv/root", mapped)) __builtin_trap();
  return 0;
}
