// Winsock error numbers from errno, and the thread-local last error.
//
// Socket errors keep the Winsock numbers because they appear in protocol replies
// and log texts. Capture right after the failing call: CaptureErrno() maps errno
// and stores it as the calling thread's last error.
#pragma once

namespace plat {

constexpr int kWsaEintr = 10004;
constexpr int kWsaEbadf = 10009;
constexpr int kWsaEacces = 10013;
constexpr int kWsaEfault = 10014;
constexpr int kWsaEinval = 10022;
constexpr int kWsaEmfile = 10024;
constexpr int kWsaEwouldblock = 10035;
constexpr int kWsaEinprogress = 10036;
constexpr int kWsaEalready = 10037;
constexpr int kWsaEnotsock = 10038;
constexpr int kWsaEdestaddrreq = 10039;
constexpr int kWsaEmsgsize = 10040;
constexpr int kWsaEprototype = 10041;
constexpr int kWsaEnoprotoopt = 10042;
constexpr int kWsaEprotonosupport = 10043;
constexpr int kWsaEsocktnosupport = 10044;
constexpr int kWsaEopnotsupp = 10045;
constexpr int kWsaEafnosupport = 10047;
constexpr int kWsaEaddrinuse = 10048;
constexpr int kWsaEaddrnotavail = 10049;
constexpr int kWsaEnetdown = 10050;
constexpr int kWsaEnetunreach = 10051;
constexpr int kWsaEnetreset = 10052;
constexpr int kWsaEconnaborted = 10053;
constexpr int kWsaEconnreset = 10054;
constexpr int kWsaEnobufs = 10055;
constexpr int kWsaEisconn = 10056;
constexpr int kWsaEnotconn = 10057;
constexpr int kWsaEshutdown = 10058;
constexpr int kWsaEtimedout = 10060;
constexpr int kWsaEconnrefused = 10061;
constexpr int kWsaEloop = 10062;
constexpr int kWsaEnametoolong = 10063;
constexpr int kWsaEhostdown = 10064;
constexpr int kWsaEhostunreach = 10065;
constexpr int kWsaHostNotFound = 11001;
constexpr int kWsaTryAgain = 11002;
constexpr int kWsaNoRecovery = 11003;
constexpr int kWsaNoData = 11004;

// errno -> Winsock number (0 -> 0). EAGAIN/EWOULDBLOCK and EINPROGRESS give 10035
// (a non-blocking connect in progress reads as "would block"); EPIPE gives 10054;
// ENOMEM gives 10055. Other classic values below 35 (shared by every Unix and by
// Winsock's numbering) give 10000 + errno; anything else unmapped gives 10022.
int WsaFromErrno(int err);
// getaddrinfo/getnameinfo result (EAI_*) -> Winsock number; EAI_SYSTEM uses errno.
int WsaFromGai(int gaiError);

int WsaLastError();
void WsaSetLastError(int code);
// Maps the current errno, stores it as the last error and returns it.
int CaptureErrno();

}  // namespace plat
