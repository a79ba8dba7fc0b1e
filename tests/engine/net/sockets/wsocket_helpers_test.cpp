// Tables for the address, port, protocol and error helpers.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cerrno>

#include "engine/net/sockets/TBuffer.h"
#include "engine/net/sockets/WSocketErrors.h"
#include "engine/net/sockets/WSocketHelpers.h"
#include "tests/engine/net/ExpectSocketError.h"

namespace bv::net {
namespace {

// Checks the address, port, protocol, host and error-text helpers and the TBuffer block against
// tables of inputs and expected results. Each table row is tagged with its input in the failure
// output, so a failing row names itself. The cases show that surrounding spaces are trimmed but
// trailing garbage is refused, and that numeric text is read up to its first non-digit. Bad input
// surfaces as an ESocketException with a fixed message. TBuffer is driven in order (fill,
// overfill, read, peek, remove) so each step sees the state left by the one before.
TEST(WSocketHelpers, DottedIpTable) {
  struct Row {
    const char* text;
    bool dotted;
  } rows[] = {
      {"10.0.0.1", true},      {" 10.0.0.1 ", true},  {"0.0.0.0", true},     {"255.255.255.255", true},
      {"10.0.0", false},       {"10.0.0.256", false}, {"256.0.0.1", false},  {"10..0.1", false},
      {"10.0.0.1x", false},    {".1.2.3", false},     {"1.2.3.4.", false},   {"1.2.3.4.5", false},
      {"", false},             {"host", false},       {"10.0.0.1 x", false}, {"99999999999.1.1.1", false},
  };
  // Rows with a fifth octet, an octet above 255 or a non-space tail must be refused, while padding
  // spaces alone are accepted.
  for (const auto& r : rows) EXPECT_EQ(WSocketIsDottedIP(r.text), r.dotted) << r.text;
}

TEST(WSocketHelpers, IpToStrTable) {
  for (const char* text : {"0.0.0.0", "127.0.0.1", "10.200.3.99", "255.255.255.255", "1.20.100.9", "9.99.199.0"}) {
    in_addr a{};
    // inet_pton gives the address in network byte order, the same form WSocketIpToStr takes, so
    // the round trip must reproduce the text exactly.
    ASSERT_EQ(inet_pton(AF_INET, text, &a), 1) << text;
    EXPECT_EQ(WSocketIpToStr(a.s_addr), text);
  }
}

TEST(WSocketHelpers, ResolvePortTable) {
  struct Row {
    const char* port;
    int expect;  // -1 = raises "WSocketResolvePort: Invalid Port."
  } rows[] = {{"21", 21}, {"21abc", 21}, {"0", 0}, {"65535", 65535}, {"65536", -1},
              {"70000", -1}, {"", -1}, {"ftp", 21}, {"http", 80}, {"ftp-data", 20}};
  for (const auto& r : rows) {
    // Negative expectations must throw with exactly this message; ADD_FAILURE catches a call that
    // returns instead of throwing.
    if (r.expect < 0) {
      try {
        WSocketResolvePort(r.port, "tcp");
        ADD_FAILURE() << r.port;
      } catch (const ESocketException& e) {
        EXPECT_STREQ(e.what(), "WSocketResolvePort: Invalid Port.") << r.port;
      }
    } else {
      EXPECT_EQ(WSocketResolvePort(r.port, "tcp"), r.expect) << r.port;
    }
  }
  // A name the services database does not know throws, but the message is not pinned here.
  EXPECT_THROW(WSocketResolvePort("no-such-service-x", "tcp"), ESocketException);
  // An empty protocol is refused with its own message even when the port itself is valid.
  test::ExpectSocketError([&] { WSocketResolvePort("21", ""); }, "WSocketResolvePort: Invalid Proto.");
}

TEST(WSocketHelpers, ResolveProtoTable) {
  EXPECT_EQ(WSocketResolveProto("tcp"), 6);
  EXPECT_EQ(WSocketResolveProto(" UDP "), 17);
  EXPECT_EQ(WSocketResolveProto("raw"), 255);
  EXPECT_EQ(WSocketResolveProto("icmp"), 1);
  // As with ports, only the leading digits count, so "6x" reads as 6.
  EXPECT_EQ(WSocketResolveProto("6x"), 6);
  EXPECT_THROW(WSocketResolveProto(""), ESocketException);
  // A 32-character name is already too long and must throw rather than be truncated.
  EXPECT_THROW(WSocketResolveProto(std::string(32, 'a')), ESocketException);
  EXPECT_THROW(WSocketResolveProto("nosuchproto"), ESocketException);
}

TEST(WSocketHelpers, ResolveHost) {
  EXPECT_EQ(WSocketResolveHost("127.0.0.1"), htonl(INADDR_LOOPBACK));
  EXPECT_EQ(WSocketResolveHost(" 10.1.2.3 "), inet_addr("10.1.2.3"));
  EXPECT_EQ(WSocketResolveHost("255.255.255.255"), INADDR_BROADCAST);
  test::ExpectSocketError([&] { WSocketResolveHost(""); }, "WSocketResolveHost: '' Invalid Hostname.");
  // 257 characters exceed the accepted host name length and must throw, not resolve.
  EXPECT_THROW(WSocketResolveHost(std::string(257, 'a')), ESocketException);
}

TEST(WSocketHelpers, ReverseOfNonAddressIsRefused) {
  HostEntry e;
  EXPECT_FALSE(WSocketGetHostByAddr("not-an-address", e));
  // 10022 is the code the errno table below pairs with EINVAL, so text that does not parse is
  // reported as an invalid argument.
  EXPECT_EQ(WSAGetLastError(), 10022);
}

TEST(WSocketErrors, TextTable) {
  struct Row {
    int code;
    const char* text;
  } rows[] = {{0, "No Error"},
              {10035, "Operation would block"},
              {10054, "Connection reset by peer"},
              {10061, "Connection refused"},
              {10024, "Too many open files"},
              {10093, "WinSock not initialized"},
              {11001, "Host not found"},
              {11004, "No Data"},
              {-1, "Not a WinSock error"},
              {10001, "Not a WinSock error"}};
  // Codes outside the table, whether negative or inside the range, fall back to one shared text.
  for (const auto& r : rows) EXPECT_EQ(WSocketErrorDesc(r.code), r.text) << r.code;
}

TEST(WSocketErrors, ErrnoMapTable) {
  struct Row {
    int err, wsa;
  } rows[] = {{EAGAIN, 10035},      {EINPROGRESS, 10035}, {ECONNRESET, 10054}, {EPIPE, 10054},
              {ECONNREFUSED, 10061}, {EMFILE, 10024},     {ENFILE, 10024},     {EADDRINUSE, 10048},
              {ENOTCONN, 10057},     {ETIMEDOUT, 10060},  {ECONNABORTED, 10053}, {ENOBUFS, 10055},
              {EINVAL, 10022},       {EACCES, 10013},     {EHOSTUNREACH, 10065}, {0, 0}};
  // Several errno values collapse onto one code (EAGAIN and EINPROGRESS, EPIPE and ECONNRESET),
  // and errno 0 maps to 0.
  for (const auto& r : rows) EXPECT_EQ(WsaFromErrno(r.err), r.wsa) << r.err;
}

TEST(TBuffer, BlockRules) {
  TBuffer b(0);
  // A size of 0 selects the default block size instead of an empty block.
  EXPECT_EQ(b.BufSize(), 1514);
  TBuffer small(10);
  // The write is clamped to the free space: 12 bytes offered and 10 taken, so "AB" is lost.
  EXPECT_EQ(small.Write("0123456789AB", 12), 10);
  // A full block takes nothing and reports 0 rather than failing.
  EXPECT_EQ(small.Write("x", 1), 0);
  char out[4];
  EXPECT_EQ(small.Read(out, 4), 4);
  int len = 0;
  // After reading "0123", Peek points at the 6 unread bytes "456789" without consuming them.
  EXPECT_EQ(std::string(small.Peek(len), 6), "456789");
  EXPECT_EQ(len, 6);
  // Remove is capped at what is buffered: 100 asked and 6 removed.
  EXPECT_EQ(small.Remove(100), 6);
  EXPECT_EQ(small.WritePos, 0);  // an emptied block is reused from its start
  // An empty block peeks as nullptr with length 0.
  EXPECT_EQ(small.Peek(len), nullptr);
  EXPECT_EQ(len, 0);
}

}  // namespace
}  // namespace bv::net
