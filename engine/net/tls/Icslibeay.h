// Icslibeay: the crypto library (libcrypto.so.3) bound at run time.
//
// Nothing in the program links the library: Load() maps it (through
// platform/SharedLibrary) and binds every entry point the TLS layer calls into a
// function pointer f_<name>, typed from the library's own declarations. A
// library whose version number is not of the 3.x series is refused; a missing
// entry point makes Load() answer false and WhichFailedToLoad() name it.
// Helpers below stand for the library's macros (which would call it directly).
//
// Threads: Load and Unload run under the TLS layer's loading lock (LoadSsl);
// the pointers are read by any thread once loaded and stay valid until the last
// UnloadSsl.
#pragma once

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

// These macros would call the library directly: the helpers of the same names
// below stand for them.
#undef BIO_get_flags
#undef BIO_should_retry
#undef BIO_should_read
#undef BIO_should_write
#undef BIO_should_io_special
#undef BIO_retry_type
#undef BIO_get_mem_data
#undef BIO_reset
#undef OPENSSL_free

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "platform/SharedLibrary.h"

// Bound in this order; the first one doubles as the "is this the library" test.
#define BV_LIBEAY_FUNCTIONS(X)                                                                          \
  X(OpenSSL_version_num) X(OpenSSL_version) X(ERR_get_error) X(ERR_peek_error) X(ERR_error_string_n)    \
  X(ERR_clear_error) X(BIO_new) X(BIO_s_mem) X(BIO_new_file) X(BIO_free) X(BIO_read) X(BIO_write)       \
  X(BIO_ctrl) X(BIO_ctrl_pending) X(BIO_test_flags) X(BIO_meth_new) X(BIO_meth_free)         \
  X(BIO_meth_set_write) X(BIO_meth_set_ctrl) X(BIO_get_new_index) X(BIO_set_data) X(BIO_get_data) X(BIO_set_init) X(CRYPTO_free) X(X509_free) X(X509_dup)            \
  X(X509_digest) X(X509_get_subject_name) X(X509_get_issuer_name) X(X509_NAME_oneline)                 \
  X(X509_NAME_get_text_by_NID) X(X509_get_serialNumber) X(ASN1_INTEGER_get) X(X509_get0_notBefore)     \
  X(X509_get0_notAfter) X(X509_get_ext_count) X(X509_get_ext) X(X509_EXTENSION_get_object)             \
  X(X509_EXTENSION_get_critical) X(X509_EXTENSION_get_data) X(X509_check_private_key)                  \
  X(X509_verify_cert_error_string) X(X509_STORE_add_cert) X(X509_STORE_add_crl) X(X509_STORE_set_flags) \
  X(X509_STORE_CTX_get_current_cert) X(X509_STORE_CTX_get_error) X(X509_STORE_CTX_get_error_depth)     \
  X(X509_STORE_CTX_get_ex_data) X(X509_INFO_free) X(X509_CRL_dup) X(X509_CRL_free) X(X509V3_EXT_get)   \
  X(X509V3_EXT_d2i) X(X509V3_EXT_print) X(X509V3_conf_free) X(ASN1_item_free) X(EVP_sha1)              \
  X(EVP_PKEY_free) X(EVP_PKEY_up_ref) X(OBJ_obj2nid) X(OBJ_nid2sn) X(OBJ_obj2txt) X(OPENSSL_sk_num)   \
  X(OPENSSL_sk_value) X(OPENSSL_sk_new_null) X(OPENSSL_sk_push) X(OPENSSL_sk_free)                     \
  X(OPENSSL_sk_pop_free) X(PEM_read_bio_X509) X(PEM_read_bio_PrivateKey) X(PEM_write_bio_X509)         \
  X(PEM_write_bio_PrivateKey) X(PEM_X509_INFO_read_bio) X(ASN1_STRING_get0_data) X(ASN1_STRING_length) \
  X(ASN1_STRING_type) X(ASN1_STRING_print)

namespace bv::net {

class EIcsLibeayException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Folder both libraries are loaded from; empty: the dynamic linker's own search.
// Set before the first load (tests point it at a folder of their own).
extern std::string GSSL_DLL_DIR;
extern std::string GLIBEAY_DLL_Name;      // "libcrypto.so.3"
extern std::string GLIBEAY_DLL_FileName;  // path loaded, "*NOT LOADED*" until then
extern uint32_t GLIBEAY_DLL_Version;      // the library's version number, 0 until read

// Oldest and newest version numbers accepted (the 3.x series).
constexpr uint32_t kOpenSslVersionMin = 0x30000000u;
constexpr uint32_t kOpenSslVersionMax = 0x3FFFFFFFu;

// Binds one entry point of an open library; false when it is missing.
template <class F>
bool BindSslEntry(void* library, F& pointer, const char* name);

namespace Icslibeay {

#define BV_DECLARE_POINTER(name) extern decltype(&::name) f_##name;
BV_LIBEAY_FUNCTIONS(BV_DECLARE_POINTER)
#undef BV_DECLARE_POINTER

// True when every entry point is bound (at once when already loaded); false
// when one is missing. Raises EIcsLibeayException when the file cannot be
// loaded or its version is not accepted.
bool Load();
void Unload();
bool Loaded();
// " name" for every entry point still unbound, in binding order.
std::string WhichFailedToLoad();

// ---- the library's macros ---------------------------------------------------------
int BIO_get_flags(const BIO* b);
bool BIO_should_retry(const BIO* b);
bool BIO_should_read(const BIO* b);
bool BIO_should_write(const BIO* b);
bool BIO_should_io_special(const BIO* b);
int BIO_retry_type(const BIO* b);
long BIO_get_mem_data(BIO* b, char** data);
void BIO_reset(BIO* b);
void OPENSSL_free(void* p);
// The certificate's validity start and end; none for no certificate.
const ASN1_TIME* CertificateNotBefore(const X509* cert);
const ASN1_TIME* CertificateNotAfter(const X509* cert);

std::string OpenSslVersion();
std::string OpenSslCompilerFlags();
std::string OpenSslBuiltOn();
std::string OpenSslPlatForm();
std::string OpenSslDir();

// An ASN.1 UTCTime or GeneralizedTime as a UTC instant. False for a missing,
// short or malformed value (out then holds the earliest instant, year 100).
using UtcTime = std::chrono::sys_time<std::chrono::milliseconds>;
bool Asn1ToUTDateTime(const ASN1_TIME* time, UtcTime& out);
// The text form alone (type 23 UTCTime, 24 GeneralizedTime); nowYear decides the
// century of a two-digit year.
bool Asn1TextToUTDateTime(const std::string& text, int type, int nowYear, UtcTime& out);
UtcTime EarliestUtcTime();

}  // namespace Icslibeay

template <class F>
bool BindSslEntry(void* library, F& pointer, const char* name) {
  pointer = reinterpret_cast<F>(plat::FindLibrarySymbol(library, name));
  return pointer != nullptr;
}

}  // namespace bv::net
