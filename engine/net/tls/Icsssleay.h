// Icsssleay: the TLS library (libssl.so.3) bound at run time, the companion of
// Icslibeay (load that one first). Same rules: function pointers f_<name>,
// Load() false with WhichFailedToLoad() naming what is missing, helpers for the
// library's macros and for its control codes.
//
// Threads: as Icslibeay.
#pragma once

#include <openssl/ssl.h>

#include <stdexcept>
#include <string>

#include "engine/net/tls/Icslibeay.h"

// Macros that would call the library directly.
#undef SSL_CTX_set_mode
#undef SSL_CTX_set_session_cache_mode
#undef SSL_CTX_sess_set_cache_size
#undef SSL_CTX_add_extra_chain_cert
#undef SSL_CTX_set_min_proto_version
#undef SSL_CTX_set_max_proto_version
#undef SSL_want_nothing
#undef SSL_want_read
#undef SSL_want_write
#undef SSL_want_x509_lookup

#define BV_SSLEAY_FUNCTIONS(X)                                                                               \
  X(OPENSSL_init_ssl) X(TLS_method) X(TLS_server_method) X(TLS_client_method) X(SSL_CTX_new) X(SSL_CTX_free) \
  X(SSL_CTX_ctrl) X(SSL_CTX_set_options) X(SSL_CTX_get_options) X(SSL_CTX_set_cipher_list)                 \
  X(SSL_CTX_set_default_passwd_cb) X(SSL_CTX_set_default_passwd_cb_userdata) X(SSL_CTX_use_PrivateKey_file) \
  X(SSL_CTX_use_certificate_chain_file) X(SSL_CTX_check_private_key) X(SSL_CTX_load_verify_locations) X(SSL_CTX_set_default_verify_paths) \
  X(SSL_CTX_get_cert_store) X(SSL_CTX_set_verify) X(SSL_CTX_set_verify_depth) X(SSL_CTX_get_verify_mode)    \
  X(SSL_CTX_set_ex_data) X(SSL_CTX_get_ex_data) X(SSL_CTX_sess_set_new_cb) X(SSL_CTX_sess_set_remove_cb)   \
  X(SSL_CTX_sess_set_get_cb) X(SSL_CTX_set_session_id_context) X(SSL_CTX_set_timeout)                     \
  X(SSL_CTX_set_client_cert_cb) X(SSL_CTX_get_client_cert_cb) X(SSL_CTX_add_client_CA)                    \
  X(SSL_CTX_set_client_CA_list) X(SSL_load_client_CA_file) X(SSL_new) X(SSL_free) X(SSL_set_bio)          \
  X(SSL_set_accept_state) X(SSL_set_connect_state) X(SSL_do_handshake) X(SSL_read) X(SSL_write) X(SSL_peek) \
  X(SSL_pending) X(SSL_has_pending) X(SSL_get_error) X(SSL_shutdown) X(SSL_get_shutdown) X(SSL_set_shutdown) X(SSL_set_ex_data) \
  X(SSL_get_ex_data) X(SSL_set_info_callback) X(SSL_get_version) X(SSL_version) X(SSL_get_current_cipher)  \
  X(SSL_CIPHER_get_name) X(SSL_CIPHER_get_bits) X(SSL_get1_peer_certificate) X(SSL_get_verify_result)      \
  X(SSL_renegotiate) X(SSL_renegotiate_pending) X(SSL_key_update) X(SSL_session_reused)                   \
  X(SSL_is_init_finished) X(SSL_set_options) X(SSL_ctrl) X(SSL_set_session) X(SSL_get_session)           \
  X(SSL_get1_session) X(SSL_set_session_id_context) X(SSL_SESSION_free) X(SSL_SESSION_up_ref)             \
  X(SSL_SESSION_get_id) X(SSL_get_SSL_CTX) X(SSL_get_ex_data_X509_STORE_CTX_idx) X(SSL_want) X(SSL_set_num_tickets)

namespace bv::net {

class EIcsSsleayException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

extern std::string GSSLEAY_DLL_Name;      // "libssl.so.3"
extern std::string GSSLEAY_DLL_FileName;  // path loaded, "*NOT_LOADED*" until then
// What the library says of itself, kept when it is loaded.
extern std::string GSSLEAY_DLL_FileVersion;
extern std::string GSSLEAY_DLL_FileDescription;

namespace Icsssleay {

#define BV_DECLARE_POINTER(name) extern decltype(&::name) f_##name;
BV_SSLEAY_FUNCTIONS(BV_DECLARE_POINTER)
#undef BV_DECLARE_POINTER

// True when every entry point is bound; raises EIcsSsleayException when the
// file cannot be loaded ("File not found: <file>" when it does not exist).
bool Load();
void Unload();
bool Loaded();
std::string WhichFailedToLoad();
// The version texts of the loaded library (the crypto library's own texts);
// false while it is not loaded.
bool GetFileVerInfo(std::string& version, std::string& description);

// ---- control codes and macros --------------------------------------------------------
long f_SSL_CTX_set_mode(SSL_CTX* ctx, long mode);
long f_SSL_CTX_set_session_cache_mode(SSL_CTX* ctx, long mode);
long f_SSL_CTX_sess_set_cache_size(SSL_CTX* ctx, long size);
long f_SSL_CTX_add_extra_chain_cert(SSL_CTX* ctx, X509* cert);
bool f_SSL_CTX_set_min_proto_version(SSL_CTX* ctx, int version);
bool f_SSL_CTX_set_max_proto_version(SSL_CTX* ctx, int version);
bool f_SSL_want_nothing(const SSL* s);
bool f_SSL_want_read(const SSL* s);
bool f_SSL_want_write(const SSL* s);
bool f_SSL_want_x509_lookup(const SSL* s);
// The session's id (nullptr and 0 without a session).
const unsigned char* f_SSL_session_get_id(const SSL_SESSION* session, unsigned int& length);

}  // namespace Icsssleay
}  // namespace bv::net
