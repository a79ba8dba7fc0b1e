/*
 * Integer rules for FTP ratio credit, upload quota, REST offsets and transfer kinds. Each function
 * is a pure calculation over its arguments, and 64-bit results clamp at the signed range instead
 * of wrapping.
 */
#include "engine/ftp/ftpTransferMath.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace bv::ftp {
namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// A double truncated toward zero into the signed 64-bit range (2^63 is not representable
// as int64, so the bounds are compared as doubles first).
int64_t clampToInt64(double v) {
  // NaN has no ordered bounds, so it is caught first and counts as no change.
  if (std::isnan(v)) return 0;
  // The literal rounds to 2^63, so anything from there up clamps; -2^63 is exact and is the lowest
  // value that fits.
  if (v >= 9223372036854775807.0) return kMax;
  if (v <= -9223372036854775808.0) return kMin;
  return static_cast<int64_t>(std::trunc(v));
}

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

int64_t CreditChange(ftpCreditDirection direction, double ratio, uint64_t bytes) {
  // Uploads only add; byte counts above the int64 maximum clamp to it.
  if (direction == ftpCreditDirection::Upload)
    return bytes > static_cast<uint64_t>(kMax) ? kMax : static_cast<int64_t>(bytes);
  // Example: 1000 bytes at ratio 1.5 give -1500; at ratio 0.333 they give -333 after truncation.
  return clampToInt64(-(static_cast<double>(bytes) * ratio));
}

int64_t AddCredit(int64_t credit, int64_t change) {
  int64_t sum;
  // Overflow needs both operands on the same side of zero, so the sign of change picks the bound.
  if (__builtin_add_overflow(credit, change, &sum)) return change < 0 ? kMin : kMax;
  return sum;
}

bool HasDownloadCredit(int64_t credit, double ratio, uint64_t fileSize) {
  if (ratio == 0) return true;
  // Example: credit 1000, ratio 2, file 600: 1000 - 1200 = -200, so the download is refused.
  return AddCredit(credit, CreditChange(ftpCreditDirection::Download, ratio, fileSize)) >= 0;
}

ftpQuotaVerdict CheckQuota(bool hasMaximum, uint64_t remaining, uint64_t length) {
  // Example: remaining 100 and a block of 150 give writable 100 and exceeded; a block of exactly
  // 100 fits.
  if (!hasMaximum || length <= remaining) return {length, false};
  return {remaining, true};
}

bool HasQuotaRoom(bool hasMaximum, uint64_t remaining) { return !hasMaximum || remaining != 0; }

int64_t QuotaMegabytes(int64_t bytes) { return bytes / 1048576; }

bool ParseRestOffset(std::string_view text, int64_t& offset) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  // The leading-digit check rejects any sign before from_chars sees it; values out of range fail
  // through ec.
  if (text.empty() || !std::isdigit(static_cast<unsigned char>(text.front()))) return false;
  int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return false;
  offset = value;
  return true;
}

uint64_t BytesToSend(uint64_t size, int64_t offset) {
  // A negative offset sends the whole file.
  if (offset <= 0) return size;
  const uint64_t off = static_cast<uint64_t>(offset);
  return off >= size ? 0 : size - off;
}

net::TFtpTransferKind TransferKindOf(std::string_view keyword) {
  const std::string k = upper(keyword);
  if (k == "RETR" || k == "LIST" || k == "NLST" || k == "MLSD") return net::TFtpTransferKind::Download;
  if (k == "STOR" || k == "APPE") return net::TFtpTransferKind::Upload;
  if (k == "STOU") return net::TFtpTransferKind::UploadUnique;
  return net::TFtpTransferKind::None;
}

bool IsUploadKind(net::TFtpTransferKind kind) {
  return kind == net::TFtpTransferKind::Upload || kind == net::TFtpTransferKind::UploadUnique;
}

}  // namespace bv::ftp
