// SslPipe: one OpenSSL connection that never touches a descriptor. Ciphertext
// from the network is fed in (a memory BIO), plaintext is read out; what the
// library writes (records, handshake messages, alerts) goes to the output sink
// at once, from inside the call that produced it (a BIO of our own), or, with
// no sink set, waits in a queue that DrainCipherOut empties.
//
// Every call clears the calling thread's error queue first, so a status is
// never read from an earlier failure; after a Failed status the queue holds the
// library's reasons.
//
// Owner: the TLS socket (or a test); one thread at a time.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

struct ssl_st;
struct ssl_ctx_st;
struct bio_st;
struct bio_method_st;

namespace bv::net {

class SslPipe {
 public:
  enum Status { Ok, WantIO, Closed, Failed };

  SslPipe() = default;
  ~SslPipe();
  SslPipe(const SslPipe&) = delete;
  SslPipe& operator=(const SslPipe&) = delete;

  // Creates the connection on ctx (the caller holds the context's lock) with
  // its two BIOs; false when the library refuses (its errors are queued).
  bool Open(ssl_ctx_st* ctx);
  void Free();
  bool IsOpen() const { return Ssl_ != nullptr; }
  ssl_st* Handle() const { return Ssl_; }
  void SetServer(bool server);

  // ---- input ------------------------------------------------------------------------------
  void Feed(const void* data, size_t length);
  size_t CipherInPending() const;
  // Takes what is left of the input unread (after a close-notify these bytes
  // belong to the layer below: they are plaintext).
  std::string TakeCipherIn();

  // ---- operations -----------------------------------------------------------------------------
  Status Handshake();
  bool HandshakeFinished() const;
  // Plaintext: bytes (> 0), or 0 with the status (WantIO: none yet; Closed:
  // the peer's close-notify came; Failed: a protocol error).
  int Read(void* buffer, int length, bool peek, Status& status);
  // Decrypted bytes ready (processing the next whole record when none are).
  int Pending(Status* status = nullptr);
  Status Write(const void* data, int length);
  // Queues our close-notify (once); Ok when the peer's has come too.
  Status Shutdown();
  bool CloseNotifySent() const;
  bool CloseNotifyReceived() const;

  // ---- output -------------------------------------------------------------------------------
  using Sink = std::function<void(const char* data, size_t length)>;
  // Set before Open; it must not call back into this pipe.
  void SetCipherSink(Sink sink) { Sink_ = std::move(sink); }
  // Without a sink: hands the queued ciphertext to drain (one piece) and empties the queue.
  void DrainCipherOut(const Sink& drain);

 private:
  Status StatusOf(int result) const;
  static int SinkWrite(bio_st* bio, const char* data, int length);
  static long SinkCtrl(bio_st* bio, int cmd, long num, void* ptr);

  ssl_st* Ssl_ = nullptr;
  bio_st* In_ = nullptr;   // network -> library
  bio_st* Out_ = nullptr;  // library -> network (ours)
  ::bio_method_st* OutMethod_ = nullptr;
  Sink Sink_;
  std::string Queue_;  // output while no sink is set
};

}  // namespace bv::net
