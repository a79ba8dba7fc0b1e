/*
 * Checks the listing formatters and the passive port pool against fixed expected text: Unix LIST
 * lines rendered through a pinned clock, fact lines with UTC times and permission letters, and the
 * pool's rules for handing out, returning and resizing ports.
 */
#include <gtest/gtest.h>

#include "engine/net/ftp/FtpListing.h"
#include "engine/net/ftp/FtpPasvPortPool.h"
#include "engine/net/ftp/FtpParse.h"

namespace bv::net {
namespace {

// A fixed zone two hours east of UTC, so the lines do not depend on the host.
struct tm plusTwo(int64_t t) {
  struct tm out {};
  // Shifting the seconds before gmtime_r turns UTC into the pinned zone: 1719873000 is 22:30 UTC
  // on 1 July and comes out as 00:30 on 2 July.
  const time_t shifted = static_cast<time_t>(t + 7200);
  ::gmtime_r(&shifted, &out);
  return out;
}

// The year argument is the current year: an entry from that year shows its hour and minute, and an
// entry from another year shows its year instead. Names holding CR LF or a backslash are expected
// to give an empty string rather than a line.
TEST(FtpListing, UnixLines) {
  struct Case {
    FtpListEntry e;
    int year;
    const char* want;
  } cases[] = {
      // 2024-07-01 22:30:00 UTC is 2 July 00:30 in the pinned zone
      {{"a.txt", false, false, 0644, 1234, 1719873000, 0}, 2024,
       "-rw-r--r--   1 ftp      ftp         1234 Jul 02 00:30 a.txt\r\n"},
      {{"a.txt", false, false, 0644, 1234, 1719873000, 0}, 2025,
       "-rw-r--r--   1 ftp      ftp         1234 Jul 02  2024 a.txt\r\n"},
      {{"big", false, false, 0755, 5LL << 30, 2366841600LL, 0}, 2045,  // 2045-01-01
       "-rwxr-xr-x   1 ftp      ftp   5368709120 Jan 01 02:00 big\r\n"},
      {{"sub", true, false, 0755, 0, 1719873000, 0}, 2024,
       "drwxr-xr-x   1 ftp      ftp            0 Jul 02 00:30 sub\r\n"},
      {{"bad\r\nname", false, false, 0644, 1, 0, 0}, 2024, ""},
      {{"back\\slash", false, false, 0644, 1, 0, 0}, 2024, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatUnixListLine(c.e, c.year, plusTwo), c.want);
}

// The sixth field is the modify time and the seventh the create time. "." and ".." are typed cdir
// and pdir, folders get fdelcmp, and the entry with its third flag set gets only rw.
TEST(FtpListing, FactLines) {
  struct Case {
    FtpListEntry e;
    const char* want;
  } cases[] = {
      {{"f", false, false, 0644, 6000000000LL, 1719873000, 1704067200},
       "type=file;size=6000000000;perm=fdrwa;create=20240101000000;modify=20240701223000; f"},
      {{"ro", false, true, 0444, 1, 1719873000, 1719873000},
       "type=file;size=1;perm=rw;create=20240701223000;modify=20240701223000; ro"},
      {{".", true, false, 0755, 0, 0, 0},
       "type=cdir;size=0;perm=fdelcmp;create=19700101000000;modify=19700101000000; ."},
      {{"..", true, false, 0755, 0, 0, 0},
       "type=pdir;size=0;perm=fdelcmp;create=19700101000000;modify=19700101000000; .."},
      {{"d", true, false, 0755, 0, 0, 0},
       "type=dir;size=0;perm=fdelcmp;create=19700101000000;modify=19700101000000; d"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatFactsLine(c.e), c.want);
}

TEST(FtpPasvPortPool, TakesReturnsAndResizes) {
  FtpPasvPortPool pool;
  EXPECT_EQ(pool.acquire(), FtpPasvPortPool::kNoPool);
  pool.setStart(10000);
  pool.setSize(2);
  EXPECT_EQ(pool.acquire(), 10000);
  EXPECT_EQ(pool.acquire(), 10001);
  EXPECT_EQ(pool.acquire(), FtpPasvPortPool::kExhausted);
  pool.release(10000);
  pool.release(9999);   // outside: nothing
  pool.release(10002);  // outside: nothing
  EXPECT_EQ(pool.inUse(), 1);
  EXPECT_EQ(pool.acquire(), 10000);
  pool.release(10000);
  // Shrinking to one port is refused while 10001, which would fall outside the range, is still
  // held. Moving the start is refused for the same reason, and 70000 lies beyond the port range.
  EXPECT_THROW(pool.setSize(1), FtpServerException);  // 10001 in use
  EXPECT_THROW(pool.setStart(20000), FtpServerException);
  EXPECT_THROW(pool.setStart(70000), FtpServerException);
  EXPECT_THROW(pool.setSize(-1), FtpServerException);
  pool.setSize(4);
  EXPECT_EQ(pool.acquire(1), 10002);  // skipping a port whose listen failed
  pool.release(10001);
  pool.release(10002);
  pool.setSize(1);
  pool.setStart(20000);
  EXPECT_EQ(pool.acquire(), 20000);
}

}  // namespace
}  // namespace bv::net
