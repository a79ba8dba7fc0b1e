// AdminInput: the checks every administration handler applies to request values before
// it changes anything. A request that fails them changes nothing: names that would be
// stored as ini sections, keys or file names answer result false; other values answer
// WARNING_TYPE "Invalid input!".
//
//   IsStorableName("ops")               false for "", "a=b", "x\r\n[y]", "a*b", "a/b", ".."
//   IsSingleLineText("Welcome")         false for any control character
//   ParsePort("21") -> 21               nullopt outside 1..65535 or for no number
//   ParseCacheSizeMb("abc") -> 128      nullopt for a negative size; clamped to the maximum
//
// Pure functions, any thread; the Require... helper answers the request (service thread).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/BVData.h"

namespace bv::admin {

struct RequestContext;

inline constexpr std::string_view kInvalidInputText = "Invalid input!";
inline constexpr std::string_view kNoMoreUsersText = "No more users for this admin user!";
inline constexpr std::string_view kInitializeFailedText = "Authentication Error.";

// Cache size in megabytes: the default for a text that is no number, and the largest
// size accepted (1 TiB); a larger size is lowered to it.
inline constexpr int64_t kDefaultCacheSizeMb = 128;
inline constexpr int64_t kMaxCacheSizeMb = 1048576;
inline constexpr int64_t kMaxConnectionLimit = 4096;
inline constexpr std::size_t kMaxTextBytes = 4096;

// A name stored as an ini section, key or part of a file name (administrators, servers,
// accounts, dynamic-DNS hosts).
bool IsStorableName(std::string_view name);
// A text stored as one ini value and sent on one protocol line: no control characters,
// at most kMaxTextBytes.
bool IsSingleLineText(std::string_view text);
bool AllSingleLineTexts(const std::vector<std::string>& texts);
// For handlers: the password in field (of an account or an administrator) as every
// password is checked (accounts::IsStorablePassword): what a login can give back and the
// files can hold. Otherwise answers "Invalid input!" naming the field, and returns false.
bool RequireStorablePassword(RequestContext& ctx, protocol::Field field);

std::optional<uint16_t> ParsePort(std::string_view text);
std::optional<int64_t> ParseCacheSizeMb(std::string_view text);
// Digits, '.' and 'x' only (an empty text passes): passive addresses and access lists.
bool IsAddressPatternText(std::string_view text);
// A server's listening address as its loader takes it: a dotted-quad IPv4 address, or
// the empty text (every address, "0.0.0.0").
bool IsListenAddressText(std::string_view text);
// The address a listening-address text stands for ("0.0.0.0" for the empty text).
std::string ListenAddressOf(std::string_view text);

// Account limits (FTP and web accounts alike).
inline constexpr int64_t kMegabyte = 1048576;
// A transfer ratio: empty text is 0; otherwise a finite, non-negative real number
// written with '.'; nullopt for anything else.
std::optional<double> ParseRatio(std::string_view text);
// The ratio as answered: shortest decimal text that reads back the same value.
std::string RatioText(double value);
// A quota in whole megabytes (blanks around it ignored): empty text gives nullopt (the
// stored value stays); a text that is no number, negative or too large for bytes in
// 64 bits gives nullopt and sets bad.
std::optional<int64_t> ParseQuotaMb(std::string_view text, bool& bad);
// A whole number read as a 32-bit value; 0 when it is none.
int32_t NumberOrZero(std::string_view text);

}  // namespace bv::admin
