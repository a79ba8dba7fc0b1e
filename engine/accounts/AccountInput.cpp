#include "engine/accounts/AccountInput.h"

#include "engine/shell/PathHelpers.h"
#include "engine/shell/PatternHelpers.h"

namespace bv::accounts {
namespace {

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

// Folds one character (ASCII, or a two-byte UTF-8 Latin-1 letter) starting at pos
// and advances pos. Returns a code that compares equal for both cases.
unsigned FoldNext(std::string_view s, size_t& pos) {
  const unsigned char c = static_cast<unsigned char>(s[pos]);
  if (c < 0x80) {
    ++pos;
    return (c >= 'A' && c <= 'Z') ? c + 32u : c;
  }
  if (c == 0xC3 && pos + 1 < s.size()) {
    const unsigned char d = static_cast<unsigned char>(s[pos + 1]);
    if (d >= 0x80 && d <= 0xBF) {
      pos += 2;
      unsigned cp = 0xC0u + (d - 0x80u);  // U+00C0..U+00FF
      if (cp >= 0xC0 && cp <= 0xDE && cp != 0xD7) cp += 0x20;  // upper to lower, not x
      return cp;
    }
  }
  ++pos;
  return 0x100u + c;  // any other byte compares as itself, after every folded letter
}

}  // namespace

bool IsValidAccountName(std::string_view name) {
  return name.size() <= kMaxAccountNameLength && shell::IsValidStorageName(name);
}

bool IsStorablePassword(std::string_view password) {
  if (password.size() > kMaxPasswordLength) return false;
  for (unsigned char c : password) {
    if (c == 0xF2 || c == 0xF5 || c == 0xFF) return false;
  }
  if (!password.empty()) {
    if (static_cast<unsigned char>(password.front()) == 0xDF) return false;
    if (static_cast<unsigned char>(password.back()) == 0xDF) return false;
  }
  return true;
}

bool IsValidHostPattern(std::string_view pattern) {
  if (pattern.empty() || pattern.size() > 255) return false;
  for (unsigned char c : pattern) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '-' || c == '_' || c == '*';
    if (!ok) return false;
  }
  return true;
}

bool IsStorableListText(std::string_view text) {
  if (text.size() > kMaxListTextLength) return false;
  for (unsigned char c : text) {
    if (IsControl(c)) return false;
  }
  return true;
}

std::optional<std::string> NormalizeStoredFolder(std::string_view folder) {
  if (folder.empty() || folder.size() > kMaxFolderLength || folder.front() != '/') return std::nullopt;
  for (unsigned char c : folder) {
    if (IsControl(c) || c == '*' || c == '?' || c == '|') return std::nullopt;
  }
  std::string out;
  if (!shell::NormalisePath(folder, out, /*clampAtRoot=*/true)) return std::nullopt;
  shell::AddTrailingSlash(out);
  return out;
}

int CompareText(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const unsigned x = FoldNext(a, i);
    const unsigned y = FoldNext(b, j);
    if (x != y) return x < y ? -1 : 1;
  }
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

bool SameText(std::string_view a, std::string_view b) { return CompareText(a, b) == 0; }

bool StartsWithText(std::string_view text, std::string_view prefix) {
  size_t i = 0, j = 0;
  while (j < prefix.size()) {
    if (i >= text.size()) return false;
    if (FoldNext(text, i) != FoldNext(prefix, j)) return false;
  }
  return true;
}

}  // namespace bv::accounts
