/*
 * Builds and configures one OpenSSL context (SSL_CTX) from settings held in the object, and routes
 * the library's callbacks back to C++ objects. InitContext creates the context for the chosen
 * version method, then loads key, certificate, CA, CRL, verify mode, options, ciphers and session
 * caching into it, freeing the context again if any step throws. Setters store a setting under
 * ContextLock; some also push it into a live context at once, while others wait for the next
 * InitContext. The static callbacks each run under their own lock. They find their target through
 * ex_data slot 0 of the SSL or of the context.
 */
#include "engine/net/tls/TSslContext.h"

#include <dirent.h>

#include <cstring>
#include <memory>
#include <vector>

#include "engine/net/tls/Icsssleay.h"

namespace bv::net {

using namespace Icslibeay;
using namespace Icsssleay;

namespace {

// Wraps file and folder names in double quotes for error texts.
std::string quoted(const std::string& s) { return "\"" + s + "\""; }

struct OptionBit {
  TSslOption option;
  uint64_t bit;
};
// Each TSslOption paired with its library bit; SetSslOptions ORs together the bits of the options
// present in a set.
const OptionBit kOptionBits[] = {
    {sslOpt_MICROSOFT_SESS_ID_BUG, SSL_OP_MICROSOFT_SESS_ID_BUG},
    {sslOpt_NETSCAPE_CHALLENGE_BUG, SSL_OP_NETSCAPE_CHALLENGE_BUG},
    {sslOpt_NETSCAPE_REUSE_CIPHER_CHANGE_BUG, SSL_OP_NETSCAPE_REUSE_CIPHER_CHANGE_BUG},
    {sslOpt_SSLREF2_REUSE_CERT_TYPE_BUG, SSL_OP_SSLREF2_REUSE_CERT_TYPE_BUG},
    {sslOpt_MICROSOFT_BIG_SSLV3_BUFFER, SSL_OP_MICROSOFT_BIG_SSLV3_BUFFER},
    {sslOpt_MSIE_SSLV2_RSA_PADDING, SSL_OP_MSIE_SSLV2_RSA_PADDING},
    {sslOpt_SSLEAY_080_CLIENT_DH_BUG, SSL_OP_SSLEAY_080_CLIENT_DH_BUG},
    {sslOpt_TLS_D5_BUG, SSL_OP_TLS_D5_BUG},
    {sslOpt_TLS_BLOCK_PADDING_BUG, SSL_OP_TLS_BLOCK_PADDING_BUG},
    {sslOpt_TLS_ROLLBACK_BUG, SSL_OP_TLS_ROLLBACK_BUG},
    {sslOpt_DONT_INSERT_EMPTY_FRAGMENTS, SSL_OP_DONT_INSERT_EMPTY_FRAGMENTS},
    {sslOpt_SINGLE_DH_USE, SSL_OP_SINGLE_DH_USE},
    {sslOpt_EPHEMERAL_RSA, SSL_OP_EPHEMERAL_RSA},
    {sslOpt_NO_SSLv2, SSL_OP_NO_SSLv2},
    {sslOpt_NO_SSLv3, SSL_OP_NO_SSLv3},
    {sslOpt_NO_TLSv1, SSL_OP_NO_TLSv1},
    {sslOpt_PKCS1_CHECK_1, SSL_OP_PKCS1_CHECK_1},
    {sslOpt_PKCS1_CHECK_2, SSL_OP_PKCS1_CHECK_2},
    {sslOpt_NETSCAPE_CA_DN_BUG, SSL_OP_NETSCAPE_CA_DN_BUG},
    {sslOpt_NO_SESSION_RESUMPTION_ON_RENEGOTIATION, SSL_OP_NO_SESSION_RESUMPTION_ON_RENEGOTIATION},
    {sslOpt_NETSCAPE_DEMO_CIPHER_CHANGE_BUG, SSL_OP_NETSCAPE_DEMO_CIPHER_CHANGE_BUG},
};

// Position i matches bit i of TSslSessCacheModes. For example, modes with bits 0 and 1 give
// SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_SERVER.
const long kCacheBits[] = {SSL_SESS_CACHE_CLIENT, SSL_SESS_CACHE_SERVER, SSL_SESS_CACHE_NO_AUTO_CLEAR,
                           SSL_SESS_CACHE_NO_INTERNAL_LOOKUP, SSL_SESS_CACHE_NO_INTERNAL_STORE};
// Position i matches bit i of TSslVerifyPeerModes. Bit 0 adds nothing because SSL_VERIFY_NONE is
// zero.
const int kVerifyBits[] = {SSL_VERIFY_NONE, SSL_VERIFY_PEER, SSL_VERIFY_FAIL_IF_NO_PEER_CERT,
                           SSL_VERIFY_CLIENT_ONCE};

// ---- callbacks ------------------------------------------------------------------------------

int passwordCallback(char* buf, int size, int /*rwflag*/, void* userdata) {
  // userdata is the TSslContext set in InitContext. The pass phrase plus its terminating NUL must
  // fit in size bytes: with size 10, a 9-character phrase is copied and 10 characters are refused.
  // Returning 0 means no pass phrase.
  std::lock_guard lock(LockPwdCB);
  auto* ctx = static_cast<TSslContext*>(userdata);
  if (ctx == nullptr) return 0;
  const std::string& pw = ctx->SslPassPhrase();
  if (pw.empty() || static_cast<int>(pw.size()) >= size) return 0;
  std::memcpy(buf, pw.c_str(), pw.size() + 1);
  return static_cast<int>(pw.size());
}

// The SSL being verified is found through the store's ex_data. Without a target the library's own
// verdict ok is returned unchanged.
int verifyCallback(int ok, X509_STORE_CTX* store) {
  std::lock_guard lock(LockVerifyCB);
  auto* ssl = static_cast<SSL*>(f_X509_STORE_CTX_get_ex_data(store, f_SSL_get_ex_data_X509_STORE_CTX_idx()));
  TSslCallbackTarget* target = SslCallbackTargetOf(ssl);
  return target ? target->SslVerifyCallback(ok, store) : ok;
}

// Runs only for SSLs that InstallSslInfoCallback was applied to, and does nothing when the SSL has
// no target.
void infoCallback(const SSL* ssl, int where, int ret) {
  std::lock_guard lock(LockInfoCB);
  if (TSslCallbackTarget* target = SslCallbackTargetOf(ssl)) target->SslInfoCallback(where, ret);
}

// Returning 0 without a target means the library keeps no extra reference to the session.
int newSessionCallback(SSL* ssl, SSL_SESSION* session) {
  std::lock_guard lock(LockNewSessCB);
  TSslCallbackTarget* target = SslCallbackTargetOf(ssl);
  return target ? target->SslNewSessionCallback(session) : 0;
}

// A null result without a target makes the library treat the session id as unknown.
SSL_SESSION* getSessionCallback(SSL* ssl, const unsigned char* id, int length, int* copy) {
  std::lock_guard lock(LockGetSessCB);
  TSslCallbackTarget* target = SslCallbackTargetOf(ssl);
  return target ? target->SslGetSessionCallback(id, length, copy) : nullptr;
}

// The owner comes from the context's ex_data slot 0, which InitContext fills only when the
// internal session store is not disabled. Exceptions from the handler are swallowed because they
// cannot cross back into the library.
void removeSessionCallback(SSL_CTX* ctx, SSL_SESSION* session) {
  std::lock_guard lock(LockRemSessCB);
  auto* owner = static_cast<TSslContext*>(f_SSL_CTX_get_ex_data(ctx, 0));
  if (owner && owner->OnRemoveSession) {
    try {
      owner->OnRemoveSession(owner, session);
    } catch (...) {
    }
  }
}

// Returning 0 without a target tells the library that no client certificate is offered.
int clientCertCallback(SSL* ssl, X509** cert, EVP_PKEY** key) {
  std::lock_guard lock(LockClientCertCB);
  TSslCallbackTarget* target = SslCallbackTargetOf(ssl);
  return target ? target->SslClientCertCallback(reinterpret_cast<void**>(cert), reinterpret_cast<void**>(key))
                : 0;
}

}  // namespace

// Slot 0 of the SSL's ex_data holds the target; a null SSL yields null, so every callback above
// tolerates it.
TSslCallbackTarget* SslCallbackTargetOf(const SSL* ssl) {
  return ssl ? static_cast<TSslCallbackTarget*>(f_SSL_get_ex_data(ssl, 0)) : nullptr;
}

void InstallSslInfoCallback(SSL* ssl) { f_SSL_set_info_callback(ssl, infoCallback); }
void InstallClientCertCallback(SSL_CTX* ctx) { f_SSL_CTX_set_client_cert_cb(ctx, clientCertCallback); }

const char* SslVersionMethodName(TSslVersionMethod m) {
  static const char* const kNames[] = {"sslV2",     "sslV2_CLIENT",     "sslV2_SERVER",     "sslV3",
                                       "sslV3_CLIENT", "sslV3_SERVER",  "sslTLS_V1",        "sslTLS_V1_CLIENT",
                                       "sslTLS_V1_SERVER", "sslV23",    "sslV23_CLIENT",    "sslV23_SERVER"};
  // Values outside sslV2..sslV23_SERVER give "?" instead of indexing past the table.
  return m >= sslV2 && m <= sslV23_SERVER ? kNames[m] : "?";
}

// For example, "HIGH" becomes "HIGH:!aNULL:!eNULL".
std::string TSslContext::EffectiveCipherList(const std::string& list) {
  // Suites without authentication or without encryption would give a client a
  // session that anyone in between can read or take over.
  return list + ":!aNULL:!eNULL";
}

// ---- life ---------------------------------------------------------------------------------

TSslContext::TSslContext() = default;

// Exceptions are swallowed here so that they cannot escape the destructor.
TSslContext::~TSslContext() {
  try {
    DeInitContext();
  } catch (...) {
  }
}

// The context is freed under the lock; this object's library load is released after the lock is
// left.
void TSslContext::DeInitContext() {
  {
    std::lock_guard lock(ContextLock);
    if (SslCtx_) f_SSL_CTX_free(SslCtx_);
    SslCtx_ = nullptr;
  }
  FinalizeSsl();
}

// Called by the loaders so they throw a clear error instead of passing a null context to the
// library.
void TSslContext::RequireContext() {
  if (!SslCtx_) throw ESslContextException("SSL context not initialized");
}

// The library is loaded before the lock is taken. A context is created only when none exists, but
// the settings in the try block are applied on every call, also to a context that already existed.
void TSslContext::InitContext() {
  InitializeSsl();
  std::lock_guard lock(ContextLock);
  if (!SslCtx_) {
    const SSL_METHOD* method = nullptr;
    int onlyVersion = 0;
    switch (SslVersionMethod_) {
      case sslV2: case sslV2_CLIENT: case sslV2_SERVER:
      case sslV3: case sslV3_CLIENT: case sslV3_SERVER:
        // These methods are refused outright instead of silently falling back to a newer protocol.
        throw ESslContextException(std::string("SslVersionMethod ") + SslVersionMethodName(SslVersionMethod_) +
                                   " is not supported: the TLS library has no SSLv2 or SSLv3");
      // The TLS_V1 variants pin both ends of the protocol range to TLS 1.0. The V23 variants leave
      // the range to the library.
      case sslTLS_V1: method = f_TLS_method(); onlyVersion = TLS1_VERSION; break;
      case sslTLS_V1_CLIENT: method = f_TLS_client_method(); onlyVersion = TLS1_VERSION; break;
      case sslTLS_V1_SERVER: method = f_TLS_server_method(); onlyVersion = TLS1_VERSION; break;
      case sslV23: method = f_TLS_method(); break;
      case sslV23_CLIENT: method = f_TLS_client_method(); break;
      case sslV23_SERVER: method = f_TLS_server_method(); break;
      default: throw ESslContextException("Unknown SslVersionMethod");
    }
    SslCtx_ = f_SSL_CTX_new(method);
    if (!SslCtx_) RaiseLastOpenSslError(TSslErrorClass::Context, true, "Failed to initialize context");
    if (onlyVersion != 0 && (!f_SSL_CTX_set_min_proto_version(SslCtx_, onlyVersion) ||
                             !f_SSL_CTX_set_max_proto_version(SslCtx_, onlyVersion))) {
      // The context is freed before the error is raised, so a later InitContext starts fresh.
      f_SSL_CTX_free(SslCtx_);
      SslCtx_ = nullptr;
      RaiseLastOpenSslError(TSslErrorClass::Context, true, "TLS 1.0 is not available in the TLS library");
    }
  }
  // On any exception from here on, the context is freed and set to null, including a context that
  // existed before this call.
  try {
    f_SSL_CTX_set_default_passwd_cb(SslCtx_, passwordCallback);
    // Makes this object the userdata that passwordCallback reads the pass phrase from.
    f_SSL_CTX_set_default_passwd_cb_userdata(SslCtx_, this);
    // The key goes in before the certificate chain; the match check below needs both.
    LoadPKeyFromFile(SslPrivKeyFile_);
    LoadCertFromChainFile(SslCertFile_);
    // A key that does not belong to the certificate would be dropped silently
    // and every handshake would fail for no visible reason.
    if (!SslPrivKeyFile_.empty() && !SslCertFile_.empty() && f_SSL_CTX_check_private_key(SslCtx_) != 1) {
      ClearOpenSslErrors();
      throw ESslContextException("Certificate and private key do not match");
    }
    // Called even when both names are empty; it then falls back to the library's default CA
    // locations.
    LoadVerifyLocations(SslCAFile_, SslCAPath_);
    LoadCrlFromFile(SslCRLFile_);
    LoadCrlFromPath(SslCRLPath_);
    ApplyVerifyModes();
    // set_options only adds bits. Options dropped from the set stay on in a context that already
    // existed.
    if (SslOptionBits_ != 0) f_SSL_CTX_set_options(SslCtx_, SslOptionBits_);
    // An empty list is refused here; a non-empty one always gets the two exclusions appended.
    if (SslCipherList_.empty()) throw ESslContextException("Cipher list empty");
    if (f_SSL_CTX_set_cipher_list(SslCtx_, EffectiveCipherList(SslCipherList_).c_str()) != 1)
      RaiseLastOpenSslError(TSslErrorClass::Context, true, "Error loading cipher list");
    f_SSL_CTX_set_session_cache_mode(SslCtx_, SslSessionCacheBits_);
    // The owner pointer and remove callback are installed only while the library's internal store
    // is in use. A size equal to 20480 is not passed on.
    if (!(SslSessionCacheModes_ & SslSet(sslSESS_CACHE_NO_INTERNAL_STORE))) {
      if (f_SSL_CTX_set_ex_data(SslCtx_, 0, this) != 1)
        RaiseLastOpenSslError(TSslErrorClass::Context, true, "SSL_CTX_set_ex_data failed");
      f_SSL_CTX_sess_set_remove_cb(SslCtx_, removeSessionCallback);
      if (SslSessionCacheSize_ != 20480) f_SSL_CTX_sess_set_cache_size(SslCtx_, SslSessionCacheSize_);
    }
    // Only server-side caching gets a timeout (0 leaves the library's own), the new/get callbacks
    // and the session id context.
    if (SslSessionCacheModes_ & SslSet(sslSESS_CACHE_SERVER)) {
      if (SslSessionTimeout_ != 0) f_SSL_CTX_set_timeout(SslCtx_, static_cast<long>(SslSessionTimeout_));
      f_SSL_CTX_sess_set_new_cb(SslCtx_, newSessionCallback);
      f_SSL_CTX_sess_set_get_cb(SslCtx_, getSessionCallback);
      if (!SslDefaultSessionIDContext_.empty()) ApplySessionIdContext();
    }
  } catch (...) {
    f_SSL_CTX_free(SslCtx_);
    SslCtx_ = nullptr;
    throw;
  }
}

// ---- verification and session id ----------------------------------------------------------

void TSslContext::ApplyVerifyModes() {
  // Setters call this before any context exists; it then does nothing, and InitContext applies the
  // mode later.
  if (!SslCtx_) return;
  if (SslVerifyPeer_) {
    // The mode and callback are set only when the bits differ from the current mode; the depth is
    // always set.
    if (f_SSL_CTX_get_verify_mode(SslCtx_) != SslVerifyBits_) f_SSL_CTX_set_verify(SslCtx_, SslVerifyBits_, verifyCallback);
    f_SSL_CTX_set_verify_depth(SslCtx_, SslVerifyDepth_);
  } else {
    // Without peer verification the callback is removed and the depth reset to 0.
    f_SSL_CTX_set_verify(SslCtx_, SSL_VERIFY_NONE, nullptr);
    f_SSL_CTX_set_verify_depth(SslCtx_, 0);
  }
}

void TSslContext::ApplySessionIdContext() {
  // Uses the whole stored string, already cut to SSL_MAX_SID_CTX_LENGTH by its setter.
  if (!SslCtx_) return;
  const auto* id = reinterpret_cast<const unsigned char*>(SslDefaultSessionIDContext_.data());
  if (f_SSL_CTX_set_session_id_context(SslCtx_, id, static_cast<unsigned>(SslDefaultSessionIDContext_.size())) != 1)
    RaiseLastOpenSslError(TSslErrorClass::Context, true, "ssl_ctx_set_session_id_context failed");
}

// ---- setters ---------------------------------------------------------------------------------

void TSslContext::SetSslVersionMethod(TSslVersionMethod v) {
  // Takes effect only when InitContext next creates a context, since an existing one keeps its
  // method.
  std::lock_guard lock(ContextLock);
  SslVersionMethod_ = v;
}
void TSslContext::SetSslCertFile(const std::string& v) {
  std::lock_guard lock(ContextLock);
  // An unchanged name does nothing. A new one is stored first and loaded into a live context at
  // once, so a load that throws leaves the new name stored.
  if (v == SslCertFile_) return;
  SslCertFile_ = v;
  if (SslCtx_) LoadCertFromChainFile(v);
}
void TSslContext::SetSslPassPhrase(const std::string& v) {
  std::lock_guard lock(ContextLock);
  SslPassPhrase_ = v;
}
void TSslContext::SetSslPrivKeyFile(const std::string& v) {
  std::lock_guard lock(ContextLock);
  if (v == SslPrivKeyFile_) return;
  SslPrivKeyFile_ = v;
  if (SslCtx_) LoadPKeyFromFile(v);
}
void TSslContext::SetSslCAFile(const std::string& v) {
  std::lock_guard lock(ContextLock);
  if (v == SslCAFile_) return;
  SslCAFile_ = v;
  if (SslCtx_) LoadVerifyLocations(SslCAFile_, SslCAPath_);
}
void TSslContext::SetSslCAPath(const std::string& v) {
  std::lock_guard lock(ContextLock);
  if (v == SslCAPath_) return;
  SslCAPath_ = v;
  if (SslCtx_) LoadVerifyLocations(SslCAFile_, SslCAPath_);
}
// CRL file and path are only stored; InitContext reads them.
void TSslContext::SetSslCRLFile(const std::string& v) {
  std::lock_guard lock(ContextLock);
  SslCRLFile_ = v;
}
void TSslContext::SetSslCRLPath(const std::string& v) {
  std::lock_guard lock(ContextLock);
  SslCRLPath_ = v;
}
void TSslContext::SetSslVerifyPeer(bool v) {
  std::lock_guard lock(ContextLock);
  // Applied at once to a live context.
  SslVerifyPeer_ = v;
  ApplyVerifyModes();
}
void TSslContext::SetSslVerifyDepth(int32_t v) {
  std::lock_guard lock(ContextLock);
  // Stored only; it reaches the context on the next ApplyVerifyModes call.
  SslVerifyDepth_ = v;
}
void TSslContext::SetSslOptions(TSslOptions v) {
  std::lock_guard lock(ContextLock);
  SslOptions_ = v;
  // Rebuilt from scratch, so an option missing from v clears its bit. For example,
  // {sslOpt_NO_SSLv2, sslOpt_NO_SSLv3} gives SSL_OP_NO_SSLv2 | SSL_OP_NO_SSLv3.
  SslOptionBits_ = 0;
  for (const auto& o : kOptionBits)
    if (v & SslSet(o.option)) SslOptionBits_ |= o.bit;
}
void TSslContext::SetSslCipherList(const std::string& v) {
  std::lock_guard lock(ContextLock);
  // Stored only; InitContext checks it and appends the exclusions.
  SslCipherList_ = v;
}
void TSslContext::SetSslSessionCacheModes(TSslSessCacheModes v) {
  std::lock_guard lock(ContextLock);
  SslSessionCacheModes_ = v;
  SslSessionCacheBits_ = 0;
  for (unsigned i = 0; i < std::size(kCacheBits); ++i)
    if (v & (1u << i)) SslSessionCacheBits_ |= kCacheBits[i];
}
void TSslContext::SetSslSessionCacheSize(int32_t v) {
  std::lock_guard lock(ContextLock);
  SslSessionCacheSize_ = v;
}
void TSslContext::SetSslSessionTimeout(uint32_t v) {
  std::lock_guard lock(ContextLock);
  SslSessionTimeout_ = v;
}
void TSslContext::SetSslDefaultSessionIDContext(const std::string& v) {
  std::lock_guard lock(ContextLock);
  // Cut to SSL_MAX_SID_CTX_LENGTH bytes, then applied at once when a context exists.
  SslDefaultSessionIDContext_ = v.substr(0, SSL_MAX_SID_CTX_LENGTH);
  if (SslCtx_) ApplySessionIdContext();
}
void TSslContext::SetSslVerifyPeerModes(TSslVerifyPeerModes v) {
  std::lock_guard lock(ContextLock);
  SslVerifyPeerModes_ = v;
  // Rebuilt from the bits of v through kVerifyBits, then applied at once.
  SslVerifyBits_ = 0;
  for (unsigned i = 0; i < std::size(kVerifyBits); ++i)
    if (v & (1u << i)) SslVerifyBits_ |= kVerifyBits[i];
  ApplyVerifyModes();
}

// ---- loaders -----------------------------------------------------------------------------------

void TSslContext::LoadPKeyFromFile(const std::string& file) {
  // An empty name is a no-op and returns before the lock is taken.
  if (file.empty()) return;
  std::lock_guard lock(ContextLock);
  RequireContext();
  // Checked before the library call so that a missing file gets its own message. On a load failure
  // the library's queued errors are discarded and replaced by a fixed text.
  if (!SslFileExists(file)) throw ESslContextException("File not found " + quoted(file));
  if (f_SSL_CTX_use_PrivateKey_file(SslCtx_, file.c_str(), SSL_FILETYPE_PEM) != 1) {
    ClearOpenSslErrors();
    throw ESslContextException("Can't load private key file " + quoted(file));
  }
}

void TSslContext::LoadCertFromChainFile(const std::string& file) {
  if (file.empty()) return;
  std::lock_guard lock(ContextLock);
  RequireContext();
  if (!SslFileExists(file)) throw ESslContextException("File not found " + quoted(file));
  if (f_SSL_CTX_use_certificate_chain_file(SslCtx_, file.c_str()) != 1) {
    ClearOpenSslErrors();
    throw ESslContextException("Can't read certificate file " + quoted(file));
  }
}

// Unlike the other loaders, empty names do not return early: with both empty the default verify
// paths are loaded.
void TSslContext::LoadVerifyLocations(const std::string& caFile, const std::string& caPath) {
  std::lock_guard lock(ContextLock);
  RequireContext();
  if (!caFile.empty() && !SslFileExists(caFile))
    throw ESslContextException("File not found " + quoted(caFile));
  if (!caPath.empty() && !SslDirExists(caPath)) throw ESslContextException("Directory not found " + quoted(caPath));
  if (!caFile.empty() || !caPath.empty()) {
    if (f_SSL_CTX_load_verify_locations(SslCtx_, caFile.empty() ? nullptr : caFile.c_str(),
                                        caPath.empty() ? nullptr : caPath.c_str()) != 1)
      RaiseLastOpenSslError(TSslErrorClass::Context, true,
                            "Can't read CA File " + quoted(caFile) + " or CA Path " + quoted(caPath));
  } else if (f_SSL_CTX_set_default_verify_paths(SslCtx_) != 1) {
    RaiseLastOpenSslError(TSslErrorClass::Context, true, "Error loading default CA file and/or directory");
  }
}

void TSslContext::LoadCrlFromFile(const std::string& file) {
  if (file.empty()) return;
  std::lock_guard lock(ContextLock);
  RequireContext();
  if (!SslFileExists(file)) throw ESslContextException("CRL file not found " + quoted(file));
  // A file that exists but cannot be opened raises with the library's queued errors.
  BIO* bio = f_BIO_new_file(file.c_str(), "r");
  if (!bio) RaiseLastOpenSslError(TSslErrorClass::Context, true, "Error reading info file " + quoted(file));
  STACK_OF(X509_INFO)* infos = f_PEM_X509_INFO_read_bio(bio, nullptr, nullptr, nullptr);
  f_BIO_free(bio);
  auto* stack = reinterpret_cast<OPENSSL_STACK*>(infos);
  std::vector<X509_CRL*> crls;
  for (int i = 0; infos && i < f_OPENSSL_sk_num(stack); ++i) {
    auto* info = static_cast<X509_INFO*>(f_OPENSSL_sk_value(stack, i));
    if (info && info->crl) crls.push_back(info->crl);
  }
  // Declared before the empty check, so the info stack and its entries are freed on every exit
  // from here, the throw included.
  struct Cleanup {
    OPENSSL_STACK* s;
    ~Cleanup() {
      if (s) f_OPENSSL_sk_pop_free(s, reinterpret_cast<void (*)(void*)>(f_X509_INFO_free));
    }
  } cleanup{stack};
  // A file with no CRL entries, including one that cannot be parsed at all, is an error.
  if (crls.empty()) {
    ClearOpenSslErrors();
    throw ESslContextException("Error on reading CRL file " + quoted(file));
  }
  X509_STORE* store = f_SSL_CTX_get_cert_store(SslCtx_);
  if (!store) throw ESslContextException("Error on opening store");
  // A CRL the store refuses is skipped and its error cleared; the remaining ones are still added.
  for (X509_CRL* crl : crls)
    if (f_X509_STORE_add_crl(store, crl) != 1) ClearOpenSslErrors();
  // Lists that are loaded are also checked: the peer's certificate is refused
  // when its issuer's list names it.
  f_X509_STORE_set_flags(store, X509_V_FLAG_CRL_CHECK);
}

TSslInfoStack TSslContext::LoadStackFromInfoFile(const std::string& file, TInfoExtractMode mode) {
  // Returns null for an empty name. It also returns null when the file holds no entries of the
  // chosen mode, because the result stack is created only on the first copy.
  if (file.empty()) return nullptr;
  std::lock_guard lock(ContextLock);
  RequireContext();
  BIO* bio = f_BIO_new_file(file.c_str(), "r");
  STACK_OF(X509_INFO)* infos = bio ? f_PEM_X509_INFO_read_bio(bio, nullptr, nullptr, nullptr) : nullptr;
  if (bio) f_BIO_free(bio);
  if (!infos) RaiseLastOpenSslError(TSslErrorClass::Context, true, "Error reading info file " + quoted(file));
  auto* all = reinterpret_cast<OPENSSL_STACK*>(infos);
  struct Cleanup {
    OPENSSL_STACK* s;
    ~Cleanup() { f_OPENSSL_sk_pop_free(s, reinterpret_cast<void (*)(void*)>(f_X509_INFO_free)); }
  } cleanup{all};
  // The result owns duplicates of the entries, freed with the function that matches the mode, so
  // it outlives the parsed stack freed by cleanup.
  auto freeEntry = mode == emCert ? reinterpret_cast<void (*)(void*)>(f_X509_free)
                                  : reinterpret_cast<void (*)(void*)>(f_X509_CRL_free);
  TSslInfoStack result;
  for (int i = 0; i < f_OPENSSL_sk_num(all); ++i) {
    auto* info = static_cast<X509_INFO*>(f_OPENSSL_sk_value(all, i));
    void* copy = nullptr;
    if (info && mode == emCert && info->x509) copy = f_X509_dup(info->x509);
    if (info && mode == emCRL && info->crl) copy = f_X509_CRL_dup(info->crl);
    if (!copy) continue;
    if (!result) {
      OPENSSL_STACK* stack = f_OPENSSL_sk_new_null();
      if (!stack) {
        freeEntry(copy);
        throw ESslContextException("Error creating Stack");
      }
      result.reset(stack, [freeEntry](OPENSSL_STACK* s) { f_OPENSSL_sk_pop_free(s, freeEntry); });
    }
    // A push failure frees the copy that was not pushed; earlier copies go with result when the
    // exception unwinds.
    if (f_OPENSSL_sk_push(result.get(), copy) <= 0) {
      freeEntry(copy);
      throw ESslContextException("Error creating Stack");
    }
  }
  return result;
}

void TSslContext::LoadCrlFromPath(const std::string& path) {
  if (path.empty()) return;
  std::lock_guard lock(ContextLock);
  // Here no context check is made; LoadCrlFromFile makes it for each file.
  if (!SslDirExists(path)) throw ESslContextException("CRL directory not found " + quoted(path));
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(path.c_str()), ::closedir);
  // A folder that exists but cannot be opened is skipped silently.
  if (!dir) return;
  std::string base = path;
  // path is non-empty here, so back() is valid.
  if (base.back() != '/') base += '/';
  while (dirent* e = ::readdir(dir.get())) {
    const std::string full = base + e->d_name;
    // Entries that are not regular files, such as . and .., are skipped. A file without a CRL
    // throws from LoadCrlFromFile and ends the scan.
    if (SslFileExists(full)) LoadCrlFromFile(full);
  }
}

