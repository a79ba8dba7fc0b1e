// TSslContext: the TLS settings shared by the connections of a server (or a
// client): protocol choice, certificate chain and key, trusted authorities,
// revocation lists, peer verification, options and the session cache; and the
// OpenSSL callbacks that reach back into the components.
//
// InitContext() creates the library's context from the settings (loading the
// libraries on first use); setters made afterwards apply at once where the
// library allows it (certificate, key, authorities, verification, session id
// context). Protocol choices the library no longer has (SSLv2, SSLv3) are
// refused with ESslContextException, never replaced by another protocol; the
// "V23" choices negotiate the best version both sides allow. Anonymous and
// unencrypted cipher suites are always left out of the cipher list.
//
// Threads: one context serves connections on many threads. Every setter and
// every use of the library's handle is under ContextLock (Lock/Unlock); the
// callbacks run under their per-kind locks (TSslBaseComponent.h). Owner: the
// application, which must keep it alive while connections use it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "engine/net/tls/TSslBaseComponent.h"
#include "engine/net/tls/TX509Base.h"

struct ssl_st;
struct stack_st;
struct ssl_ctx_st;
struct ssl_session_st;
struct x509_store_ctx_st;

namespace bv::net {

enum TSslVersionMethod {
  sslV2, sslV2_CLIENT, sslV2_SERVER, sslV3, sslV3_CLIENT, sslV3_SERVER, sslTLS_V1, sslTLS_V1_CLIENT,
  sslTLS_V1_SERVER, sslV23, sslV23_CLIENT, sslV23_SERVER
};
const char* SslVersionMethodName(TSslVersionMethod m);

enum TSslOption {
  sslOpt_MICROSOFT_SESS_ID_BUG, sslOpt_NETSCAPE_CHALLENGE_BUG, sslOpt_NETSCAPE_REUSE_CIPHER_CHANGE_BUG,
  sslOpt_SSLREF2_REUSE_CERT_TYPE_BUG, sslOpt_MICROSOFT_BIG_SSLV3_BUFFER, sslOpt_MSIE_SSLV2_RSA_PADDING,
  sslOpt_SSLEAY_080_CLIENT_DH_BUG, sslOpt_TLS_D5_BUG, sslOpt_TLS_BLOCK_PADDING_BUG, sslOpt_TLS_ROLLBACK_BUG,
  sslOpt_DONT_INSERT_EMPTY_FRAGMENTS, sslOpt_SINGLE_DH_USE, sslOpt_EPHEMERAL_RSA, sslOpt_NO_SSLv2,
  sslOpt_NO_SSLv3, sslOpt_NO_TLSv1, sslOpt_PKCS1_CHECK_1, sslOpt_PKCS1_CHECK_2, sslOpt_NETSCAPE_CA_DN_BUG,
  sslOpt_NO_SESSION_RESUMPTION_ON_RENEGOTIATION, sslOpt_NETSCAPE_DEMO_CIPHER_CHANGE_BUG
};
enum TSslSessCacheMode {
  sslSESS_CACHE_CLIENT, sslSESS_CACHE_SERVER, sslSESS_CACHE_NO_AUTO_CLEAR, sslSESS_CACHE_NO_INTERNAL_LOOKUP,
  sslSESS_CACHE_NO_INTERNAL_STORE
};
enum TSslVerifyPeerMode {
  SslVerifyMode_NONE, SslVerifyMode_PEER, SslVerifyMode_FAIL_IF_NO_PEER_CERT, SslVerifyMode_CLIENT_ONCE
};

// What LoadStackFromInfoFile takes from a file: certificates or revocation lists.
enum TInfoExtractMode { emCert, emCRL };
// A stack of certificates (STACK_OF(X509)) or revocation lists (STACK_OF(X509_CRL)); it
// frees its entries with itself.
using TSslInfoStack = std::shared_ptr<stack_st>;

// Sets of the enumerations above: bit (1 << value) per member.
using TSslOptions = uint32_t;
using TSslSessCacheModes = uint32_t;
using TSslVerifyPeerModes = uint32_t;
template <class E>
constexpr uint32_t SslSet(E e) {
  return 1u << static_cast<unsigned>(e);
}

// What the OpenSSL callbacks reach in a connection (the TLS socket). Each is
// called inside the library, under the lock of its kind; none may throw.
class TSslCallbackTarget {
 public:
  virtual ~TSslCallbackTarget() = default;
  virtual int SslVerifyCallback(int ok, x509_store_ctx_st* store) = 0;
  virtual void SslInfoCallback(int where, int ret) = 0;
  virtual int SslNewSessionCallback(ssl_session_st* session) = 0;
  virtual ssl_session_st* SslGetSessionCallback(const unsigned char* id, int length, int* copy) = 0;
  virtual int SslClientCertCallback(void** cert, void** key) = 0;
};
// The connection an OpenSSL connection belongs to (its extra data slot 0).
TSslCallbackTarget* SslCallbackTargetOf(const ssl_st* ssl);
// Installs the information callback on a connection.
void InstallSslInfoCallback(ssl_st* ssl);
// Installs the client-certificate callback on a context (caller holds its lock).
void InstallClientCertCallback(ssl_ctx_st* ctx);

class TSslContext : public TSslBaseComponent {
 public:
  TSslContext();
  ~TSslContext() override;

