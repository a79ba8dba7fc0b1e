/*
 * Translates errno and resolver codes into Winsock numbers and keeps the last one per thread;
 * CaptureErrno maps and stores in one step, so it must run before anything else can change errno.
 */
#include "platform/WinsockError.h"

#include <netdb.h>

#include <cerrno>

namespace plat {
namespace {
// Per thread, so a failure on one thread never overwrites the code another thread is about to
// read; starts at 0.
thread_local int tLastError = 0;
}

int WsaFromErrno(int err) {
  switch (err) {
    case 0: return 0;
    case EINTR: return kWsaEintr;
    // EBADF is reported as not a socket (10038), not as 10009.
    case EBADF: return kWsaEnotsock;
    case EACCES: return kWsaEacces;
    case EFAULT: return kWsaEfault;
    case EINVAL: return kWsaEinval;
    case EMFILE:
    case ENFILE: return kWsaEmfile;
    // Some systems give EAGAIN and EWOULDBLOCK the same value; the guard keeps the switch from
    // holding a duplicate case label, which would not compile.
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case EINPROGRESS: return kWsaEwouldblock;
    case EALREADY: return kWsaEalready;
    case ENOTSOCK: return kWsaEnotsock;
    case EDESTADDRREQ: return kWsaEdestaddrreq;
    case EMSGSIZE: return kWsaEmsgsize;
    case EPROTOTYPE: return kWsaEprototype;
    case ENOPROTOOPT: return kWsaEnoprotoopt;
    case EPROTONOSUPPORT: return kWsaEprotonosupport;
    case ESOCKTNOSUPPORT: return kWsaEsocktnosupport;
    case EOPNOTSUPP: return kWsaEopnotsupp;
    case EAFNOSUPPORT: return kWsaEafnosupport;
    case EADDRINUSE: return kWsaEaddrinuse;
    case EADDRNOTAVAIL: return kWsaEaddrnotavail;
    case ENETDOWN: return kWsaEnetdown;
    case ENETUNREACH: return kWsaEnetunreach;
    case ENETRESET: return kWsaEnetreset;
    case ECONNABORTED: return kWsaEconnaborted;
    case ECONNRESET:
    case EPIPE: return kWsaEconnreset;
    case ENOBUFS:
    case ENOMEM: return kWsaEnobufs;
    case EISCONN: return kWsaEisconn;
    case ENOTCONN: return kWsaEnotconn;
    case ESHUTDOWN: return kWsaEshutdown;
    case ETIMEDOUT: return kWsaEtimedout;
    case ECONNREFUSED: return kWsaEconnrefused;
    case ELOOP: return kWsaEloop;
    case ENAMETOOLONG: return kWsaEnametoolong;
    case EHOSTDOWN: return kWsaEhostdown;
    case EHOSTUNREACH: return kWsaEhostunreach;
    // Unlisted codes fall to the range rule after the switch: errno 2 gives 10002, while an
    // unlisted value of 35 or more gives 10022.
    default: break;
  }
  // Values below 35 mean the same on every Unix and in Winsock's numbering.
  return err > 0 && err < 35 ? 10000 + err : kWsaEinval;
}

int WsaFromGai(int gaiError) {
  switch (gaiError) {
    case 0: return 0;
    case EAI_NONAME: return kWsaHostNotFound;
    case EAI_AGAIN: return kWsaTryAgain;
    case EAI_FAIL: return kWsaNoRecovery;
#ifdef EAI_NODATA
    case EAI_NODATA: return kWsaNoData;
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY: return kWsaNoData;
#endif
    case EAI_MEMORY: return kWsaEnobufs;
    // EAI_SYSTEM puts the real cause in errno; with errno 0 there is nothing to map, so it counts
    // as unrecoverable (11003).
    case EAI_SYSTEM: return errno ? WsaFromErrno(errno) : kWsaNoRecovery;
    default: return kWsaNoRecovery;
  }
}

int WsaLastError() {
  return tLastError;
}

void WsaSetLastError(int code) {
  tLastError = code;
}

int CaptureErrno() {
  tLastError = WsaFromErrno(errno);
  return tLastError;
}

}  // namespace plat
