/*
 * Loads the TLS library at run time and binds each entry of BV_SSLEAY_FUNCTIONS to an f_ pointer,
 * the same way the crypto loader does, with the same pointer-clearing Unload and missing-entry
 * report. On load failure it tells a missing file apart from any other loader error. It records
 * the library's version texts, which come from the crypto library's bound OpenSSL_version, so that
 * library must be loaded first for them to be filled. The remaining f_ functions stand in for the
 * TLS library's control-code macros, routing each through SSL_CTX_ctrl or SSL_want.
 */
#include "engine/net/tls/Icsssleay.h"

#include "engine/net/tls/TSslBaseComponent.h"
#include "platform/SharedLibrary.h"

namespace bv::net {

std::string GSSLEAY_DLL_Name = "libssl.so.3";
std::string GSSLEAY_DLL_FileName = "*NOT_LOADED*";
std::string GSSLEAY_DLL_FileVersion;
std::string GSSLEAY_DLL_FileDescription;

namespace Icsssleay {

#define BV_DEFINE_POINTER(name) decltype(&::name) f_##name = nullptr;
BV_SSLEAY_FUNCTIONS(BV_DEFINE_POINTER)
#undef BV_DEFINE_POINTER

namespace {

void* gLibrary = nullptr;  // the library's handle while loaded


}  // namespace

bool Loaded() { return gLibrary != nullptr; }

bool Load() {
  if (gLibrary != nullptr) return true;
  // Cleared first, so a failed load leaves no texts from an earlier library.
  GSSLEAY_DLL_FileVersion.clear();
  GSSLEAY_DLL_FileDescription.clear();
  const std::string file = GSSL_DLL_DIR.empty() ? GSSLEAY_DLL_Name : GSSL_DLL_DIR + "/" + GSSLEAY_DLL_Name;
  std::string reason;
  gLibrary = plat::OpenSharedLibrary(file, &reason);
  if (gLibrary == nullptr) {
    // Without a folder, the loader's own message is the only sign of a missing file; with a
    // folder, the path itself is checked.
    const bool missing =
        GSSL_DLL_DIR.empty() ? reason.find("No such file") != std::string::npos : !SslFileExists(file);
    if (missing) throw EIcsSsleayException("File not found: " + file);
    throw EIcsSsleayException("Unable to load " + file + ". Error #0\r\n" + reason);
  }
  GSSLEAY_DLL_FileName = plat::LoadedLibraryPath(gLibrary);
  GetFileVerInfo(GSSLEAY_DLL_FileVersion, GSSLEAY_DLL_FileDescription);
  bool all = true;
// The same bind-all pattern as the crypto loader: a miss does not stop the remaining bindings.
#define BV_BIND_POINTER(name) all = BindSslEntry(gLibrary, f_##name, #name) && all;
  BV_SSLEAY_FUNCTIONS(BV_BIND_POINTER)
#undef BV_BIND_POINTER
  return all;
}

void Unload() {
  plat::CloseSharedLibrary(gLibrary);
  gLibrary = nullptr;
#define BV_CLEAR_POINTER(name) f_##name = nullptr;
  BV_SSLEAY_FUNCTIONS(BV_CLEAR_POINTER)
#undef BV_CLEAR_POINTER
  GSSLEAY_DLL_FileName = "*NOT_LOADED*";
}

std::string WhichFailedToLoad() {
  std::string missing;
#define BV_LIST_MISSING(name) \
  if (f_##name == nullptr) missing += " " #name;
  BV_SSLEAY_FUNCTIONS(BV_LIST_MISSING)
#undef BV_LIST_MISSING
  return missing;
}

bool GetFileVerInfo(std::string& version, std::string& description) {
  version.clear();
  description.clear();
  // The texts come from the crypto library; while it is unloaded both stay empty and the result is
  // false.
  if (Icslibeay::f_OpenSSL_version == nullptr) return false;
  version = Icslibeay::f_OpenSSL_version(OPENSSL_VERSION_STRING);
  description = Icslibeay::f_OpenSSL_version(OPENSSL_VERSION);
  return !version.empty();
}

long f_SSL_CTX_set_mode(SSL_CTX* ctx, long mode) { return f_SSL_CTX_ctrl(ctx, SSL_CTRL_MODE, mode, nullptr); }
long f_SSL_CTX_set_session_cache_mode(SSL_CTX* ctx, long mode) {
  return f_SSL_CTX_ctrl(ctx, SSL_CTRL_SET_SESS_CACHE_MODE, mode, nullptr);
}
long f_SSL_CTX_sess_set_cache_size(SSL_CTX* ctx, long size) {
  return f_SSL_CTX_ctrl(ctx, SSL_CTRL_SET_SESS_CACHE_SIZE, size, nullptr);
}
long f_SSL_CTX_add_extra_chain_cert(SSL_CTX* ctx, X509* cert) {
  return f_SSL_CTX_ctrl(ctx, SSL_CTRL_EXTRA_CHAIN_CERT, 0, cert);
}
// Only a control result of exactly 1 counts as success.
bool f_SSL_CTX_set_min_proto_version(SSL_CTX* ctx, int version) {
  return f_SSL_CTX_ctrl(ctx, SSL_CTRL_SET_MIN_PROTO_VERSION, version, nullptr) == 1;
}
bool f_SSL_CTX_set_max_proto_version(SSL_CTX* ctx, int version) {
  return f_SSL_CTX_ctrl(ctx, SSL_CTRL_SET_MAX_PROTO_VERSION, version, nullptr) == 1;
}
bool f_SSL_want_nothing(const SSL* s) { return f_SSL_want(s) == SSL_NOTHING; }
bool f_SSL_want_read(const SSL* s) { return f_SSL_want(s) == SSL_READING; }
bool f_SSL_want_write(const SSL* s) { return f_SSL_want(s) == SSL_WRITING; }
bool f_SSL_want_x509_lookup(const SSL* s) { return f_SSL_want(s) == SSL_X509_LOOKUP; }

const unsigned char* f_SSL_session_get_id(const SSL_SESSION* session, unsigned int& length) {
  // Zeroed first, so a null session yields length 0.
  length = 0;
  if (session == nullptr) return nullptr;
  return f_SSL_SESSION_get_id(session, &length);
}

}  // namespace Icsssleay
}  // namespace bv::net
