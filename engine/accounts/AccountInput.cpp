/*
 * Checks and normalises account input: names, passwords, host patterns, list texts and folders.
 * Names are compared without regard to case, folding ASCII and two-byte UTF-8 Latin-1 letters.
 * CompareText, SameText, FoldedText and StartsWithText all step through text with the same
 * folding, so they agree on which texts are equal. Folders are normalised to an absolute form
 * ending in a slash, which FolderCovers compares by prefix.
 */
#include "engine/accounts/AccountInput.h"

#include <charconv>
#include <cmath>

#include "engine/shell/IniFile.h"
#include "engine/shell/PathHelpers.h"
#include "engine/shell/PatternHelpers.h"
#include "engine/shell/ServerIni.h"
#include "engine/shell/TextHelpers.h"

namespace bv::accounts {
namespace {

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

// Folds one character (ASCII, or a two-byte UTF-8 Latin-1 letter) starting at pos
// and advances pos. Returns a code that compares equal for both cases.
unsigned FoldNext(std::string_view s, size_t& pos) {
  // Example: "É" (C3 89) gives 0xC9, raised to 0xE9, the same code as "é" (C3 A9). Codes 0xD7 and
  // 0xDF upward keep their value. A lone or malformed lead byte advances by one and compares as
  // 0x100 plus the byte.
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

bool IsValidWebAccountName(std::string_view name) {
  return IsValidAccountName(name) && name.find_first_of("?|") == std::string_view::npos;
}

PasswordFault PasswordFaultOf(std::string_view password) {
  // The checks run in this order, so a password that is both too long and holds a control
  // character reports TooLong; " pw" reports BlankAtEnd.
  if (password.size() > kMaxPasswordLength) return PasswordFault::TooLong;
  for (unsigned char c : password)
    if (IsControl(c)) return PasswordFault::ControlCharacter;
  if (!password.empty() && (password.front() == ' ' || password.back() == ' ')) return PasswordFault::BlankAtEnd;
  return shell::IsStorablePassword(password) ? PasswordFault::None : PasswordFault::UnstorableByte;
}

bool IsStorablePassword(std::string_view password) { return PasswordFaultOf(password) == PasswordFault::None; }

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

namespace {

std::optional<std::string> normalizeFolder(std::string_view folder, bool stored) {
  // Only absolute folders pass; the stored form also refuses *, ? and |, which a looked-up folder
  // may contain.
  if (folder.empty() || folder.size() > kMaxFolderLength || folder.front() != '/') return std::nullopt;
  for (unsigned char c : folder) {
    if (IsControl(c) || (stored && (c == '*' || c == '?' || c == '|'))) return std::nullopt;
  }
  std::string out;
  if (!shell::NormalisePath(folder, out, /*clampAtRoot=*/true)) return std::nullopt;
  // The trailing slash lets FolderCovers match by prefix without matching a sibling name.
  shell::AddTrailingSlash(out);
  return out;
}

}  // namespace

std::optional<std::string> NormalizeStoredFolder(std::string_view folder) { return normalizeFolder(folder, true); }

std::optional<std::string> NormalizeLookedUpFolder(std::string_view folder) { return normalizeFolder(folder, false); }

bool FolderCovers(std::string_view configured, std::string_view folder) {
  // Example: "/pub/" covers "/pub/" and "/pub/x/" but not "/public/"; a configured folder without
  // its trailing slash covers nothing.
  if (configured.empty() || configured.back() != '/') return false;
  return folder.size() >= configured.size() && folder.substr(0, configured.size()) == configured;
}

std::optional<std::string> NormalizeSectionFolder(std::string_view folder) {
  std::optional<std::string> normal = NormalizeStoredFolder(folder);
  // Beyond the stored-folder rules, brackets, the equals sign and any name the settings file
  // cannot store are refused.
  if (!normal || normal->find_first_of("[]=") != std::string::npos || !shell::IniFile::IsStorableName(*normal))
    return std::nullopt;
  return normal;
}

bool SamePassword(std::string_view stored, std::string_view given) {
  // Every byte of given is compared with no early exit; a length difference alone sets diff, and
  // bytes past the end of stored compare against zero.
  unsigned diff = stored.size() == given.size() ? 0u : 1u;
  for (size_t i = 0; i < given.size(); ++i) {
    const unsigned char s = i < stored.size() ? static_cast<unsigned char>(stored[i]) : 0;
    diff |= s ^ static_cast<unsigned char>(given[i]);
  }
  return diff == 0;
}

std::string RatioText(double value) {
  char buffer[64];
  // Fifteen significant digits in general format: 0.5 gives "0.5" and 1e20 gives "1e+20".
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 15);
  return std::string(buffer, result.ptr);
}

bool ParseTruncated(std::string_view text, int64_t& out) {
  double value = 0;
  if (!shell::ParseDouble(text, value) || !std::isfinite(value)) return false;
  // Truncation goes toward zero (-2.7 gives -2), and values outside the int64 range clamp to its
  // ends instead of reaching the cast.
  value = std::trunc(value);
  if (value >= 9.2233720368547748e18) {
    out = INT64_MAX;
  } else if (value <= -9.2233720368547758e18) {
    out = INT64_MIN;
  } else {
    out = static_cast<int64_t>(value);
  }
  return true;
}

void AppendVirtualFolder(std::vector<shell::aliasData>& list, const std::string& target) {
  shell::aliasData item;
  item.TargetPath = target;
  item.Alias = shell::AliasOfTarget(target);
  item.Number = 1;
  // Number counts earlier entries with the same alias, ignoring case, so two targets whose alias
  // is "data" get 1 and 2.
  for (const auto& earlier : list) item.Number += SameText(earlier.Alias, item.Alias) ? 1 : 0;
  list.push_back(std::move(item));
}

std::string VirtualFolderTarget(const std::vector<shell::aliasData>& list, std::string_view alias,
                                std::string_view number) {
  if (alias.empty()) return {};
  int64_t wanted = 0;
  if (!shell::ParseInt64(number, wanted)) return {};
  for (const auto& item : list) {
    if (item.Number == wanted && SameText(item.Alias, alias)) return item.TargetPath;
  }
  return {};
}

std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = text.size();
    lines.emplace_back(text.substr(pos, end - pos));
    // A CR LF pair ends one line, so "a\r\n\r\nb" gives "a", "", "b". A final break adds no empty
    // line, and empty text gives no lines.
    if (end < text.size() && text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ++end;
    pos = end + 1;
  }
  return lines;
}

int CompareText(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const unsigned x = FoldNext(a, i);
    const unsigned y = FoldNext(b, j);
    if (x != y) return x < y ? -1 : 1;
  }
  // When one text is a folded prefix of the other, the longer sorts after, so "ABC" against "abcd"
  // gives -1.
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

bool SameText(std::string_view a, std::string_view b) { return CompareText(a, b) == 0; }

std::string FoldedText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    const unsigned code = FoldNext(text, pos);
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x100) {  // a Latin-1 letter, folded, written back as UTF-8
      out += static_cast<char>(0xC3);
      out += static_cast<char>(0x80 + (code - 0xC0));
    } else {
      // Unfolded bytes are written back unchanged, so only letters change and the byte count stays
      // the same.
      out += static_cast<char>(code - 0x100);
    }
  }
  return out;
}

bool StartsWithText(std::string_view text, std::string_view prefix) {
  size_t i = 0, j = 0;
  while (j < prefix.size()) {
    if (i >= text.size()) return false;
    if (FoldNext(text, i) != FoldNext(prefix, j)) return false;
  }
  return true;
}

}  // namespace bv::accounts
