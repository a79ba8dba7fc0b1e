// Ratio credit, quota gate, restart offsets and transfer kinds.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "engine/ftp/ftpTransferMath.h"

namespace bv::ftp {
namespace {

// GiB is 2^30 bytes; its multiples push the byte counts below past the 32-bit range.
constexpr uint64_t GiB = 1ull << 30;

TEST(TransferMath, RatioCreditSequence) {
  // Ratio 1/3: an upload of 1,000 bytes pays for 3,000 downloaded bytes.
  const double r = 1.0 / 3.0;
  // At ratio 1/3 a 3000-byte download costs 3000 × 1/3 = 1000 credit, so with no credit it is
  // refused.
  int64_t credit = 0;
  EXPECT_FALSE(HasDownloadCredit(credit, r, 3000));
  credit = AddCredit(credit, CreditChange(ftpCreditDirection::Upload, r, 1000));
  EXPECT_EQ(credit, 1000);
  EXPECT_TRUE(HasDownloadCredit(credit, r, 3000));
  // 3004 bytes cost about 1001.3, which is more than the 1000 held, so the request is refused.
  EXPECT_FALSE(HasDownloadCredit(credit, r, 3004));
  // The 3000-byte download subtracts 3000 × 1/3 = 1000 and brings the balance back to exactly
  // zero.
  credit = AddCredit(credit, CreditChange(ftpCreditDirection::Download, r, 3000));
  EXPECT_EQ(credit, 0);
  // A zero-byte request costs nothing and passes even with no credit; 3 bytes cost 1 and are
  // refused.
  EXPECT_TRUE(HasDownloadCredit(credit, r, 0));
  EXPECT_FALSE(HasDownloadCredit(credit, r, 3));
}

TEST(TransferMath, CreditChangeTable) {
  // Each row holds a direction, a ratio, a byte count and the signed change expected from
  // CreditChange.
  struct Row { ftpCreditDirection dir; double ratio; uint64_t bytes; int64_t want; };
  // Downloads subtract bytes × ratio, truncated toward zero. Uploads add the bytes unscaled: 5 GiB
  // at ratio 4 still gives +5 GiB. Results beyond the int64 range clamp to its minimum or maximum
  // instead of overflowing.
  const Row rows[] = {
      {ftpCreditDirection::Download, 1.0 / 3.0, 3000, -1000},
      {ftpCreditDirection::Download, 0.25, 7, -1},                     // truncated toward zero
      {ftpCreditDirection::Download, 2.0, 3 * GiB, -6 * int64_t(GiB)},  // above 2 and 4 GiB
      {ftpCreditDirection::Download, 0.5, 5 * GiB, -int64_t(5 * GiB / 2)},
      {ftpCreditDirection::Download, 0.0, 12345, 0},
      {ftpCreditDirection::Upload, 4.0, 5 * GiB, int64_t(5 * GiB)},
      {ftpCreditDirection::Download, 4.0, std::numeric_limits<uint64_t>::max(),
       std::numeric_limits<int64_t>::min()},
      {ftpCreditDirection::Upload, 1.0, std::numeric_limits<uint64_t>::max(),
       std::numeric_limits<int64_t>::max()},
  };
  // The byte count and ratio are streamed so that a failing row identifies itself.
  for (const Row& r : rows) EXPECT_EQ(CreditChange(r.dir, r.ratio, r.bytes), r.want) << r.bytes << " x " << r.ratio;
}

TEST(TransferMath, CreditNeverWrapsAround) {
  // The balance starts 10 above the int64 minimum, so subtracting 100 would wrap without
  // saturation.
  const int64_t low = std::numeric_limits<int64_t>::min() + 10;
  EXPECT_EQ(AddCredit(low, -100), std::numeric_limits<int64_t>::min());
  // With a near-minimum balance, a maximal request at ratio 4 is refused.
  EXPECT_FALSE(HasDownloadCredit(low, 4.0, std::numeric_limits<uint64_t>::max()));
  EXPECT_TRUE(HasDownloadCredit(low, 0.0, 5 * GiB));  // ratio 0: never refused
  // Adding to the maximum saturates there instead of wrapping to a negative value.
  EXPECT_EQ(AddCredit(std::numeric_limits<int64_t>::max(), 5), std::numeric_limits<int64_t>::max());
}

TEST(TransferMath, QuotaGateTable) {
  // Each row holds whether a maximum is set, the bytes remaining, the incoming length, and the
  // expected writable count and exceeded flag.
  struct Row { bool hasMax; uint64_t remaining, length, writable; bool exceeded; };
  // With no maximum, the whole length is writable whatever remains. With a maximum, writable is
  // min(remaining, length), and exceeded is set only when length > remaining. For example, 1000
  // left against an 8192-byte write gives 1000 writable and exceeded.
  const Row rows[] = {
      {false, 0, 8192, 8192, false},
      {true, 10000, 8192, 8192, false},
      {true, 8192, 8192, 8192, false},  // exactly fits
      {true, 1000, 8192, 1000, true},   // cut: the excess is never written
      {true, 0, 1, 0, true},
      {true, 5 * GiB, 4 * GiB, 4 * GiB, false},
  };
  for (const Row& r : rows) {
    const ftpQuotaVerdict v = CheckQuota(r.hasMax, r.remaining, r.length);
    EXPECT_EQ(v.writable, r.writable);
    EXPECT_EQ(v.exceeded, r.exceeded);
  }
  // With no maximum there is always room; with a maximum, at least one byte must remain.
  EXPECT_TRUE(HasQuotaRoom(false, 0));
  EXPECT_FALSE(HasQuotaRoom(true, 0));
  EXPECT_TRUE(HasQuotaRoom(true, 1));
  // QuotaMegabytes divides by 2^20: 3 GiB is 3072 MiB, and 1048575 is one byte short of 1 MiB, so
  // it truncates to 0.
  EXPECT_EQ(QuotaMegabytes(3 * int64_t(GiB)), 3072);
  EXPECT_EQ(QuotaMegabytes(1048575), 0);
  EXPECT_EQ(kQuotaExceededText, "Quota exceeded");
}

TEST(TransferMath, RestOffsetTable) {
  // Each row holds the REST text, whether parsing should succeed, and the value expected in the
  // out parameter afterwards.
  struct Row { const char* text; bool ok; int64_t value; };
  // Only plain decimal digits up to INT64_MAX are accepted, optionally surrounded by blanks. A
  // sign, a hex prefix, trailing letters, empty text, or INT64_MAX + 1 all fail.
  const Row rows[] = {
      {"0", true, 0},
      {"1000", true, 1000},
      {"5368709120", true, 5368709120},  // beyond 4 GiB
      {" 42 ", true, 42},
      {"9223372036854775807", true, 9223372036854775807},
      {"9223372036854775808", false, -1},
      {"-1", false, -1},
      {"+5", false, -1},
      {"12abc", false, -1},
      {"", false, -1},
      {"0x10", false, -1},
  };
  for (const Row& r : rows) {
    // v is preset to -1, which is the value every failing row expects to find afterwards.
    int64_t v = -1;
    EXPECT_EQ(ParseRestOffset(r.text, v), r.ok) << r.text;
    EXPECT_EQ(v, r.value) << r.text;
  }
  // BytesToSend is the file size minus the offset, floored at zero once the offset reaches or
  // passes the size; 6 GiB − 5 GiB leaves 1 GiB.
  EXPECT_EQ(BytesToSend(5000, 1000), 4000u);
  EXPECT_EQ(BytesToSend(5000, 5000), 0u);
  EXPECT_EQ(BytesToSend(5000, 9000), 0u);
  EXPECT_EQ(BytesToSend(6 * GiB, 5 * int64_t(GiB)), GiB);
}

TEST(TransferMath, TransferKinds) {
  using K = net::TFtpTransferKind;
  // Command names match regardless of case, and directory listings (LIST, MLSD) count as
  // downloads.
  EXPECT_EQ(TransferKindOf("RETR"), K::Download);
  EXPECT_EQ(TransferKindOf("mlsd"), K::Download);
  EXPECT_EQ(TransferKindOf("LIST"), K::Download);
  EXPECT_EQ(TransferKindOf("STOR"), K::Upload);
  EXPECT_EQ(TransferKindOf("appe"), K::Upload);
  EXPECT_EQ(TransferKindOf("STOU"), K::UploadUnique);
  // Commands that move no file data map to None; UploadUnique still counts as an upload kind.
  EXPECT_EQ(TransferKindOf("NOOP"), K::None);
  EXPECT_TRUE(IsUploadKind(K::UploadUnique));
  EXPECT_FALSE(IsUploadKind(K::Download));
}

}  // namespace
}  // namespace bv::ftp
