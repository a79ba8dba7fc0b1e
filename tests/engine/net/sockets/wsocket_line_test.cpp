// The line layer: every input split at every offset, limits, editing, mode
// switches and the last line at close.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "engine/net/sockets/TCustomSyncWSocket.h"
#include "tests/engine/net/NetTestUtil.h"

namespace bv::net {
namespace {

using test::PumpUntil;

// Exercises TWSocket's line layer by writing bytes into one end of a loopback pair and pumping
// events until the socket, wrapping the other end, delivers whole lines. LineFixture connects the
// pieces: its data handler stores each delivered string, its limit and close handlers record what
// they see, and Feed writes and then pumps briefly so each write arrives as a separate read. Tests
// replace the handlers or set LineEnd, LineLimit, LineEdit or LineEcho before feeding. Further
// tests cover line splitting at any byte boundary, over-long lines, handlers that take part or
// none of a line, mode switches inside a handler, a final unterminated line at close, editing,
// echo, the blocking ReadLine and SendLine.
struct LineFixture {
  std::pair<int, int> pair = test::LoopbackPair();
  TWSocket s;
  std::vector<std::string> lines;
  std::vector<int> limits;
  bool closed = false;
  LineFixture() {
    s.OnDataAvailable = [this](TCustomWSocket* x, uint16_t) {
      // In line mode a delivery must carry at least one byte; only raw mode may report zero bytes.
      EXPECT_EQ(x->RcvdCount() > 0 || !static_cast<TWSocket*>(x)->LineMode(), true);
      lines.push_back(x->ReceiveStr());
    };
    // The reported count is kept so tests can check how far past the limit a line had grown.
    s.OnLineLimitExceeded = [this](TCustomWSocket*, int n, bool&) { limits.push_back(n); };
    s.OnSessionClosed = [this](TCustomWSocket*, uint16_t) { closed = true; };
    // The fixture's socket wraps the first end; the test holds the second end as the peer it
    // writes to.
    s.Dup(pair.first);
    s.SetLineMode(true);
  }
  // A test that closes the peer itself sets the descriptor to -1 so it is not closed twice here.
  ~LineFixture() {
    if (pair.second >= 0) ::close(pair.second);
  }
  void Feed(const std::string& bytes) {
    test::WriteAll(pair.second, bytes);
    test::PumpFor(5);
  }
  // Returns false if fewer than n lines arrive within the time limit passed to PumpUntil.
  bool WaitLines(size_t n) {
    return PumpUntil([&] { return lines.size() >= n; }, 3000);
  }
};

struct Case {
  const char* name;
  std::string lineEnd;
  std::string input;
  std::vector<std::string> expect;
};

TEST(LineMode, EverySplitOffset) {
  const std::vector<Case> cases = {
      {"crlf", "\r\n", "AB\r\nCD\r\n", {"AB\r\n", "CD\r\n"}},
      {"two in one read", "\r\n", "one\r\ntwo\r\n", {"one\r\n", "two\r\n"}},
      {"lf only", "\n", "GET / HTTP/1.1\nHost: x\n\n", {"GET / HTTP/1.1\n", "Host: x\n", "\n"}},
      {"bare cr is data", "\r\n", "a\rb\r\n", {"a\rb\r\n"}},
      {"long terminator", "<END>", "x<EN<END>y<END>", {"x<EN<END>", "y<END>"}},
  };
  for (const auto& c : cases) {
    // cut runs from 0 to the full length, so every split is tried, including one between "\r" and
    // "\n" and one inside a multi-byte terminator: "AB\r\nCD\r\n" gives nine runs.
    for (size_t cut = 0; cut <= c.input.size(); ++cut) {
      LineFixture f;
      f.s.LineEnd = c.lineEnd;
      // Cut 0 skips the empty first write so the whole input goes out in one read.
      if (cut > 0) f.Feed(c.input.substr(0, cut));
      f.Feed(c.input.substr(cut));
      ASSERT_TRUE(f.WaitLines(c.expect.size())) << c.name << " cut " << cut;
      // Extra pumping after the expected count catches a split that produces a surplus or
      // duplicated line.
      test::PumpFor(2);
      EXPECT_EQ(f.lines, c.expect) << c.name << " cut " << cut;
    }
  }
}

TEST(LineMode, OverLongLineTailIsNeverANewLine) {
  LineFixture f;
  // 70000 bytes with no terminator exceed the default limit; the test expects the rest of that
  // line, up to its terminator, to be dropped rather than delivered as a line of its own.
  std::string big(70000, 'A');
  f.Feed(big);
  f.Feed("TAIL-OF-THE-LONG-LINE\r\nnext\r\n");
  ASSERT_TRUE(f.WaitLines(1));
  test::PumpFor(10);
  EXPECT_EQ(f.lines, std::vector<std::string>{"next\r\n"});
  ASSERT_EQ(f.limits.size(), 1u);
  // The handler fires once, with a count larger than 65536.
  EXPECT_GT(f.limits[0], 65536);
}

TEST(LineMode, LimitHandlerMayKeepTheData) {
  LineFixture f;
  f.s.LineLimit = 10;
  f.s.OnLineLimitExceeded = [&](TCustomWSocket*, int n, bool& clear) {
    f.limits.push_back(n);
    // Setting clear to false keeps the bytes past the 10-byte limit, so the line later arrives
    // whole with its terminator.
    clear = false;
  };
  f.Feed("0123456789ABCDEF");
  f.Feed("\r\n");
  ASSERT_TRUE(f.WaitLines(1));
  EXPECT_EQ(f.lines[0], "0123456789ABCDEF\r\n");
  EXPECT_FALSE(f.limits.empty());
}

TEST(LineMode, PartialTakeIsCalledAgainAndIdleHandlerEndsPass) {
  LineFixture f;
  std::vector<std::string> parts;
  f.s.OnDataAvailable = [&](TCustomWSocket* x, uint16_t) {
    char b[3];
    // Taking 3 bytes per call leaves part of the line buffered, and the layer calls again until
    // "abc", "def" and "g\r\n" are all taken.
    int n = x->Receive(b, 3);
    parts.emplace_back(b, n > 0 ? static_cast<size_t>(n) : 0);
  };
  f.Feed("abcdefg\r\n");
  ASSERT_TRUE(PumpUntil([&] { return parts.size() == 3; }));
  EXPECT_EQ(parts, (std::vector<std::string>{"abc", "def", "g\r\n"}));

  // A handler that takes nothing is not called without end.
  int calls = 0;
  f.s.OnDataAvailable = [&](TCustomWSocket*, uint16_t) { ++calls; };
  f.Feed("stuck\r\n");
  test::PumpFor(30);
  // A handler that reads nothing still gets at least one call, and the pass ends after no more
  // than three.
  EXPECT_GE(calls, 1);
  EXPECT_LE(calls, 3);
}

TEST(LineMode, SwitchOffDeliversRestRawInSamePass) {
  LineFixture f;
  std::vector<std::string> got;
  f.s.OnDataAvailable = [&](TCustomWSocket* x, uint16_t) {
    got.push_back(x->ReceiveStr());
    // Switching line mode off after the blank line makes the remaining bytes arrive raw in the
    // same pass, with no terminator needed.
    if (got.back() == "\n") static_cast<TWSocket*>(x)->SetLineMode(false);
  };
  f.s.LineEnd = "\n";
  f.Feed("POST / HTTP/1.0\n\nbody-bytes");
  ASSERT_TRUE(PumpUntil([&] { return got.size() >= 3; }));
  EXPECT_EQ(got, (std::vector<std::string>{"POST / HTTP/1.0\n", "\n", "body-bytes"}));
}

TEST(LineMode, SwitchOnWithBufferedBytesDeliversFromLoop) {
  LineFixture f;
  std::vector<std::string> got;
  f.s.OnDataAvailable = [&](TCustomWSocket* x, uint16_t) {
    got.push_back(x->ReceiveStr());
    static_cast<TWSocket*>(x)->SetLineMode(false);
    static_cast<TWSocket*>(x)->SetLineMode(true);  // buffered lines come via message 1044
  };
  f.Feed("a\r\nb\r\nc\r\n");
  ASSERT_TRUE(PumpUntil([&] { return got.size() >= 3; }));
  EXPECT_EQ(got, (std::vector<std::string>{"a\r\n", "b\r\n", "c\r\n"}));
}

TEST(LineMode, LastLineWithoutTerminatorAtClose) {
  LineFixture f;
  f.Feed("xyz");
  ::close(f.pair.second);
  // Closing the peer makes the socket deliver the unterminated "xyz" as a last line before
  // reporting the session closed.
  f.pair.second = -1;
  ASSERT_TRUE(PumpUntil([&] { return f.closed; }));
  EXPECT_EQ(f.lines, std::vector<std::string>{"xyz"});
}

TEST(LineMode, NoHandlerDropsLines) {
  LineFixture f;
  f.s.OnDataAvailable = nullptr;
  f.Feed("dropped\r\n");
  test::PumpFor(10);
  // With no data handler, completed lines are thrown away rather than left in the line buffer.
  EXPECT_EQ(f.s.LineBufferCount(), 0);
}

TEST(LineMode, EditBackspaceAndTab) {
  LineFixture f;
  f.s.LineEdit = true;
  // With editing on, a backspace removes the byte before it, so "ab\bc" becomes "ac".
  f.Feed("ab\bc\r\n");
  f.Feed("x\ty\r\n");
  ASSERT_TRUE(f.WaitLines(2));
  EXPECT_EQ(f.lines[0], "ac\r\n");
  // A tab expands with spaces to the next multiple of eight columns: after "x" it adds seven
  // spaces.
  EXPECT_EQ(f.lines[1], "x       y\r\n");
}

TEST(LineMode, EchoSendsBytesBack) {
  LineFixture f;
  f.s.LineEcho = true;
  f.Feed("hi\r\n");
  ASSERT_TRUE(f.WaitLines(1));
  char buf[16];
  // Echo writes the received bytes back to the peer, so the peer reads its own line.
  ssize_t n = ::recv(f.pair.second, buf, sizeof buf, 0);
  EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), "hi\r\n");
}

