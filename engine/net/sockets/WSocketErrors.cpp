/*
 * Maps socket error codes to texts by expanding the shared error table into switch cases, and
 * forwards the errno and getaddrinfo conversions and the last-error slot to the platform layer.
 */
#include "engine/net/sockets/WSocketErrors.h"

#include "platform/WinsockError.h"

namespace bv::net {

std::string WSocketErrorDesc(int code) {
  switch (code) {
#define BV_WSA_CASE(name, num, text) \
  case num:                          \
    return text;
    BV_WSA_ERROR_MAP(BV_WSA_CASE)
#undef BV_WSA_CASE
    default:
      return "Not a WinSock error";
  }
}

int WsaFromErrno(int err) { return plat::WsaFromErrno(err); }
int WsaFromGai(int gai) { return plat::WsaFromGai(gai); }
int WSAGetLastError() { return plat::WsaLastError(); }
void WSASetLastError(int code) { plat::WsaSetLastError(code); }
int WsaSaveErrno() { return plat::CaptureErrno(); }

}  // namespace bv::net
