/*
 * Runs one TLS connection over memory instead of a socket: ciphertext from the network enters a
 * memory BIO through Feed, and ciphertext the library produces goes out through a custom BIO,
 * either straight to the Sink_ callback or into Queue_ until DrainCipherOut. Open must succeed
 * before the other calls; Free tears everything down and Open calls it first, so a pipe can be
 * reopened. Each TLS call clears the error queue first, and StatusOf then maps the library's error
 * code into Ok, WantIO, Closed or Failed.
 */
#include "engine/net/tls/SslPipe.h"

#include "engine/net/tls/Icsssleay.h"

namespace bv::net {

using namespace Icslibeay;
using namespace Icsssleay;

SslPipe::~SslPipe() { Free(); }

bool SslPipe::Open(SSL_CTX* ctx) {
  Free();
  f_ERR_clear_error();
  Ssl_ = f_SSL_new(ctx);
  if (!Ssl_) return false;
  // A fresh type index marked as source/sink gives the output BIO its own method, whose write and
  // ctrl go to SinkWrite and SinkCtrl.
  OutMethod_ = f_BIO_meth_new(f_BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "bv tls out");
  In_ = f_BIO_new(f_BIO_s_mem());
  if (OutMethod_) {
    f_BIO_meth_set_write(OutMethod_, SinkWrite);
    f_BIO_meth_set_ctrl(OutMethod_, SinkCtrl);
    Out_ = f_BIO_new(OutMethod_);
  }
  // The BIOs are not yet owned by the connection here, so they are freed one by one before Free
  // frees the connection and the method.
  if (!In_ || !Out_) {
    if (In_) f_BIO_free(In_);
    if (Out_) f_BIO_free(Out_);
    In_ = Out_ = nullptr;
    Free();
    return false;
  }
  // SinkWrite finds the pipe through this pointer; the BIO counts as initialised only after
  // BIO_set_init.
  f_BIO_set_data(Out_, this);
  f_BIO_set_init(Out_, 1);
  // The connection owns both BIOs from here on and frees them with itself.
  f_SSL_set_bio(Ssl_, In_, Out_);
  // Lets a retried write be passed from a different buffer address than the first attempt.
  f_SSL_ctrl(Ssl_, SSL_CTRL_MODE, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER, nullptr);
  return true;
}

void SslPipe::Free() {
  if (Ssl_) {
    // Freeing sends nothing: an orderly close is Shutdown's business.
    f_SSL_set_shutdown(Ssl_, SSL_SENT_SHUTDOWN | SSL_RECEIVED_SHUTDOWN);
    f_SSL_free(Ssl_);
  }
  // The method is freed only after SSL_free has freed the output BIO that uses it.
  if (OutMethod_) f_BIO_meth_free(OutMethod_);
  Ssl_ = nullptr;
  OutMethod_ = nullptr;
  In_ = Out_ = nullptr;
  Queue_.clear();
}

int SslPipe::SinkWrite(BIO* bio, const char* data, int length) {
  auto* self = static_cast<SslPipe*>(f_BIO_get_data(bio));
  // Without a pipe, a positive length reports -1 and zero reports 0.
  if (!self || length <= 0) return length > 0 ? -1 : 0;
  if (self->Sink_)
    self->Sink_(data, static_cast<size_t>(length));
  else
    self->Queue_.append(data, static_cast<size_t>(length));
  return length;
}

long SslPipe::SinkCtrl(BIO*, int cmd, long, void*) {
  // Everything is taken at once: a flush has nothing left to do, nothing is pending.
  return cmd == BIO_CTRL_FLUSH ? 1 : 0;
}

void SslPipe::SetServer(bool server) {
  if (server)
    f_SSL_set_accept_state(Ssl_);
  else
    f_SSL_set_connect_state(Ssl_);
}

void SslPipe::Feed(const void* data, size_t length) {
  if (!In_ || length == 0) return;
  // Data waits in the memory BIO until the next handshake, read or peek consumes it.
  f_BIO_write(In_, data, static_cast<int>(length));
}

size_t SslPipe::CipherInPending() const { return In_ ? f_BIO_ctrl_pending(In_) : 0; }

std::string SslPipe::TakeCipherIn() {
  std::string rest;
  if (!In_) return rest;
  char* p = nullptr;
  // Copies whatever ciphertext is still unread, then resets the BIO so CipherInPending drops to 0.
  const long n = BIO_get_mem_data(In_, &p);
  if (n > 0 && p) rest.assign(p, static_cast<size_t>(n));
  BIO_reset(In_);
  return rest;
}

SslPipe::Status SslPipe::StatusOf(int result) const {
  // Must follow the call whose result it classifies; each caller clears the error queue before
  // that call so stale errors cannot change the answer.
  switch (f_SSL_get_error(Ssl_, result)) {
    case SSL_ERROR_NONE: return Ok;
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_WRITE:
    case SSL_ERROR_WANT_X509_LOOKUP:
      return WantIO;
    case SSL_ERROR_ZERO_RETURN: return Closed;
    default: return Failed;
  }
}

SslPipe::Status SslPipe::Handshake() {
  if (!Ssl_) return Failed;
  f_ERR_clear_error();
  const int r = f_SSL_do_handshake(Ssl_);
  return r == 1 ? Ok : StatusOf(r);
}

bool SslPipe::HandshakeFinished() const { return Ssl_ && f_SSL_is_init_finished(Ssl_) == 1; }

int SslPipe::Read(void* buffer, int length, bool peek, Status& status) {
  status = Failed;
  // No connection, or no room to read into, is reported as WantIO with 0 bytes.
  if (!Ssl_ || length <= 0) {
    status = WantIO;
    return 0;
  }
  f_ERR_clear_error();
  const int r = peek ? f_SSL_peek(Ssl_, buffer, length) : f_SSL_read(Ssl_, buffer, length);
  if (r > 0) {
    status = Ok;
    return r;
  }
  status = StatusOf(r);
  return 0;
}

int SslPipe::Pending(Status* status) {
  if (status) *status = WantIO;
  if (!Ssl_) return 0;
  int n = f_SSL_pending(Ssl_);
  // Answers at once when decrypted bytes are ready, or when neither the input BIO nor the library
  // holds anything unprocessed.
  if (n > 0 || (CipherInPending() == 0 && f_SSL_has_pending(Ssl_) != 1)) return n;
  // Process what waits (records that carry no data are consumed on the way).
  // The library may hold the start of a record itself: the input is never
  // parsed here, only offered to it.
  char probe;
  Status st;
  // A one-byte peek makes the library process waiting records without consuming any data.
  Read(&probe, 1, true, st);
  if (status) *status = st;
  return f_SSL_pending(Ssl_);
}

SslPipe::Status SslPipe::Write(const void* data, int length) {
  if (!Ssl_) return Failed;
  // An empty write calls nothing and counts as done.
  if (length <= 0) return Ok;
  f_ERR_clear_error();
  const int r = f_SSL_write(Ssl_, data, length);
  return r > 0 ? Ok : StatusOf(r);
}

SslPipe::Status SslPipe::Shutdown() {
  if (!Ssl_) return Failed;
  f_ERR_clear_error();
  const int r = f_SSL_shutdown(Ssl_);
  if (r == 1) return Ok;
  if (r == 0) return WantIO;  // ours is queued; the peer's has not come yet
  return StatusOf(r);
}

bool SslPipe::CloseNotifySent() const { return Ssl_ && (f_SSL_get_shutdown(Ssl_) & SSL_SENT_SHUTDOWN); }
bool SslPipe::CloseNotifyReceived() const { return Ssl_ && (f_SSL_get_shutdown(Ssl_) & SSL_RECEIVED_SHUTDOWN); }

void SslPipe::DrainCipherOut(const Sink& drain) {
  // Only fills when no Sink_ is set; the whole queue goes in one call and is then cleared.
  if (Queue_.empty()) return;
  drain(Queue_.data(), Queue_.size());
  Queue_.clear();
}

}  // namespace bv::net
