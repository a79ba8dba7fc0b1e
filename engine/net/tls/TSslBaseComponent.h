// Loading of the two TLS libraries and the base of the TLS components.
//
// LoadSsl()/UnloadSsl() count their users under SslCritSect: the first load
// binds the crypto library, then the TLS library (Icslibeay, Icsssleay) and
// initialises the latter; the last unload frees both. A library that lacks
// entry points is refused: the missing names go one per line to
// "FailedIcsLIBEAY.txt" / "FailedIcsSSLEAY.txt" in the current folder (when it
// is writable) and LoadSsl raises "Unable to load LIBEAY DLL. Can't find ..."
// ("... SSLEAY DLL ..."). Nothing else in the program depends on the libraries:
// when they cannot be loaded, TLS simply stays off.
//
// The OpenSSL callbacks of the TLS layer run each inside the lock of their kind
// (LockVerifyCB, ...), so that user handlers of one kind never run at once.
//
// TSslBaseComponent holds one LoadSsl per object (InitializeSsl, released by
// FinalizeSsl or the destructor). Threads: any; the object itself is used by
// one thread at a time (TSslContext adds its own lock).
#pragma once

#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>

namespace bv::net {

class ESslContextException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
class EX509Exception : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Which exception RaiseLastOpenSslError raises.
enum class TSslErrorClass { General, Context, X509 };

void LoadSsl();
void UnloadSsl();
int SslRefCount();

extern std::recursive_mutex SslCritSect;
extern std::recursive_mutex LockPwdCB, LockVerifyCB, LockInfoCB, LockRemSessCB, LockNewSessCB, LockGetSessCB,
    LockClientCertCB;

// Takes OpenSSL's queued errors: first receives the first code; the text is
// CR LF + text + CR LF + errors + CR LF (just CR LF + errors + CR LF without a
// text), errors being the first queued one, or all of them (joined by CR LF)
// with dump. The queue is left empty.
std::string OpenSslErrorMessage(bool dump, const std::string& text, uint32_t& first);
[[noreturn]] void ThrowSslError(TSslErrorClass cls, const std::string& message);
// Empties OpenSSL's error queue (nothing when the library is not loaded).
void ClearOpenSslErrors();

// The files the TLS components read: a regular file, a folder.
bool SslFileExists(const std::string& path);
bool SslDirExists(const std::string& path);

class TSslBaseComponent {
 public:
  TSslBaseComponent() = default;
  virtual ~TSslBaseComponent();
  TSslBaseComponent(const TSslBaseComponent&) = delete;
  TSslBaseComponent& operator=(const TSslBaseComponent&) = delete;

  uint32_t LastOpenSslError = 0;
  bool SslLoaded() const { return SslLoaded_; }

  [[noreturn]] virtual void RaiseLastOpenSslError(TSslErrorClass cls, bool dump, const std::string& text);
  void InitializeSsl();
  void FinalizeSsl();

 private:
  bool SslLoaded_ = false;
};

}  // namespace bv::net