  // ---- settings (defaults as listed) --------------------------------------------------
  TSslVersionMethod SslVersionMethod() const { return SslVersionMethod_; }
  void SetSslVersionMethod(TSslVersionMethod v);
  const std::string& SslCertFile() const { return SslCertFile_; }
  void SetSslCertFile(const std::string& v);
  const std::string& SslPassPhrase() const { return SslPassPhrase_; }
  void SetSslPassPhrase(const std::string& v);
  const std::string& SslPrivKeyFile() const { return SslPrivKeyFile_; }
  void SetSslPrivKeyFile(const std::string& v);
  const std::string& SslCAFile() const { return SslCAFile_; }
  void SetSslCAFile(const std::string& v);
  const std::string& SslCAPath() const { return SslCAPath_; }
  void SetSslCAPath(const std::string& v);
  const std::string& SslCRLFile() const { return SslCRLFile_; }
  void SetSslCRLFile(const std::string& v);
  const std::string& SslCRLPath() const { return SslCRLPath_; }
  void SetSslCRLPath(const std::string& v);
  bool SslVerifyPeer() const { return SslVerifyPeer_; }
  void SetSslVerifyPeer(bool v);
  int32_t SslVerifyDepth() const { return SslVerifyDepth_; }
  void SetSslVerifyDepth(int32_t v);
  TSslOptions SslOptions() const { return SslOptions_; }
  void SetSslOptions(TSslOptions v);
  uint64_t SslOptionBits() const { return SslOptionBits_; }
  const std::string& SslCipherList() const { return SslCipherList_; }
  void SetSslCipherList(const std::string& v);
  TSslSessCacheModes SslSessionCacheModes() const { return SslSessionCacheModes_; }
  void SetSslSessionCacheModes(TSslSessCacheModes v);
  long SslSessionCacheBits() const { return SslSessionCacheBits_; }
  int32_t SslSessionCacheSize() const { return SslSessionCacheSize_; }
  void SetSslSessionCacheSize(int32_t v);
  uint32_t SslSessionTimeout() const { return SslSessionTimeout_; }
  void SetSslSessionTimeout(uint32_t v);
  const std::string& SslDefaultSessionIDContext() const { return SslDefaultSessionIDContext_; }
  void SetSslDefaultSessionIDContext(const std::string& v);
  TSslVerifyPeerModes SslVerifyPeerModes() const { return SslVerifyPeerModes_; }
  void SetSslVerifyPeerModes(TSslVerifyPeerModes v);
  int SslVerifyBits() const { return SslVerifyBits_; }

  std::function<void(TSslContext* Sender, ssl_session_st* SslSession)> OnRemoveSession;

  // ---- operations ------------------------------------------------------------------------------
  void InitContext();
  void DeInitContext();
  ssl_ctx_st* SslCtx() const { return SslCtx_; }
  void Lock() { ContextLock.lock(); }
  void Unlock() { ContextLock.unlock(); }

  void LoadPKeyFromFile(const std::string& file);
  void LoadCertFromChainFile(const std::string& file);
  void LoadVerifyLocations(const std::string& caFile, const std::string& caPath);
  void LoadCrlFromFile(const std::string& file);
  void LoadCrlFromPath(const std::string& path);
  // Copies of the certificates or revocation lists of a PEM file, in file order; null
  // for an empty name or a file that holds none of them.
  TSslInfoStack LoadStackFromInfoFile(const std::string& file, TInfoExtractMode mode);
  void AddClientCAFromFile(const std::string& file);
  void SetClientCAListFromFile(const std::string& file);
  bool TrustCert(TX509Base* cert);

  // The cipher list handed to the library for a configured list.
  static std::string EffectiveCipherList(const std::string& list);

 private:
  void RequireContext();
  void ApplyVerifyModes();
  void ApplySessionIdContext();

  ssl_ctx_st* SslCtx_ = nullptr;
  TSslVersionMethod SslVersionMethod_ = sslV23;
  std::string SslCertFile_, SslPassPhrase_, SslPrivKeyFile_, SslCAFile_, SslCAPath_, SslCRLFile_, SslCRLPath_;
  bool SslVerifyPeer_ = false;
  int32_t SslVerifyDepth_ = 9;
  TSslOptions SslOptions_ = 0;
  uint64_t SslOptionBits_ = 0;
  std::string SslCipherList_ = "ALL:!ADH:RC4+RSA:+SSLv2:@STRENGTH";
  TSslSessCacheModes SslSessionCacheModes_ = 0;
  long SslSessionCacheBits_ = 0;
  int32_t SslSessionCacheSize_ = 20480;
  uint32_t SslSessionTimeout_ = 0;
  std::string SslDefaultSessionIDContext_;
  TSslVerifyPeerModes SslVerifyPeerModes_ = SslSet(SslVerifyMode_PEER);
  int SslVerifyBits_ = 1;
  std::recursive_mutex ContextLock;
};

}  // namespace bv::net
