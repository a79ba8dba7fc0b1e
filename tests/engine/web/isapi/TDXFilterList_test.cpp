/*
 * Checks the filter side of the host with two test filter libraries that append one line per
 * callback to a log file named by an environment variable. The test covers registration and its
 * error text, removal from the list, notification order by priority, header preprocessing with a
 * buffer that is too small, the raw and end notifications during an extension run, and unloading
 * on unregistration. The log is compared only once, at the end, so the order of every filter
 * callback across the whole run is checked in one place.
 */
#include "engine/web/isapi/TDXFilterList.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "engine/web/isapi/TDXISAPI.h"
#include "tests/engine/web/isapi/IsapiFakes.h"

namespace bv::isapi {
namespace {

using testing::FakeConnection;
using testing::LibraryLoaded;

const std::string kTestDir = BV_ISAPI_TEST_DIR;
const std::string kHigh = kTestDir + "/libIsapiTestFilterHigh.so";
const std::string kLow = kTestDir + "/libIsapiTestFilterLow.so";

// A file that cannot be opened gives an empty string, so a filter that never logged fails the
// final comparison rather than the read.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(FilterHost, RegistersOrdersNotifiesAndUnregisters) {
  // The process id keeps parallel test processes off each other's log, and the unlink drops lines
  // left by an earlier run.
  std::string log = ::testing::TempDir() + "bv-filter-log-" + std::to_string(::getpid()) + ".txt";
  ::unlink(log.c_str());
  // Set before RegisterFilters, because the filters already log from their version entry.
  setenv("BV_TEST_FILTER_LOG", log.c_str(), 1);
  TDXISAPI host;
  FakeConnection conn;
  host.AddFilter(kLow);
  host.AddFilter(kHigh);
  host.AddFilter(kTestDir + "/libMissingFilter.so");
  host.AddFilter(BV_ISAPI_SAMPLE);  // an extension, not a filter: ends the pass
  std::string errors;
  host.RegisterFilters(errors);
  // Failures are joined by CR LF with no trailing separator: the missing file fails to load, and
  // the extension lacks the filter entry point.
  EXPECT_EQ(errors, kTestDir + "/libMissingFilter.so was not registered!\r\n" + BV_ISAPI_SAMPLE +
                        " does not export \"GetFilterVersion\"");
  // The missing library still counts here, as the first RemoveFilter below shows; removing it
  // twice finds nothing the second time.
  EXPECT_EQ(host.FilterCount(), 3);
  EXPECT_TRUE(host.RemoveFilter(kTestDir + "/libMissingFilter.so"));
  EXPECT_FALSE(host.RemoveFilter(kTestDir + "/libMissingFilter.so"));

  // High-order filters see a notification first.
  std::string path = "/www/a";
  EXPECT_EQ(host.ConvertedURL2Physical(conn, "/a", path), static_cast<DWORD>(SF_STATUS_REQ_NEXT_NOTIFICATION));
  // Each filter appends its own suffix, high first, so the path ends ".high.low".
  EXPECT_EQ(path, "/www/a.high.low");

  THeaderInfo headers;
  // The log's 17 is the 16 characters of this agent plus a terminating zero.
  headers.userAgent = "Mozilla/5.0 test";  // longer than the filters' 8-byte buffer
  host.ServerPreprocHeaderEvent(conn, headers);
  EXPECT_EQ(headers.unknown, "X-Filter: high\r\nX-Filter: low");

  std::string message;
  EXPECT_TRUE(host.Execute(conn, BV_ISAPI_SAMPLE, "GET", "do=write&size=1", "/x", "/www/x", "", "", 0, message));

  host.UnRegisterFilters(errors = "");
  EXPECT_EQ(errors, "");
  EXPECT_FALSE(LibraryLoaded(kHigh));
  EXPECT_FALSE(LibraryLoaded(kLow));
  // Version and terminate calls follow registration order (low first), while every notification
  // reaches high before low.
  EXPECT_EQ(ReadAll(log),
            "low version\nhigh version\n"
            "high url-map /a\nlow url-map /a\n"
            "high headers 0/17\nlow headers 0/17\n"
            "high raw\nlow raw\nhigh end\nlow end\n"
            "low terminate\nhigh terminate\n");
  // Unset so filters loaded by later tests do not write to this log.
  unsetenv("BV_TEST_FILTER_LOG");
  ::unlink(log.c_str());
}

}  // namespace
}  // namespace bv::isapi