TEST(LineMode, ReadLineWaitsForOneLine) {
  LineFixture f;
  f.s.SetLineMode(false);
  // Both the line and the tail "rest" are written before ReadLine runs, so the first call finds
  // its line already waiting.
  test::WriteAll(f.pair.second, "sync line\r\nrest");
  std::string text;
  f.s.ReadLine(2, text);
  EXPECT_EQ(text, "sync line\r\n");
  EXPECT_FALSE(f.s.LineMode());  // restored
  std::string partial;
  // The call ends on time-out and returns only the buffered bytes, without a terminator.
  f.s.ReadLine(-200, partial);  // time-out: what was buffered
  EXPECT_EQ(partial, "rest");
  // A line that comes while the wait sleeps wakes it.
  std::thread late([fd = f.pair.second] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    test::WriteAll(fd, "late\r\n");
  });
  std::string later;
  // The writer thread sleeps 30 ms before sending, so this call must wait and return once the line
  // arrives.
  f.s.ReadLine(10, later);
  late.join();
  EXPECT_EQ(later, "late\r\n");
}

TEST(LineMode, SendLine) {
  LineFixture f;
  // An empty line sends nothing and returns 0.
  EXPECT_EQ(f.s.SendLine(""), 0);
  // The return counts the appended terminator: 5 bytes of "hello" plus 2 of "\r\n" make 7.
  EXPECT_EQ(f.s.SendLine("hello"), 7);
  char buf[16];
  ssize_t n = ::recv(f.pair.second, buf, sizeof buf, 0);
  EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), "hello\r\n");
}

}  // namespace
}  // namespace bv::net
