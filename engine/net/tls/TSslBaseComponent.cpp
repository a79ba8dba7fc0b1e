/*
 * Keeps one process-wide count of users of the two TLS libraries and binds or frees them as that
 * count leaves or returns to zero, always under SslCritSect. LoadSsl binds Icslibeay, then
 * Icsssleay, then initialises the TLS library; any failure frees what was bound and throws,
 * leaving the count unchanged. OpenSslErrorMessage drains the library's error queue into text that
 * ThrowSslError wraps in the exception of the chosen class. TSslBaseComponent ties at most one
 * load to each object through SslLoaded_.
 */
#include "engine/net/tls/TSslBaseComponent.h"

#include <sys/stat.h>

#include <fstream>

#include "engine/net/tls/Icsssleay.h"

namespace bv::net {

std::recursive_mutex SslCritSect;
std::recursive_mutex LockPwdCB, LockVerifyCB, LockInfoCB, LockRemSessCB, LockNewSessCB, LockGetSessCB,
    LockClientCertCB;

namespace {

// Read and written only under SslCritSect.
int gSslRefCount = 0;

// One name per line; a folder that cannot be written only loses the report.
void writeFailureReport(const char* file, const std::string& names) {
  // Truncated first, so each failed load replaces the previous report. Splitting skips runs of
  // spaces: "a  b" gives the lines a and b.
  std::ofstream out(file, std::ios::trunc);
  if (!out) return;
  size_t pos = 0;
  while (pos < names.size()) {
    while (pos < names.size() && names[pos] == ' ') ++pos;
    size_t end = names.find(' ', pos);
    if (end == std::string::npos) end = names.size();
    if (end > pos) out << names.substr(pos, end - pos) << "\n";
    pos = end;
  }
}

void unloadBoth() {
  Icsssleay::Unload();
  Icslibeay::Unload();
}

}  // namespace

int SslRefCount() {
  std::lock_guard lock(SslCritSect);
  return gSslRefCount;
}

void LoadSsl() {
  std::lock_guard lock(SslCritSect);
  if (gSslRefCount == 0) {
    if (!Icslibeay::Load()) {
      const std::string missing = Icslibeay::WhichFailedToLoad();
      writeFailureReport("FailedIcsLIBEAY.txt", missing);
      Icslibeay::Unload();
      throw std::runtime_error("Unable to load LIBEAY DLL. Can't find " + missing);
    }
    bool ok;
    // If loading the TLS library throws, the crypto library bound just before is still freed
    // before the exception goes on.
    try {
      ok = Icsssleay::Load();
    } catch (...) {
      unloadBoth();
      throw;
    }
    if (!ok) {
      const std::string missing = Icsssleay::WhichFailedToLoad();
      writeFailureReport("FailedIcsSSLEAY.txt", missing);
      unloadBoth();
      throw std::runtime_error("Unable to load SSLEAY DLL. Can't find " + missing);
    }
    // The library seeds its own random generator; only its error texts are asked for.
    if (Icsssleay::f_OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr) !=
        1) {
      unloadBoth();
      throw std::runtime_error("Unable to initialize the SSL library");
    }
  }
  // Reached only after every step succeeded, so a failed first load leaves the count at zero and
  // the next call tries again.
  ++gSslRefCount;
}

void UnloadSsl() {
  std::lock_guard lock(SslCritSect);
  // An unload with no matching load is ignored, so the count never goes below zero.
  if (gSslRefCount <= 0) return;
  if (--gSslRefCount == 0) unloadBoth();
}

bool SslFileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool SslDirExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void ClearOpenSslErrors() {
  if (Icslibeay::f_ERR_clear_error) Icslibeay::f_ERR_clear_error();
}

std::string OpenSslErrorMessage(bool dump, const std::string& text, uint32_t& first) {
  first = 0;
  std::string errors;
  if (Icslibeay::f_ERR_get_error) {
    // Peeked before the loop takes it, so first holds the oldest code even though the queue is
    // emptied afterwards.
    first = static_cast<uint32_t>(Icslibeay::f_ERR_peek_error());
    unsigned long code;
    while ((code = Icslibeay::f_ERR_get_error()) != 0) {
      char buf[120];
      Icslibeay::f_ERR_error_string_n(code, buf, sizeof buf);
      if (!errors.empty()) errors += "\r\n";
      errors += buf;
      // Without dump only the oldest error becomes text; the clear below drops the rest.
      if (!dump) break;
    }
    ClearOpenSslErrors();
  }
  if (text.empty()) return "\r\n" + errors + "\r\n";
  return "\r\n" + text + "\r\n" + errors + "\r\n";
}

void ThrowSslError(TSslErrorClass cls, const std::string& message) {
  switch (cls) {
    case TSslErrorClass::Context: throw ESslContextException(message);
    case TSslErrorClass::X509: throw EX509Exception(message);
    default: throw std::runtime_error(message);
  }
}

TSslBaseComponent::~TSslBaseComponent() { FinalizeSsl(); }

void TSslBaseComponent::RaiseLastOpenSslError(TSslErrorClass cls, bool dump, const std::string& text) {
  ThrowSslError(cls, OpenSslErrorMessage(dump, text, LastOpenSslError));
}

void TSslBaseComponent::InitializeSsl() {
  // SslLoaded_ keeps repeated calls to at most one LoadSsl per object.
  if (SslLoaded_) return;
  LoadSsl();
  SslLoaded_ = true;
}

void TSslBaseComponent::FinalizeSsl() {
  if (!SslLoaded_) return;
  // The flag drops before UnloadSsl, so the destructor after an explicit FinalizeSsl does not
  // unload a second time.
  SslLoaded_ = false;
  UnloadSsl();
}

}  // namespace bv::net
