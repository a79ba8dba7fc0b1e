// Event order and the send path of TWSocket over real loopback connections.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include <string>
#include <thread>
#include <vector>

#include "engine/net/sockets/TCustomSyncWSocket.h"
#include "platform/Resolver.h"
#include "tests/engine/net/ExpectSocketError.h"
#include "tests/engine/net/NetTestUtil.h"

namespace bv::net {
namespace {

using test::PumpUntil;

// Gathers one TWSocket's events. Connect and close results go into log as text, so a test can
// compare whole sequences. OnDataSent calls and OnSendData byte counts are only counted. Attach
// must run before the socket gets a handle through Dup or Connect, or the first events find no
// handler.
struct Recorder {
  std::vector<std::string> log;
  int dataSent = 0;
  int64_t bytesSent = 0;
  void Attach(TWSocket& s) {
    s.OnSessionConnected = [this](TCustomWSocket*, uint16_t e) { log.push_back("connected " + std::to_string(e)); };
    s.OnSessionClosed = [this](TCustomWSocket*, uint16_t e) { log.push_back("closed " + std::to_string(e)); };
    // The tests below expect one OnDataSent after adoption and one more each time a queued send
    // has fully drained, so this counter checks both how many fire and when.
    s.OnDataSent = [this](TCustomWSocket*, uint16_t) { ++dataSent; };
    // Sums what OnSendData reports. BlockedSendCompletesWithOneDataSent expects the total to equal
    // the payload size, so each byte is reported exactly once across partial writes.
    s.OnSendData = [this](TCustomWSocket*, int n) { bytesSent += n; };
  }
  // rfind with position 0 only matches at the start, so this counts entries that begin with
  // prefix. For example, "closed 10054" counts for "closed" and "connected 0" does not. The bool
  // result adds as 0 or 1.
  int Count(const std::string& prefix) const {
    int n = 0;
    for (const auto& l : log) n += l.rfind(prefix, 0) == 0;
    return n;
  }
};

// A socket that never got a handle already has a valid WindowHandle, so messages can be posted to
// it before any Dup. The send block size and line limit checked here are what the other tests run
// with, since none of them change these values.
TEST(WSocketCore, FreshSocketDefaults) {
  TWSocket s;
  EXPECT_EQ(s.State(), wsClosed);
  EXPECT_EQ(s.Proto(), "tcp");
  EXPECT_EQ(s.LocalAddr(), "0.0.0.0");
  EXPECT_EQ(s.LocalPort(), "0");
  EXPECT_EQ(s.ListenBacklog, 5);
  EXPECT_EQ(s.SendBlockSize, 1460);
  EXPECT_EQ(s.LineEnd, "\r\n");
  EXPECT_EQ(s.LineLimit, 65536);
  EXPECT_TRUE(s.WindowHandle().valid());
}

// The refused connect is reported as OnSessionConnected carrying the error, followed by
// OnSessionClosed with 0. The state still passes through wsConnected before wsClosed.
TEST(WSocketCore, RefusedConnectThenClosedZero) {
  uint16_t port;
  {
    test::PlainListener l;  // a port nobody listens on any more
    // Only the number leaves the block. The listener's destructor frees the port, so nothing
    // answers the connect below.
    port = l.port;
  }
  TWSocket s;
  Recorder r;
  r.Attach(s);
  std::vector<TSocketState> states;
  s.OnChangeState = [&](TCustomWSocket*, TSocketState, TSocketState n) { states.push_back(n); };
  s.SetAddr("127.0.0.1");
  s.SetPort(std::to_string(port));
  s.Connect();
  ASSERT_TRUE(PumpUntil([&] { return r.Count("closed") > 0; }));
  EXPECT_EQ(r.log, (std::vector<std::string>{"connected 10061", "closed 0"}));
  EXPECT_EQ(states, (std::vector<TSocketState>{wsOpened, wsConnecting, wsConnected, wsClosed}));
  // After the close the address counts as not given.
  test::ExpectSocketError([&] { s.Connect(); }, "Connect: No Port Specified");
}

// Dup makes the adopted socket writable, and the loop reports that with one OnDataSent. Send of
// zero bytes returns 0 without firing the event itself. The second event comes from the loop, and
// the idle pump afterwards shows that a socket staying writable does not repeat the event.
TEST(WSocketCore, SendZeroBytesGivesOneDataSent) {
  auto [a, b] = test::LoopbackPair();
  TWSocket s;
  Recorder r;
  r.Attach(s);
  s.Dup(a);
  ASSERT_TRUE(PumpUntil([&] { return r.dataSent == 1; }));  // the FD_WRITE after adoption
  EXPECT_EQ(s.Send("", 0), 0);
  EXPECT_EQ(r.dataSent, 1);  // never from inside Send
  ASSERT_TRUE(PumpUntil([&] { return r.dataSent == 2; }));
  test::PumpFor(30);
  EXPECT_EQ(r.dataSent, 2);  // nothing while idle
  ::close(b);
}

TEST(WSocketCore, BlockedSendCompletesWithOneDataSent) {
  auto pair = test::LoopbackPair();
  const int a = pair.first, b = pair.second;
  // A 64 KiB kernel send buffer cannot take the 2 MiB payload at once, which forces the socket to
  // keep the rest in its own queue.
  int small = 65536;
  ::setsockopt(a, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  TWSocket s;
  Recorder r;
  r.Attach(s);
  s.Dup(a);
  ASSERT_TRUE(PumpUntil([&] { return r.dataSent == 1; }));
  const std::string payload(2 * 1024 * 1024, 'x');
  // Send reports every byte as accepted even though the kernel took only part of them. The
  // remainder shows up in PendingSendBytes and leaves as the peer reads.
  EXPECT_EQ(s.Send(payload.data(), static_cast<int>(payload.size())), static_cast<int>(payload.size()));
  EXPECT_GT(s.PendingSendBytes(), 0);
  EXPECT_FALSE(s.AllSent());
  test::PumpFor(20);
  EXPECT_EQ(r.dataSent, 1);  // still blocked: the peer does not read
  std::string got;
  char buf[65536];
  // The peer reads without blocking inside the predicate, so each pump turn frees kernel space and
  // lets s push more of its queue. The test ends only when all 2 MiB have arrived and the second
  // OnDataSent has fired.
  ASSERT_TRUE(PumpUntil([&] {
    ssize_t n = ::recv(b, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) got.append(buf, static_cast<size_t>(n));
    return got.size() == payload.size() && r.dataSent == 2;
  }, 20000)) << got.size() << " sent " << r.bytesSent << " pending " << s.PendingSendBytes() << " ds " << r.dataSent;
  EXPECT_EQ(s.PendingSendBytes(), 0);
  // Equal totals show that OnSendData counted the partial writes from the queue, not just the
  // first one inside Send.
  EXPECT_EQ(r.bytesSent, static_cast<int64_t>(payload.size()));
  test::PumpFor(20);
  EXPECT_EQ(r.dataSent, 2);
  ::close(b);
}

// Reads TCP_CORK straight from the kernel for the raw descriptor. It gives the option's value when
// getsockopt succeeds and -1 when it fails, so a closed or non-TCP descriptor never passes as
// uncorked.
int CorkOf(int fd) {
  int on = -1;
  socklen_t len = sizeof on;
  return ::getsockopt(fd, IPPROTO_TCP, TCP_CORK, &on, &len) == 0 ? on : -1;
}

// A file sent in sendfile steps through a socket whose buffer fills: the bytes queued
// before it (a header) and the whole file arrive in order; the socket holds part-filled
// segments only from the first step until the end, and a socket adopted afterwards
// starts uncorked and corks at its own first step.
TEST(WSocketCore, FileStepsCorkUntilTheEndAndArriveWhole) {
  auto pair = test::LoopbackPair();
  const int a = pair.first, b = pair.second;
  int small = 65536;
  ::setsockopt(a, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  // With 1 MiB steps, 3*1048576+123 = 3145851 bytes gives three full steps and a last one of 123
  // bytes. So the end of the file does not fall on a step boundary.
  std::string content(3 * 1024 * 1024 + 123, '\0');
  // The bytes vary with their index, so a lost, repeated or swapped chunk would change the final
  // comparison.
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 2654435761u) >> 13);
  FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(std::fwrite(content.data(), 1, content.size(), file), content.size());
  // The content is written through stdio, and SendFileStep reads the descriptor directly. Without
  // the flush, part of the file could still sit in the FILE buffer.
  ASSERT_EQ(std::fflush(file), 0);
  const int fd = ::fileno(file);
  TWSocket s;
  Recorder r;
  r.Attach(s);
  s.Dup(a);
  ASSERT_TRUE(PumpUntil([&] { return r.dataSent == 1; }));
  EXPECT_EQ(CorkOf(a), 0);
  // On a socket that is already open, BeginFileSend corks at once, as the next check shows.
  s.BeginFileSend();
  EXPECT_EQ(CorkOf(a), 1);
  const std::string head = "header\r\n";
  // The header goes through the ordinary send path after corking. The final comparison requires it
  // to arrive ahead of the file bytes.
  s.Send(head.data(), static_cast<int>(head.size()));
  std::string got;
  char buf[65536];
  // Reads everything the peer has without blocking, and stops on 0 or on -1 with EAGAIN.
  auto drain = [&] {
    for (ssize_t n; (n = ::recv(b, buf, sizeof buf, MSG_DONTWAIT)) > 0;) got.append(buf, static_cast<size_t>(n));
  };
  // SendFileStep moves offset forward by what it sent, so each pass resumes where the previous one
  // stopped.
  off_t offset = 0;
  int waits = 0;
  for (;;) {
    // A positive result is bytes sent, 0 means the end of the file, and a negative result means
    // the socket is full and errno tells why.
    const ssize_t n = s.SendFileStep(fd, &offset, 1 << 20);
    if (n == 0) break;
    if (n < 0) {
      // Only a full socket is an acceptable failure. Any other errno fails the test.
      ASSERT_EQ(errno, EAGAIN);
      ++waits;
      // The next OnDataSent is the sign that the socket is writable again. Draining the peer
      // inside the wait frees the space, and without it the wait could never end.
      const int before = r.dataSent;
      ASSERT_TRUE(PumpUntil([&] {
        drain();
        return r.dataSent > before;
      }));
    }
    // The cork stays on between steps, including after a wait on a full socket.
    EXPECT_EQ(CorkOf(a), 1);
  }
  // With a 64 KiB buffer and a 3 MiB file, at least one EAGAIN is expected. That proves the
  // waiting path ran.
  EXPECT_GT(waits, 0);  // the socket did fill
  EXPECT_EQ(offset, static_cast<off_t>(content.size()));
  // EndFileSend uncorks, which lets the last part-filled segment go out.
  s.EndFileSend();
  EXPECT_EQ(CorkOf(a), 0);
  ASSERT_TRUE(PumpUntil([&] {
    drain();
    return got.size() >= head.size() + content.size();
  }));
  // EXPECT_TRUE on the comparison avoids printing multi-megabyte strings when it fails.
  EXPECT_TRUE(got == head + content);

  auto next = test::LoopbackPair();
  // BeginFileSend corks the old descriptor. Dup then replaces it, and the new descriptor starts
  // uncorked until its own first step.
  s.BeginFileSend();
  s.Dup(next.first);  // the old socket closes while corked
  EXPECT_EQ(CorkOf(next.first), 0);
  offset = 0;
  // Offset starts again at 0. An empty buffer takes all 100 bytes in one step, and that step is
  // what corks the new descriptor.
  EXPECT_EQ(s.SendFileStep(fd, &offset, 100), 100);
  EXPECT_EQ(CorkOf(next.first), 1);
  s.EndFileSend();
  EXPECT_EQ(CorkOf(next.first), 0);
  // fclose also closes fd, and the tmpfile is removed when closed.
  std::fclose(file);
  ::close(b);
  ::close(next.second);
}

// Regression: a reset peer while bytes are still queued. The failing send closes the
// socket, and the close must not push the queue again (that recursed without end).
TEST(WSocketCore, PeerResetWithQueuedBytesClosesOnce) {
  // Both kernel buffers are shrunk to 4096 bytes, so almost all of the 1 MiB stays in the socket's
  // own queue when the peer resets.
  auto pair = test::LoopbackPair();
  const int a = pair.first, b = pair.second;
  int small = 4096;
  ::setsockopt(a, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  ::setsockopt(b, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  TWSocket s;
  Recorder r;
  r.Attach(s);
  s.Dup(a);
  const std::string payload(1024 * 1024, 'x');
  s.Send(payload.data(), static_cast<int>(payload.size()));
  ASSERT_GT(s.PendingSendBytes(), 0);
  // ResetClose ends b with a reset instead of an orderly close.
  test::ResetClose(b);
  test::PumpFor(20);
  // If the reset has not been noticed yet, one more Send pushes into the dead connection so the
  // failing-send path runs. Once the socket is closed, Send would throw instead, as PropertyGuards
  // shows.
  if (s.State() == wsConnected) s.Send("more", 4);
  ASSERT_TRUE(PumpUntil([&] { return r.Count("closed") > 0; }));
  // The extra pumping gives a second close time to appear before the count is checked.
  test::PumpFor(30);
  EXPECT_EQ(r.Count("closed"), 1) << ::testing::PrintToString(r.log);
  EXPECT_EQ(s.State(), wsClosed);
}

// The "unread" bytes are never read, because Recorder sets no OnDataAvailable. Even with input
// pending, the reset must be reported once, with the error as the last log entry.
TEST(WSocketCore, PeerResetGivesOneClose10054) {
  auto [a, b] = test::LoopbackPair();
  TWSocket s;
  Recorder r;
  r.Attach(s);
  s.Dup(a);
  test::WriteAll(b, "unread");
  test::ResetClose(b);
  ASSERT_TRUE(PumpUntil([&] { return r.Count("closed") > 0; }));
  test::PumpFor(30);
  EXPECT_EQ(r.Count("closed"), 1);
  EXPECT_EQ(r.log.back(), "closed 10054");
  EXPECT_EQ(s.State(), wsClosed);
}

// Unlike the test above, no buffer is shrunk here. Instead, 8 MiB is more than the default kernel
// buffers hold, so AllSent is still false when the reset comes.
TEST(WSocketCore, PeerResetWithDataQueuedClosesOnce) {
  auto [a, b] = test::LoopbackPair();
  TWSocket s;
  Recorder r;
  r.Attach(s);
  s.Dup(a);
  const std::string lots(8 * 1024 * 1024, 'x');  // more than the kernel takes: the rest stays queued
  s.Send(lots.data(), static_cast<int>(lots.size()));
  ASSERT_FALSE(s.AllSent());
  test::ResetClose(b);
  ASSERT_TRUE(PumpUntil([&] { return r.Count("closed") > 0; }));
  test::PumpFor(30);
  EXPECT_EQ(r.Count("closed"), 1);
  EXPECT_EQ(s.State(), wsClosed);
}

// The data and the end are both waiting before Dup, so the first event round sees them together.
// The data must be delivered first, and only then the orderly close.
TEST(WSocketCore, ReadAndCloseInOneGoDeliversDataFirst) {
  auto [a, b] = test::LoopbackPair();
  TWSocket s;
  std::vector<std::string> log;
  s.OnDataAvailable = [&](TCustomWSocket* x, uint16_t) { log.push_back("data " + x->ReceiveStr()); };
  s.OnSessionClosed = [&](TCustomWSocket*, uint16_t e) { log.push_back("closed " + std::to_string(e)); };
  test::WriteAll(b, "bye");
  ::close(b);
  s.Dup(a);
  ASSERT_TRUE(PumpUntil([&] { return !log.empty() && log.back().rfind("closed", 0) == 0; }));
  EXPECT_EQ(log, (std::vector<std::string>{"data bye", "closed 0"}));
}

// A descriptor adopted as accepted (MarkAcceptedHandle: its flags are taken as
// accept4 set them and the watch asks the kernel nothing) behaves as one adopted
// plain, whatever its peer did before the adoption; a reset before the adoption is
// reported as one close. (Adopted plain, such a descriptor reads as a connect in
// progress and nothing is reported: that case is left out for it.)
TEST(WSocketCore, AdoptedAsAcceptedBehavesAsAdoptedPlain) {
  // Unscoped enum values print as numbers in the trace message, such as "case 2" for kReset.
  enum Before { kNothing, kDataThenClose, kReset };
  for (const bool accepted : {false, true}) {
    for (const Before before : {kNothing, kDataThenClose, kReset}) {
      if (before == kReset && !accepted) continue;
      SCOPED_TRACE(::testing::Message() << "accepted " << accepted << ", case " << before);
      auto [a, b] = test::LoopbackPair();
      // Only O_NONBLOCK is set here. For the accepted path, the flags are taken as given.
      if (accepted) ::fcntl(a, F_SETFL, ::fcntl(a, F_GETFL) | O_NONBLOCK);  // as accept4 gives it
      TWSocket s;
      std::vector<std::string> log;
      s.OnDataAvailable = [&](TCustomWSocket* x, uint16_t) { log.push_back("data " + x->ReceiveStr()); };
      s.OnSessionClosed = [&](TCustomWSocket*, uint16_t e) { log.push_back("closed " + std::to_string(e)); };
      if (before == kDataThenClose) {
        test::WriteAll(b, "bye");
        ::close(b);
      } else if (before == kReset) {
        test::ResetClose(b);
      }
      if (accepted) s.MarkAcceptedHandle();
      s.Dup(a);
      // After a reset before adoption, the socket may already be closed when Dup returns, so its
      // state and flags are not checked.
      if (before != kReset) {
        EXPECT_EQ(s.State(), wsConnected);
        // Either way of adopting must leave the descriptor nonblocking and close-on-exec.
        EXPECT_TRUE(::fcntl(a, F_GETFL) & O_NONBLOCK);
        EXPECT_TRUE(::fcntl(a, F_GETFD) & FD_CLOEXEC);
      }
      const auto closed = [&] { return !log.empty() && log.back().rfind("closed", 0) == 0; };
      if (before == kNothing) {
        test::WriteAll(b, "ping");
        ASSERT_TRUE(PumpUntil([&] { return !log.empty(); }));
        s.SendStr("pong");
        // Eight zeroed bytes receive the 4 of "pong", so the buffer stays NUL-terminated for
        // EXPECT_STREQ.
        char got[8] = {};
        ASSERT_EQ(::recv(b, got, sizeof got, 0), 4);
        EXPECT_STREQ(got, "pong");
        ::close(b);
        ASSERT_TRUE(PumpUntil(closed));
        EXPECT_EQ(log, (std::vector<std::string>{"data ping", "closed 0"}));
      } else if (before == kDataThenClose) {
        ASSERT_TRUE(PumpUntil(closed));
        EXPECT_EQ(log, (std::vector<std::string>{"data bye", "closed 0"}));
      } else {
        ASSERT_TRUE(PumpUntil(closed));
        // The extra pump would catch a second close report after the first.
        test::PumpFor(30);
        EXPECT_EQ(log, (std::vector<std::string>{"closed 10054"}));
        EXPECT_EQ(s.State(), wsClosed);
      }
    }
  }
}

// The second Close must add no event. The peer's unread data is still in a's receive buffer, and a
// plain close of such a descriptor normally makes the kernel answer with a reset. The assertions
// below require the reply and then an orderly end instead.
TEST(WSocketCore, CloseTwiceFiresOnceAndIsGraceful) {
  auto [a, b] = test::LoopbackPair();
  TWSocket s;
  Recorder r;
  r.Attach(s);
  s.Dup(a);
  s.SendStr("last reply\r\n");
  test::WriteAll(b, "client data the server never read");
  test::PumpFor(10);
  s.Close();
  s.Close();
  EXPECT_EQ(r.Count("closed"), 1);
  // The peer reads the reply and then an orderly end, not a reset.
  std::string got;
  char buf[256];
  ssize_t n;
  while ((n = ::recv(b, buf, sizeof buf, 0)) > 0) got.append(buf, static_cast<size_t>(n));
  // recv returns 0 only at an orderly end. A reset would give -1, and errno is printed to tell
  // them apart.
  EXPECT_EQ(n, 0) << "errno " << errno;
  EXPECT_EQ(got, "last reply\r\n");
  ::close(b);
}

// The last bytes before a close leave with the end in one segment; with input the
// server never read waiting (the rest of a refused upload) they still arrive whole and
// the end stays orderly, as a reply sent the usual way does.
TEST(WSocketCore, LastBytesBeforeACloseLeaveWithTheEnd) {
  // Segments received so far: tcpi_segs_in of the kernel's TCP_INFO, at byte 140 (the C
  // library's copy of the structure stops before it).
  auto segmentsIn = [](int fd) {
    // The buffer is larger than the kernel's structure. Both getsockopt succeeding and a returned
    // length of at least 144 are required before bytes 140 to 143 are read. Otherwise the count is
    // 0.
    unsigned char info[256] = {};
    socklen_t len = sizeof info;
    uint32_t segs = 0;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, info, &len) == 0 && len >= 144) std::memcpy(&segs, info + 140, 4);
    return segs;
  };
  // The four cases cross SendBeforeClose with SendStr, and no pending input with 100000 unread
  // bytes. Every case must deliver the 1000-byte reply whole, followed by an orderly end.
  for (const bool lastBytes : {true, false}) {
    for (const bool unreadInput : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "last bytes " << lastBytes << ", unread input " << unreadInput);
      auto [a, b] = test::LoopbackPair();
      TWSocket s;
      std::string got;
      s.OnDataAvailable = [&](TCustomWSocket* x, uint16_t) {
        // Only the first read is kept, so the 100000 'u' bytes remain unread in a's buffer when
        // Close runs.
        if (got.empty()) got += x->ReceiveStr();  // later input stays unread
      };
      s.Dup(a);
      test::WriteAll(b, "GET /\r\n");
      ASSERT_TRUE(PumpUntil([&] { return got == "GET /\r\n"; }));
      if (unreadInput) test::WriteAll(b, std::string(100000, 'u'));
      test::PumpFor(10);
      const uint32_t before = segmentsIn(b);
      const std::string reply(1000, 'r');
      if (lastBytes)
        s.SendBeforeClose(reply.data(), static_cast<int>(reply.size()));
      else
        s.SendStr(reply);
      s.Close();
      std::string answer;
      char buf[4096];
      ssize_t n;
      while ((n = ::recv(b, buf, sizeof buf, 0)) > 0) answer.append(buf, static_cast<size_t>(n));
      EXPECT_EQ(n, 0) << "errno " << errno;
      EXPECT_EQ(answer, reply);
      // Only the SendBeforeClose case without unread input is held to a single segment: the
      // 1000-byte reply and the end must raise b's segment count by exactly 1.
      if (lastBytes && !unreadInput) {
        EXPECT_EQ(segmentsIn(b) - before, 1u);  // (discarding input opens a window: one more)
      }
      ::close(b);
    }
  }
}

// Dup rejects -1 with an exception naming Dup, but treats 0 as a real descriptor. So the check is
// against a negative handle, not a zero one.
TEST(WSocketCore, DupAcceptsDescriptorZeroAndRefusesMinusOne) {
  TWSocket s;
  try {
    s.Dup(-1);
    ADD_FAILURE();
  } catch (const ESocketException& e) {
    EXPECT_NE(std::string(e.what()).find("Error 10022 in function Dup"), std::string::npos);
  }
  // Descriptor 0 is a valid handle: move a connection onto it.
  auto [a, b] = test::LoopbackPair();
  // Standard input is saved first. dup2 then puts the connection on descriptor 0, and closing a
  // leaves 0 as its only reference.
  int saved = ::dup(0);
  ASSERT_EQ(::dup2(a, 0), 0);
  ::close(a);
  TWSocket z;
  z.Dup(0);
  EXPECT_EQ(z.State(), wsConnected);
  EXPECT_EQ(z.SocketHandle(), 0);
  // Abort closes descriptor 0. The dup2 below then brings the saved standard input back onto it.
  z.Abort();
  ::dup2(saved, 0);
  ::close(saved);
  ::close(b);
}

// A second Dup closes the first handle silently. The state passes through wsClosed, but no
// OnSessionClosed fires, and the new connection takes over.
TEST(WSocketCore, DupOverOpenSocketClosesWithoutCloseEvent) {
  auto [a1, b1] = test::LoopbackPair();
  auto [a2, b2] = test::LoopbackPair();
  TWSocket s;
  Recorder r;
  r.Attach(s);
  std::vector<TSocketState> states;
  s.OnChangeState = [&](TCustomWSocket*, TSocketState, TSocketState n) { states.push_back(n); };
  s.Dup(a1);
  s.Dup(a2);
  EXPECT_EQ(states, (std::vector<TSocketState>{wsConnected, wsClosed, wsConnected}));
  EXPECT_EQ(r.Count("closed"), 0);
  s.Close();
  ::close(b1);
  ::close(b2);
}

// The first OnDataSent after adoption throws inside bad's handler, and only bad ends up closed.
// good receives its own event and stays connected. good closes only after the test message is
// posted to its handle, which shows the first abort left it untouched.
TEST(WSocketCore, ExceptionInHandlerAbortsOnlyThatSocket) {
  auto [a1, b1] = test::LoopbackPair();
  auto [a2, b2] = test::LoopbackPair();
  TWSocket bad, good;
  Recorder rg;
  rg.Attach(good);
  bad.OnDataSent = [](TCustomWSocket*, uint16_t) { throw ESocketException("boom"); };
  bad.Dup(a1);
  good.Dup(a2);
  ASSERT_TRUE(PumpUntil([&] { return bad.State() == wsClosed && rg.dataSent == 1; }));
  EXPECT_EQ(good.State(), wsConnected);
  plat::PostMessage(good.WindowHandle(), plat::WM_SOCKET_TEST_EXCEPTION);
  ASSERT_TRUE(PumpUntil([&] { return good.State() == wsClosed; }));
  ::close(b1);
  ::close(b2);
}

// SetAddr with the same text is accepted while connected, but different text throws. The first
// Send and Close must succeed. Only the Send after Close may throw, or the caught message would
// not match.
TEST(WSocketCore, PropertyGuards) {
  auto [a, b] = test::LoopbackPair();
  TWSocket s;
  s.SetAddr("127.0.0.1");
  s.Dup(a);
  s.SetAddr("127.0.0.1");  // same text: nothing happens
  test::ExpectSocketError([&] { s.SetAddr("10.0.0.1"); }, "Cannot change Addr if not closed");
  try {
    s.Send("x", 1);
    s.Close();
    s.Send("x", 1);
    ADD_FAILURE();
  } catch (const ESocketException& e) {
    EXPECT_NE(std::string(e.what()).find("Error 10057 in function Send\r\nSocket is not connected"),
              std::string::npos);
  }
  ::close(b);
}

// Port "0" lets the system pick a free port, and GetXPort reports the one in use. The handle
// returned by Accept is adopted with Dup. The crossed port checks then tie the two ends of the
// same connection together. Accept on a socket that is not listening throws.
TEST(WSocketCore, ListenConnectAcceptLocalNames) {
  TWSocket listener;
  listener.SetAddr("127.0.0.1");
  listener.SetPort("0");
  TSocket accepted = INVALID_SOCKET;
  listener.OnSessionAvailable = [&](TCustomWSocket* l, uint16_t) { accepted = l->Accept(); };
  listener.Listen();
  EXPECT_EQ(listener.State(), wsListening);
  TWSocket client;
  Recorder r;
  r.Attach(client);
  client.SetAddr("127.0.0.1");
  client.SetPort(listener.GetXPort());
  client.Connect();
  ASSERT_TRUE(PumpUntil([&] { return accepted != INVALID_SOCKET && r.Count("connected") == 1; }));
  EXPECT_EQ(r.log.front(), "connected 0");
  TWSocket server;
  server.Dup(accepted);
  EXPECT_EQ(server.GetPeerAddr(), "127.0.0.1");
  EXPECT_EQ(server.GetPeerPort(), client.GetXPort());
  EXPECT_EQ(client.GetPeerPort(), listener.GetXPort());
  TWSocket notListening;
  EXPECT_THROW(notListening.Accept(), ESocketException);
}

// Port 70000 is beyond the 16-bit range. It is accepted by SetPort and refused only at Connect,
// which leaves the socket closed. SetSocksLevel turns "4a" into upper case. Once a SOCKS server is
// set, Listen is refused.
TEST(WSocketCore, PortAbove65535AndSocksSetters) {
  TWSocket s;
  s.SetAddr("127.0.0.1");
  s.SetPort("70000");
  test::ExpectSocketError([&] { s.Connect(); }, "connect: WSocketResolvePort: Invalid Port.");
  EXPECT_EQ(s.State(), wsClosed);
  s.SetSocksLevel("4a");
  EXPECT_EQ(s.SocksLevel(), "4A");
  test::ExpectSocketError([&] { s.SetSocksLevel("6"); }, "Invalid socks level. Must be 4, 4A or 5.");
  s.SetSocksServer("127.0.0.1");
  test::ExpectSocketError([&] { s.Listen(); }, "Listening is not supported thru socks server");
}

// A dotted address needs no resolver, so OnDnsLookupDone has already fired when DnsLookup returns,
// with no pumping. An empty name throws.
TEST(WSocketCore, DnsLookupOfDottedAddressAnswersAtOnce) {
  TWSocket s;
  int done = -1;
  s.OnDnsLookupDone = [&](TCustomWSocket*, uint16_t e) { done = e; };
  s.DnsLookup("10.1.2.3");
  EXPECT_EQ(done, 0);
  EXPECT_EQ(s.DnsResult(), "10.1.2.3");
  EXPECT_THROW(s.DnsLookup(""), ESocketException);
}

}  // namespace
}  // namespace bv::net

