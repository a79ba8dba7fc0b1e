// Checks for input that becomes stored account data, and the text comparisons the
// account code uses.
//
// Account and group names become ini sections, ini values and parts of file names;
// folders become lines of folder-permission files; passwords are stored bit-inverted
// in ini values. Anything that could add lines, sections or keys to those files, or
// leave the configuration folder, is refused here before anything is written.
// All functions are pure and thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/shell/SharedRecords.h"

namespace bv::accounts {

inline constexpr size_t kMaxAccountNameLength = 200;
inline constexpr size_t kMaxPasswordLength = 1024;
inline constexpr size_t kMaxFolderLength = 4096;
inline constexpr size_t kMaxListTextLength = 1024;

// 1-200 bytes; no control characters, '/', '\', '=', '[', ']' or '*'; no blank at
// either end; not "." or "..".
bool IsValidAccountName(std::string_view name);

// A web account name: as IsValidAccountName, and also none of '?' and '|' (a folder's
// stored line writes CR as '?' and LF as '|' between the names it lists).
bool IsValidWebAccountName(std::string_view name);

// A password that a login gives back exactly as it was set, and that the account and
// administrator files hold: at most 1024 bytes; no control character and no blank at
// either end (an FTP login drops blanks there and refuses control characters, so such a
// password could never be used); and an inverted stored form with no CR, LF or NUL
// (plain bytes 0xF2, 0xF5, 0xFF) and no blank or tab at either end (plain 0xDF, 0xF6).
// The empty password passes. Every password that is set is checked here; passwords read
// from stored files are taken as they are.
bool IsStorablePassword(std::string_view password);
// Why IsStorablePassword refuses a password, the first reason in the order listed; None
// when it takes it. In UTF-8 text the unstorable bytes are the characters U+80000 to
// U+BFFFF anywhere and U+07C0 to U+07FF at the start.
enum class PasswordFault { None, TooLong, ControlCharacter, BlankAtEnd, UnstorableByte };
PasswordFault PasswordFaultOf(std::string_view password);

// A host-name pattern of letters, digits, '.', '-', '_' and '*'; not empty.
bool IsValidHostPattern(std::string_view pattern);

// A text stored as one ini value (country names, MODE Z entries): no control
// characters, at most 1024 bytes.
bool IsStorableListText(std::string_view text);

// The stored form of a folder: absolute, lexically normalised ("." and ".." resolved,
// never above "/", doubled '/' collapsed), ending with '/'. None when the text is not
// absolute, holds a control character, '*', '?' or '|', or is too long.
std::optional<std::string> NormalizeStoredFolder(std::string_view folder);
// The form a real folder is looked up in (its rights, whether it is a home folder or a
// virtual folder's target): as above, but '*', '?' and '|' are taken, as the ordinary
// bytes of names on disk they are. No stored folder holds one, so a folder whose name
// does takes the rights of the stored folder above it.
std::optional<std::string> NormalizeLookedUpFolder(std::string_view folder);

// True when folder is configured or lies below it, both in their stored form (absolute,
// ending with '/'). Whole components, exact case: "/srv/web/" covers "/srv/web/a/" but
// not "/srv/website/".
bool FolderCovers(std::string_view configured, std::string_view folder);

// A folder that can name an ini section as well (folder sections of web domains):
// NormalizeStoredFolder, and none of '[', ']' and '='.
std::optional<std::string> NormalizeSectionFolder(std::string_view folder);

// Password comparison in a time that depends only on the length of `given`.
bool SamePassword(std::string_view stored, std::string_view given);

// Shortest general form of a ratio with up to 15 significant digits, '.' as separator.
std::string RatioText(double value);
// A decimal real truncated toward zero into 64 bits (clamped); false for a text that is
// no finite number ("1E2" gives 100, "2.9" gives 2).
bool ParseTruncated(std::string_view text, int64_t& out);

// Virtual folders (folders outside an account's or a domain's home): appends one for
// target, its alias the last component ("root" for "/"), its number 1 + the earlier
// entries of the same alias (case ignored).
void AppendVirtualFolder(std::vector<shell::aliasData>& list, const std::string& target);
// The target of alias:number; "" when none, for an empty alias, or when number is no
// decimal number.
std::string VirtualFolderTarget(const std::vector<shell::aliasData>& list, std::string_view alias,
                                std::string_view number);

// Lines of a text: CR, LF or CR LF end a line; a final empty line adds nothing.
std::vector<std::string> SplitLines(std::string_view text);

// Comparison without regard to case for ASCII and the Latin-1 letters in UTF-8
// (country names arrive as "Réunion" and are answered as "RÉUNION").
bool SameText(std::string_view a, std::string_view b);
// A key such that FoldedText(a) == FoldedText(b) exactly when SameText(a, b).
std::string FoldedText(std::string_view text);
int CompareText(std::string_view a, std::string_view b);
bool StartsWithText(std::string_view text, std::string_view prefix);

}  // namespace bv::accounts
