// Pure arithmetic of FTP transfers: the upload/download ratio credit, the quota gate
// of uploads, 64-bit restart offsets, and the transfer kind a command prepares (which
// chooses the component's closing reply).
//
// Ratio credit: the account's UD ratio r is the price of one downloaded byte in
// uploaded bytes. An upload of n bytes adds n; a download of n bytes takes n x r,
// truncated toward zero. The credit lives as long as the connection.
//
// Quota: the bytes charged are the bytes written to the file (after MODE Z
// decompression). A block that does not fit is cut at the remaining quota; the rest
// is never written and the transfer is aborted with kQuotaExceededText, so the
// component closes it with "426 Connection closed; Quota exceeded.".
//
// All functions are thread-safe (no state).
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/net/ftp/FtpCtrlSocket.h"

namespace bv::ftp {

inline constexpr std::string_view kQuotaExceededText = "Quota exceeded";

enum class ftpCreditDirection { Upload, Download };

// +n for an upload; -(n x ratio) truncated toward zero for a download, kept within the
// signed 64-bit range.
int64_t CreditChange(ftpCreditDirection direction, double ratio, uint64_t bytes);
// True when the ratio is 0, else when credit + CreditChange(download, ratio, fileSize)
// is not negative (no wrap-around: a sum below the 64-bit range is negative).
bool HasDownloadCredit(int64_t credit, double ratio, uint64_t fileSize);
// credit + change, held within the signed 64-bit range.
int64_t AddCredit(int64_t credit, int64_t change);

// One received block against the account's quota.
struct ftpQuotaVerdict {
  uint64_t writable = 0;   // bytes of the block that may be written (and charged)
  bool exceeded = false;   // the block did not fit: abort the upload after writing `writable`
};
// hasMaximum false: everything fits. Otherwise the block fits when it is not longer
// than the remaining quota.
ftpQuotaVerdict CheckQuota(bool hasMaximum, uint64_t remaining, uint64_t length);
// The room before an upload starts (the upload check): true without a maximum, else
// when some quota remains.
bool HasQuotaRoom(bool hasMaximum, uint64_t remaining);
// Whole MiB of a byte count, rounded toward zero, as quota replies show it ("520 Quota
// exceeded. Total usage %d MB.").
int64_t QuotaMegabytes(int64_t bytes);

// REST argument: decimal digits only (surrounding blanks allowed), 0 to 2^63-1. False
// for anything else (a sign, garbage, overflow); offset unchanged then.
bool ParseRestOffset(std::string_view text, int64_t& offset);
// Bytes a download sends from a file of `size` bytes restarted at `offset`: 0 when the
// offset lies at or beyond the end.
uint64_t BytesToSend(uint64_t size, int64_t offset);

// The transfer kind of a command keyword (RETR, LIST, NLST, MLSD -> Download; STOR,
// APPE -> Upload; STOU -> UploadUnique; anything else None). Set it on the connection
// before the data connection can open, so the closing reply follows the command that
// started the transfer.
net::TFtpTransferKind TransferKindOf(std::string_view keyword);
bool IsUploadKind(net::TFtpTransferKind kind);

}  // namespace bv::ftp