namespace bv::net {
namespace {
// Logs every read ("data ...") and the close ("closed <error>"); answers each read with "reply".
void LogDataRepliesAndClose(TWSocket& s, std::vector<std::string>& log) {
  // The handlers capture log by reference, so log must outlive every event of s. The 7-byte
  // "reply\r\n" is what the tests below read back.
  s.OnDataAvailable = [&log](TCustomWSocket* x, uint16_t) {
    std::string got = x->ReceiveStr();
    log.push_back("data " + got);
    x->SendStr("reply\r\n");
  };
  s.OnSessionClosed = [&log](TCustomWSocket*, uint16_t e) { log.push_back("closed " + std::to_string(e)); };
}

// Pumping before the write lets the adoption events finish first. The recv of 7 bytes takes
// "reply\r\n", and closing b then yields "closed 0".
TEST(WSocketCore, OrderlyCloseAfterDataExchange) {
  auto [a, b] = test::LoopbackPair();
  TWSocket s;
  std::vector<std::string> log;
  LogDataRepliesAndClose(s, log);
  s.Dup(a);
  test::PumpFor(20);
  test::WriteAll(b, "hello");
  ASSERT_TRUE(PumpUntil([&] { return log.size() == 1; }));
  char buf[16];
  ASSERT_EQ(::recv(b, buf, sizeof buf, 0), 7);
  ::close(b);
  ASSERT_TRUE(PumpUntil([&] { return log.size() == 2; }));
  EXPECT_EQ(log, (std::vector<std::string>{"data hello", "closed 0"}));
}
// WaitForClose runs the socket's events on the calling thread until the peer closes. The two
// writes, 100 ms apart, usually arrive as separate reads that are appended in order. An orderly
// end leaves LastError at 0.
TEST(WSocketCore, WaitForCloseDeliversDataUntilThePeerCloses) {
  auto [a, b] = test::LoopbackPair();
  TWSocket s;
  std::string got;
  s.OnDataAvailable = [&got](TCustomWSocket* sock, uint16_t) { got += sock->ReceiveStr(); };
  s.Dup(a);
  std::thread peer([fd = b] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    test::WriteAll(fd, "first ");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    test::WriteAll(fd, "second");
    ::close(fd);
  });
  s.WaitForClose();
  peer.join();
  EXPECT_EQ(got, "first second");
  EXPECT_EQ(s.LastError, 0);
  // Without a handle there is nothing to wait for.
  s.Close();
  s.WaitForClose();
}

// TimerIsSet is true when either field is nonzero, as the 1 µs case shows. The flag picks the
// comparison: with true, 1 s against 1 s is true and 1 s against 1 µs is false, and with false
// both results flip. TimerClear zeroes the pair.
TEST(WSocketCore, TimerPairs) {
  timeval zero{0, 0}, sec{1, 0}, usec{0, 1}, sec2{1, 0};
  EXPECT_FALSE(TCustomWSocket::TimerIsSet(zero));
  EXPECT_TRUE(TCustomWSocket::TimerIsSet(sec));
  EXPECT_TRUE(TCustomWSocket::TimerIsSet(usec));
  EXPECT_TRUE(TCustomWSocket::TimerCmp(sec, sec2, true));
  EXPECT_FALSE(TCustomWSocket::TimerCmp(sec, sec2, false));
  EXPECT_FALSE(TCustomWSocket::TimerCmp(sec, usec, true));
  EXPECT_TRUE(TCustomWSocket::TimerCmp(sec, usec, false));
  TCustomWSocket::TimerClear(sec);
  EXPECT_FALSE(TCustomWSocket::TimerIsSet(sec));
}

// In line mode, ReceiveStr returns the line with its "\r\n" still attached. The 8-byte banner is
// read at once, so the later recv of 7 finds only the reply.
TEST(WSocketCore, OrderlyCloseAfterDataExchangeLineMode) {
  auto [a, b] = test::LoopbackPair();
  TWSocket s;
  std::vector<std::string> log;
  LogDataRepliesAndClose(s, log);
  s.Dup(a);
  s.SetLineMode(true);
  s.SendStr("banner\r\n");
  test::PumpFor(20);
  { char bb[8]; ASSERT_EQ(::recv(b, bb, sizeof bb, 0), 8); }
  test::WriteAll(b, "hello\r\n");
  ASSERT_TRUE(PumpUntil([&] { return log.size() == 1; }));
  char buf[16];
  ASSERT_EQ(::recv(b, buf, sizeof buf, 0), 7);
  ::close(b);
  ASSERT_TRUE(PumpUntil([&] { return log.size() == 2; }));
  EXPECT_EQ(log, (std::vector<std::string>{"data hello\r\n", "closed 0"}));
}
}  // namespace
}  // namespace bv::net

