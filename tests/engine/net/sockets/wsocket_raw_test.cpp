// Raw IPv4 sockets of TWSocket: connect ("icmp") and listen ("raw_icmp") exchange real
// ICMP echo packets on loopback. Raw sockets need CAP_NET_RAW: without it the tests skip.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "engine/net/sockets/TCustomSyncWSocket.h"
#include "tests/engine/net/ExpectSocketError.h"
#include "tests/engine/net/NetTestUtil.h"

namespace bv::net {
namespace {

using test::PumpUntil;

// Tests raw IPv4 TWSocket sessions by sending and capturing real ICMP echo packets on loopback.
// Each test first probes whether a raw ICMP socket can be opened and skips otherwise. Helpers
// build a checksummed echo request, parse type and id out of a received packet after its IP
// header, and collect every packet delivered to a socket's data handler. Connect with protocol
// "icmp" and Listen with "raw_icmp" must both report the session connected at once. A listener
// with the receive-all option must fail and leave the socket closed.
bool MayOpenRawSockets() {
  const int fd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// Adds the bytes as big-endian 16-bit words and folds the carries back in. Example: bytes 00 01 FF
// FF sum to 0x10000, fold to 0x0001 and return 0xFFFE.
uint16_t Checksum(const std::string& bytes) {
  uint32_t sum = 0;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2)
    sum += static_cast<uint32_t>(static_cast<uint8_t>(bytes[i]) << 8 | static_cast<uint8_t>(bytes[i + 1]));
  // An odd last byte counts as the high half of a word whose low half is zero.
  if (bytes.size() % 2) sum += static_cast<uint32_t>(static_cast<uint8_t>(bytes.back()) << 8);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

// An ICMP echo request with this id and payload.
std::string EchoRequest(uint16_t id, const std::string& payload) {
  // Type, a zero code, two checksum bytes left zero while summing, the id in big-endian order,
  // then sequence number 1.
  std::string p = {static_cast<char>(ICMP_ECHO), 0, 0, 0, static_cast<char>(id >> 8), static_cast<char>(id & 0xFF), 0, 1};
  p += payload;
  // The sum covers the whole packet with its checksum bytes still zero and is then stored
  // big-endian in bytes 2 and 3.
  const uint16_t sum = Checksum(p);
  p[2] = static_cast<char>(sum >> 8);
  p[3] = static_cast<char>(sum & 0xFF);
  return p;
}

// The ICMP type and id of a received packet (its IP header first), or -1.
std::pair<int, int> TypeAndId(const std::string& packet) {
  if (packet.size() < 20) return {-1, -1};
  // The header length is the low nibble of the first byte times 4: a first byte of 0x45 gives 20,
  // so the type is byte 20 and the id is bytes 24 and 25.
  const size_t ihl = (static_cast<uint8_t>(packet[0]) & 0x0F) * 4u;
  // A packet too short to hold the ICMP header after its IP header yields -1 for both fields.
  if (packet.size() < ihl + 8) return {-1, -1};
  return {static_cast<uint8_t>(packet[ihl]), static_cast<uint8_t>(packet[ihl + 4]) << 8 | static_cast<uint8_t>(packet[ihl + 5])};
}

// Collects every packet a raw socket receives.
void Collect(TWSocket& s, std::vector<std::string>& packets) {
  s.OnDataAvailable = [&packets](TCustomWSocket* sock, uint16_t) {
    char buf[2048];
    sockaddr_in from{};
    // Each delivery is one packet; reads that return zero or an error add nothing.
    const int n = sock->ReceiveFrom(buf, sizeof buf, from);
    if (n > 0) packets.emplace_back(buf, static_cast<size_t>(n));
  };
}

bool HasPacket(const std::vector<std::string>& packets, int type, int id) {
  for (const std::string& p : packets)
    if (TypeAndId(p) == std::make_pair(type, id)) return true;
  return false;
}

TEST(WSocketRaw, ConnectSendsAndReceivesPackets) {
  // Without permission to open a raw socket the test is skipped rather than failed.
  if (!MayOpenRawSockets()) GTEST_SKIP() << "no CAP_NET_RAW";
  TWSocket s;
  std::vector<std::string> log, packets;
  s.OnSessionConnected = [&](TCustomWSocket*, uint16_t e) { log.push_back("connected " + std::to_string(e)); };
  Collect(s, packets);
  s.SetAddr("127.0.0.1");
  s.SetPort("0");
  s.SetProto("icmp");
  // The connected event must already have fired before Connect returns, with error 0.
  s.Connect();
  // Connected at once, inside the call, as a datagram socket is.
  EXPECT_EQ(log, std::vector<std::string>{"connected 0"});
  EXPECT_EQ(s.State(), wsConnected);
  EXPECT_EQ((std::pair<int, int>(s.SocketType(), s.ProtoNumber())), (std::pair<int, int>(3, IPPROTO_ICMP)));
  const std::string request = EchoRequest(0x4242, "raw socket test");
  // A raw send must hand over the whole packet in one call.
  EXPECT_EQ(s.Send(request.data(), static_cast<int>(request.size())), static_cast<int>(request.size()));
  // The reply comes from the local system answering the request, so hosts set to ignore echo
  // requests fail here.
  ASSERT_TRUE(PumpUntil([&] { return HasPacket(packets, ICMP_ECHOREPLY, 0x4242); }))
      << "no echo reply (net.ipv4.icmp_echo_ignore_all?)";
  s.Close();
  EXPECT_EQ(s.State(), wsClosed);
}

TEST(WSocketRaw, ListenReceivesItsProtocol) {
  if (!MayOpenRawSockets()) GTEST_SKIP() << "no CAP_NET_RAW";
  TWSocket l;
  std::vector<std::string> log, packets;
  l.OnSessionConnected = [&](TCustomWSocket*, uint16_t e) { log.push_back("connected " + std::to_string(e)); };
  Collect(l, packets);
  l.SetAddr("127.0.0.1");
  l.SetPort("0");
  l.SetProto("raw_icmp");
  l.Listen();
  EXPECT_EQ(log, std::vector<std::string>{"connected 0"});
  EXPECT_EQ(l.State(), wsConnected);
  EXPECT_EQ((std::pair<int, int>(l.SocketType(), l.ProtoNumber())), (std::pair<int, int>(3, IPPROTO_ICMP)));

  // A plain raw socket sends a request: the listener sees it and the system's reply.
  const int fd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
  // A second, plain raw socket sends the request so the listener only receives and never sends.
  ASSERT_GE(fd, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const std::string request = EchoRequest(0x5151, "listen");
  ASSERT_EQ(::sendto(fd, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
            static_cast<ssize_t>(request.size()));
  ::close(fd);
  // The listener must capture the outgoing request itself, matched by its echo type and id.
  ASSERT_TRUE(PumpUntil([&] { return HasPacket(packets, ICMP_ECHO, 0x5151); }));
  l.Close();
}

TEST(WSocketRaw, ReceiveAllIsRefused) {
  if (!MayOpenRawSockets()) GTEST_SKIP() << "no CAP_NET_RAW";
  TWSocket l;
  l.SetAddr("127.0.0.1");
  l.SetPort("0");
  l.SetProto("raw_icmp");
  l.ComponentOptions |= wsoSIO_RCVALL;
  // Listen must throw exactly the text SocketErrorText builds from kWSAEOPNOTSUPP and the failing
  // call's name.
  test::ExpectSocketError([&] { l.Listen(); },
                          TCustomWSocket::SocketErrorText(kWSAEOPNOTSUPP, "WSAIoctl(SIO_RCVALL)").c_str());
  // After the failure the socket is left closed with no handle, not half-open.
  EXPECT_EQ(l.State(), wsClosed);
  EXPECT_EQ(l.SocketHandle(), INVALID_SOCKET);
}

}  // namespace
}  // namespace bv::net