void TSslContext::AddClientCAFromFile(const std::string& file) {
  if (file.empty()) return;
  std::lock_guard lock(ContextLock);
  RequireContext();
  if (!SslFileExists(file))
    throw ESslContextException("Certificate file not found " + quoted(file));
  // The certificate is parsed from PEM into a local object that lives until the end of the call.
  TX509Base cert;
  cert.LoadFromPemFile(file);
  if (f_SSL_CTX_add_client_CA(SslCtx_, cert.GetX509()) != 1)
    RaiseLastOpenSslError(TSslErrorClass::Context, true, "Can't load client CA file " + quoted(file));
}

void TSslContext::SetClientCAListFromFile(const std::string& file) {
  if (file.empty()) return;
  std::lock_guard lock(ContextLock);
  RequireContext();
  if (!SslFileExists(file))
    throw ESslContextException("Certificate file not found " + quoted(file));
  STACK_OF(X509_NAME)* names = f_SSL_load_client_CA_file(file.c_str());
  if (!names) RaiseLastOpenSslError(TSslErrorClass::Context, true, "Error on reading certificate file " + quoted(file));
  // The list read from the file replaces any client CA list the context had.
  f_SSL_CTX_set_client_CA_list(SslCtx_, names);
}

bool TSslContext::TrustCert(TX509Base* cert) {
  std::lock_guard lock(ContextLock);
  RequireContext();
  // A null certificate, or one without an X509, returns false without touching the store.
  if (!cert || !cert->GetX509()) return false;
  X509_STORE* store = f_SSL_CTX_get_cert_store(SslCtx_);
  // When the store rejects the certificate, its error is cleared and false is returned instead of
  // throwing.
  if (!store || f_X509_STORE_add_cert(store, cert->GetX509()) != 1) {
    ClearOpenSslErrors();
    return false;
  }
  return true;
}

}  // namespace bv::net