namespace bv::net {
namespace {

// The hooks replace forward and reverse look-ups. Names other than files.test get 11001, and
// DnsResult is the first of the two addresses. A text that is not an address is refused with 10022
// before any pumping. CancelDnsLookup reports 10004 at once and drops the pending answer. The
// hooks are cleared with an empty set at the end.
TEST(WSocketCore, AsyncLookupsWithInjectedResolver) {
  plat::SetResolverHooks({[](const std::string& host, plat::HostEntry& out) {
                            if (host != "files.test") return 11001;
                            out.name = host;
                            out.dotted = {"10.9.8.7", "10.9.8.6"};
                            out.addrs = {inet_addr("10.9.8.7"), inet_addr("10.9.8.6")};
                            return 0;
                          },
                          [](uint32_t, plat::HostEntry& out) {
                            out.name = "peer.test";
                            return 0;
                          }});
  TWSocket s;
  std::vector<int> done;
  s.OnDnsLookupDone = [&](TCustomWSocket*, uint16_t e) { done.push_back(e); };
  s.DnsLookup("files.test");
  ASSERT_TRUE(PumpUntil([&] { return done.size() == 1; }));
  EXPECT_EQ(done[0], 0);
  EXPECT_EQ(s.DnsResult(), "10.9.8.7");
  EXPECT_EQ(s.DnsResultList().size(), 2u);
  s.DnsLookup("nowhere.test");
  ASSERT_TRUE(PumpUntil([&] { return done.size() == 2; }));
  EXPECT_EQ(done[1], 11001);
  s.ReverseDnsLookup("192.0.2.1");
  ASSERT_TRUE(PumpUntil([&] { return done.size() == 3; }));
  EXPECT_EQ(s.DnsResult(), "peer.test");
  s.ReverseDnsLookup("not-an-address");  // refused, never looked up as 255.255.255.255
  EXPECT_EQ(done.back(), 10022);
  s.DnsLookup("files.test");
  s.CancelDnsLookup();
  EXPECT_EQ(done.back(), 10004);
  const size_t n = done.size();
  test::PumpFor(30);
  EXPECT_EQ(done.size(), n);  // the cancelled look-up never answers
  plat::SetResolverHooks({});
}

// While paused, the bytes sent by the peer stay waiting and no event fires. Resume reports them.
TEST(WSocketCore, PauseHoldsEventsAndResumeReports) {
  auto [a, b] = test::LoopbackPair();
  TWSocket s;
  std::string got;
  s.OnDataAvailable = [&](TCustomWSocket* x, uint16_t) { got += x->ReceiveStr(); };
  s.Dup(a);
  s.Pause();
  test::WriteAll(b, "held");
  test::PumpFor(30);
  EXPECT_EQ(got, "");
  s.Resume();
  ASSERT_TRUE(PumpUntil([&] { return got == "held"; }));
  ::close(b);
}

TEST(WSocketCore, APauseHearingCloseTakesOnlyThePeersClose) {
  // Paused, the peer sends, then closes. Pause holds both until Resume; PauseHearingClose
  // holds the bytes alone, and the close comes at once, after the bytes before it.
  for (const bool hearClose : {false, true}) {
    SCOPED_TRACE(hearClose ? "hearing the close" : "plain pause");
    auto [a, b] = test::LoopbackPair();
    TWSocket s;
    std::vector<std::string> log;
    s.OnDataAvailable = [&](TCustomWSocket* x, uint16_t) { log.push_back("data " + x->ReceiveStr()); };
    s.OnSessionClosed = [&](TCustomWSocket*, uint16_t e) { log.push_back("closed " + std::to_string(e)); };
    s.Dup(a);
    // Exactly one of the two calls runs. The plain case holds the bytes and the close until
    // Resume, while PauseHearingClose lets the close through after the held data.
    hearClose ? s.PauseHearingClose() : s.Pause();
    test::WriteAll(b, "held");
    test::PumpFor(30);
    EXPECT_TRUE(log.empty());
    ::close(b);
    if (hearClose) {
      ASSERT_TRUE(PumpUntil([&] { return log.size() == 2; }));
    } else {
      test::PumpFor(30);
      EXPECT_TRUE(log.empty());
      s.Resume();
      ASSERT_TRUE(PumpUntil([&] { return log.size() == 2; }));
    }
    EXPECT_EQ(log, (std::vector<std::string>{"data held", "closed 0"}));
    EXPECT_EQ(s.State(), wsClosed);
  }
}

TEST(WSocketCore, ReleaseFromOwnHandlerDestroysLater) {
  auto [a, b] = test::LoopbackPair();
  // A local struct cannot use the function's automatic variables, so the counter is static.
  static int destroyed = 0;
  struct Counted : TWSocket {
    ~Counted() override { ++destroyed; }
  };
  auto* s = new Counted;
  bool closedSeen = false;
  s->OnSessionClosed = [&](TCustomWSocket* x, uint16_t) {
    closedSeen = true;
    // Release does not destroy the object inside its own handler. The destruction comes later from
    // the loop, and the count must stay at 1 after the second request.
    x->Release();
    x->Release();  // a second request finds the object gone and is dropped
  };
  s->Dup(a);
  ::close(b);
  ASSERT_TRUE(PumpUntil([&] { return destroyed == 1; }));
  EXPECT_TRUE(closedSeen);
  test::PumpFor(20);
  EXPECT_EQ(destroyed, 1);
}

// CloseDelayed leaves the socket connected when it returns and closes it from the loop. The
// goodbye line sent just before still reaches the peer whole.
TEST(WSocketCore, CloseDelayedRunsFromTheLoop) {
  auto [a, b] = test::LoopbackPair();
  TWSocket s;
  s.Dup(a);
  s.SendStr("221 Goodbye.\r\n");
  s.CloseDelayed();
  EXPECT_EQ(s.State(), wsConnected);
  ASSERT_TRUE(PumpUntil([&] { return s.State() == wsClosed; }));
  char buf[32];
  ssize_t n = ::recv(b, buf, sizeof buf, 0);
  EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), "221 Goodbye.\r\n");
  ::close(b);
}

}  // namespace
}  // namespace bv::net
