/*
 * Wraps certificates and private keys through the crypto library's f_ functions, and keeps lists
 * of such wrappers. Each TX509Base owns a duplicate of its certificate and one reference to its
 * key, both freed by the destructor, and recomputes its SHA-1 hash whenever the certificate
 * changes; TX509List lookups by hash rely on that. Views return empty strings, -1 or 0 without a
 * certificate. PEM files are read through file BIOs with a password callback and written through a
 * memory BIO, then a POSIX file.
 */
#include "engine/net/tls/TX509Base.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "engine/net/tls/Icslibeay.h"

namespace bv::net {

using namespace Icslibeay;

namespace {

// Deleter so a BIO is freed on every exit, including when an error is raised after it was opened.
struct BioFree {
  void operator()(BIO* b) const {
    if (b) f_BIO_free(b);
  }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;

std::string upper(std::string s) {
  // The cast to unsigned char keeps toupper defined for bytes above 127.
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

// Everything written to a memory BIO.
std::string memText(BIO* mem) {
  char* data = nullptr;
  // The length returned is that of the BIO's own buffer, which is copied into the string before
  // the BIO is freed; a non-positive length gives an empty string.
  const long n = BIO_get_mem_data(mem, &data);
  return n > 0 && data ? std::string(data, static_cast<size_t>(n)) : std::string();
}

// Password callback: copies the password with its terminator into buf and returns its length; 0
// (no password) for a null or empty password or one that would not fit, e.g. with size 1024 at
// most 1023 characters are accepted.
int pemPassword(char* buf, int size, int /*rwflag*/, void* userdata) {
  const auto* pw = static_cast<const std::string*>(userdata);
  if (pw == nullptr || pw->empty() || static_cast<int>(pw->size()) >= size) return 0;
  std::memcpy(buf, pw->c_str(), pw->size() + 1);
  return static_cast<int>(pw->size());
}

std::string nameOneLine(const X509_NAME* name) {
  if (name == nullptr) return {};
  // Names longer than this buffer come back truncated to fit it.
  char buf[256];
  if (f_X509_NAME_oneline(name, buf, sizeof buf) == nullptr) return {};
  return buf;
}

}  // namespace

std::string X509Sha1(X509* cert) {
  if (cert == nullptr) return {};
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (f_X509_digest(cert, f_EVP_sha1(), md, &len) != 1) return {};
  // Raw digest bytes, not hex; empty for a null certificate or a failed digest.
  return std::string(reinterpret_cast<char*>(md), len);
}

// ---- TX509Base ---------------------------------------------------------------------------

TX509Base::TX509Base(X509* cert) {
  // Defaults come first so a null cert leaves an empty entry.
  AssignDefaults();
  if (cert != nullptr) {
    InitializeSsl();
    // A duplicate, so the caller keeps ownership of cert.
    X509_ = f_X509_dup(cert);
    Sha1Hash_ = X509Sha1(X509_);
  }
}

TX509Base::~TX509Base() {
  FreeAndNilX509();
  if (PrivateKey_) f_EVP_PKEY_free(PrivateKey_);
  PrivateKey_ = nullptr;
}

void TX509Base::AssignDefaults() {
  VerifyDepth = 0;
  Sha1Hash_.clear();
  VerifyResult = FirstVerifyResult = 50;
}

void TX509Base::SetX509(X509* cert) {
  InitializeSsl();
  // Order matters: the old copy is freed and the hash and verify results reset before the new copy
  // is taken; a null cert leaves the entry empty.
  FreeAndNilX509();
  AssignDefaults();
  if (cert == nullptr) return;
  X509_ = f_X509_dup(cert);
  Sha1Hash_ = X509Sha1(X509_);
}

void TX509Base::FreeAndNilX509() {
  if (X509_) f_X509_free(X509_);
  X509_ = nullptr;
}

void TX509Base::SetPrivateKey(EVP_PKEY* key) {
  InitializeSsl();
  if (PrivateKey_) f_EVP_PKEY_free(PrivateKey_);
  PrivateKey_ = nullptr;
  if (key == nullptr) return;
  std::lock_guard lock(SslCritSect);
  // The key is reference counted: this entry takes one more reference and the caller still frees
  // its own, as the PEM loaders below do.
  f_EVP_PKEY_up_ref(key);
  PrivateKey_ = key;
}

std::string TX509Base::IssuerOneLine() const {
  return X509_ ? nameOneLine(f_X509_get_issuer_name(X509_)) : std::string();
}

std::string TX509Base::SubjectOneLine() const {
  return X509_ ? nameOneLine(f_X509_get_subject_name(X509_)) : std::string();
}

std::string TX509Base::SubjectCName() const {
  if (!X509_) return {};
  char buf[256];
  const int n = f_X509_NAME_get_text_by_NID(f_X509_get_subject_name(X509_), NID_commonName, buf, sizeof buf);
  // The text lookup returns a negative length when the subject has no common name, giving an empty
  // string.
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

int32_t TX509Base::SerialNum() const {
  if (!X509_) return -1;
  return static_cast<int32_t>(f_ASN1_INTEGER_get(f_X509_get_serialNumber(X509_)));
}

TX509Time TX509Base::ValidNotBefore() const {
  UtcTime t;
  // Without a certificate or a readable time, ValidNotBefore gives the latest instant and
  // ValidNotAfter the earliest, so HasExpiredAt is true for any time.
  if (!X509_ || !Asn1ToUTDateTime(CertificateNotBefore(X509_), t)) {
    using namespace std::chrono;
    return sys_days{year{9999} / December / 31} + hours{23} + minutes{59} + seconds{59} + milliseconds{999};
  }
  return t;
}

TX509Time TX509Base::ValidNotAfter() const {
  UtcTime t;
  if (!X509_ || !Asn1ToUTDateTime(CertificateNotAfter(X509_), t)) return EarliestUtcTime();
  return t;
}

// Both bounds count as valid: a time equal to ValidNotAfter has not expired.
bool TX509Base::HasExpiredAt(TX509Time now) const { return now > ValidNotAfter() || now < ValidNotBefore(); }

bool TX509Base::HasExpired() const {
  // Cast to milliseconds to match TX509Time.
  return HasExpiredAt(std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now()));
}

int TX509Base::ExtensionCount() const { return X509_ ? f_X509_get_ext_count(X509_) : 0; }

int TX509Base::ExtByName(const std::string& name) const {
  // Case-insensitive match on the first 255 characters and the first match wins, e.g.
  // "subjectaltname" finds "subjectAltName"; -1 when none matches.
  const std::string wanted = upper(name.substr(0, 255));
  for (int i = 0; i < ExtensionCount(); ++i) {
    X509_EXTENSION* ext = f_X509_get_ext(X509_, i);
    if (!ext) continue;
    const ASN1_OBJECT* obj = f_X509_EXTENSION_get_object(ext);
    const int nid = f_OBJ_obj2nid(obj);
    std::string sn;
    // An extension unknown to the library is compared by its numeric dotted OID text.
    if (nid != NID_undef) {
      const char* s = f_OBJ_nid2sn(nid);
      sn = s ? s : "";
    } else {
      char buf[256];
      f_OBJ_obj2txt(buf, sizeof buf, obj, 1);
      sn = buf;
    }
    if (upper(sn.substr(0, 255)) == wanted) return i;
  }
  return -1;
}

TExtension TX509Base::GetExtension(int index) const {
  // Without a certificate the count is 0, so every index throws here.
  if (index < 0 || index >= ExtensionCount()) throw EX509Exception("Extension index out of bounds");
  X509_EXTENSION* ext = f_X509_get_ext(X509_, index);
  if (!ext) throw EX509Exception("Extension not assigned");
  TExtension r;
  r.Critical = f_X509_EXTENSION_get_critical(ext) > 0;
  const ASN1_OBJECT* obj = f_X509_EXTENSION_get_object(ext);
  const int nid = f_OBJ_obj2nid(obj);
  if (nid != NID_undef && f_OBJ_nid2sn(nid)) {
    r.ShortName = f_OBJ_nid2sn(nid);
  } else {
    char buf[256];
    f_OBJ_obj2txt(buf, sizeof buf, obj, 1);
    r.ShortName = buf;
  }
  BioPtr mem(f_BIO_new(f_BIO_s_mem()));
  const X509V3_EXT_METHOD* method = f_X509V3_EXT_get(ext);
  void* decoded = method ? f_X509V3_EXT_d2i(ext) : nullptr;
  // Without a decoding method, or when decoding fails, the raw extension data is printed instead.
  if (decoded == nullptr) {
    f_ASN1_STRING_print(mem.get(), f_X509_EXTENSION_get_data(ext));
    r.Value = memText(mem.get());
    return r;
  }
  // Three renderings: i2s gives one string; i2v gives name=value lines joined by CRLF (a name or
  // value alone stands without "="); i2r gives text whose trailing newlines are dropped and whose
  // LF become CRLF.
  if (method->i2s) {
    char* s = method->i2s(method, decoded);
    if (s) r.Value = s;
    OPENSSL_free(s);
  } else if (method->i2v) {
    STACK_OF(CONF_VALUE)* values = method->i2v(method, decoded, nullptr);
    const auto* stack = reinterpret_cast<const OPENSSL_STACK*>(values);
    for (int i = 0; values && i < f_OPENSSL_sk_num(stack); ++i) {
      const auto* v = static_cast<const CONF_VALUE*>(f_OPENSSL_sk_value(stack, i));
      std::string line = v->name ? v->name : "";
      if (v->name && v->value) line += "=";
      if (v->value) line += v->value;
      if (!r.Value.empty()) r.Value += "\r\n";
      r.Value += line;
    }
    if (values)
      f_OPENSSL_sk_pop_free(reinterpret_cast<OPENSSL_STACK*>(values),
                            reinterpret_cast<void (*)(void*)>(f_X509V3_conf_free));
  } else if (method->i2r) {
    method->i2r(method, decoded, mem.get(), 0);
    std::string text = memText(mem.get());
    while (!text.empty() && text.back() == '\n') text.pop_back();
    for (char c : text) {
      if (c == '\n') r.Value += '\r';
      r.Value += c;
    }
  }
  // The decoded structure is freed through its item template when it has one, else through the
  // method's own free.
  if (method->it)
    f_ASN1_item_free(static_cast<ASN1_VALUE*>(decoded), ASN1_ITEM_ptr(method->it));
  else if (method->ext_free)
    method->ext_free(decoded);
  return r;
}

TExtension TX509Base::SubjectAltName() const {
  const int i = ExtByName("subjectAltName");
  // An empty TExtension when the certificate has no subjectAltName.
  return i >= 0 ? GetExtension(i) : TExtension{};
}

std::string TX509Base::VerifyErrorMsg() const {
  if (!X509_) return "Error in func. GetVerifyErrorMsg: X509 not assigned";
  // Text for the current VerifyResult; an empty string when the library has none.
  const char* t = f_X509_verify_cert_error_string(VerifyResult);
  return t ? t : "";
}

bool TX509Base::PostConnectionCheck(const std::string& host) const {
  if (!X509_ || host.empty()) return false;
  const std::string san = SubjectAltName().Value;
  size_t pos = 0;
  while (pos <= san.size() && !san.empty()) {
    size_t end = san.find("\r\n", pos);
    if (end == std::string::npos) end = san.size();
    const std::string line = san.substr(pos, end - pos);
    const size_t eq = line.find('=');
    if (eq != std::string::npos) {
      const std::string name = upper(line.substr(0, eq));
      if ((name.rfind("IP", 0) == 0 || name.rfind("DNS", 0) == 0) && line.substr(eq + 1) == host) return true;
    }
    pos = end + 2;
  }
  // Without a matching alternative name the common name decides; a certificate
  // with neither names no host.
  const std::string cn = SubjectCName();
  return !cn.empty() && cn == host;
}

// ---- PEM files ---------------------------------------------------------------------------

BIO* TX509Base::OpenFileBio(const std::string& file, TBioOpenMethod method) {
  // Reading needs an existing file; writing opens with "w+", creating or truncating it.
  if (file.empty()) throw EX509Exception("File name not specified");
  if (method == bomRead && !SslFileExists(file))
    throw EX509Exception("File not found " + quoted(file));
  InitializeSsl();
  // Read-only for reading: certificate files are often not writable by us.
  BIO* b = f_BIO_new_file(file.c_str(), method == bomRead ? "r" : "w+");
  if (b == nullptr) RaiseLastOpenSslError(TSslErrorClass::X509, true, "Error on opening file " + quoted(file));
  return b;
}

void TX509Base::CheckKeyMatches() {
  // Checked only when both a certificate and a key are held.
  if (X509_ && PrivateKey_ && f_X509_check_private_key(X509_, PrivateKey_) != 1) {
    // The error queue is cleared so the failed check leaves no errors behind for later calls.
    ClearOpenSslErrors();
    throw EX509Exception("Certificate and private key do not match");
  }
}

void TX509Base::LoadFromPemFile(const std::string& file, bool includePrivateKey, const std::string& password) {
  BioPtr bio(OpenFileBio(file, bomRead));
  // A local copy because the callback's user data is a non-const pointer.
  std::string pw = password;
  X509* cert = f_PEM_read_bio_X509(bio.get(), nullptr, pemPassword, &pw);
  if (cert == nullptr) RaiseLastOpenSslError(TSslErrorClass::X509, true, "Error reading certificate file " + quoted(file));
  SetX509(cert);
  // SetX509 keeps its own duplicate, so the certificate read here is freed.
  f_X509_free(cert);
  if (includePrivateKey) {
    // The file is read again from its start, so the key is found whether it comes before or after
    // the certificate.
    BIO_reset(bio.get());  // the key may come before the certificate
    EVP_PKEY* key = f_PEM_read_bio_PrivateKey(bio.get(), nullptr, pemPassword, &pw);
    if (key == nullptr)
      RaiseLastOpenSslError(TSslErrorClass::X509, true, "Error reading private key file " + quoted(file));
    SetPrivateKey(key);
    f_EVP_PKEY_free(key);
  }
  // On a mismatch the entry still holds the new certificate and key when this throws.
  CheckKeyMatches();
}

void TX509Base::PrivateKeyLoadFromPemFile(const std::string& file, const std::string& password) {
  BioPtr bio(OpenFileBio(file, bomRead));
  std::string pw = password;
  EVP_PKEY* key = f_PEM_read_bio_PrivateKey(bio.get(), nullptr, pemPassword, &pw);
  if (key == nullptr) RaiseLastOpenSslError(TSslErrorClass::X509, true, "Error reading private key file " + quoted(file));
  SetPrivateKey(key);
  f_EVP_PKEY_free(key);
  CheckKeyMatches();
}

void TX509Base::WritePem(const std::string& file, bool cert, bool key) {
  if (file.empty()) throw EX509Exception("File name not specified");
  InitializeSsl();
  BioPtr mem(f_BIO_new(f_BIO_s_mem()));
  // With both flags the text holds the certificate followed by the key.
  if (cert && f_PEM_write_bio_X509(mem.get(), X509_) != 1)
    RaiseLastOpenSslError(TSslErrorClass::X509, true, "Error writing certificate to file");
  if (key && f_PEM_write_bio_PrivateKey(mem.get(), PrivateKey_, nullptr, nullptr, 0, nullptr, nullptr) != 1)
    RaiseLastOpenSslError(TSslErrorClass::X509, true, "Error writing private key to file");
  const std::string text = memText(mem.get());
  // A file holding a key is readable by its owner only.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, key ? 0600 : 0644);
  if (fd < 0) throw EX509Exception("Error on opening file " + quoted(file));
  if (key) ::fchmod(fd, 0600);
  // A short write counts as a failure, as does a failed one.
  const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  if (!ok) throw EX509Exception(key ? "Error writing private key to file" : "Error writing certificate to file");
}

void TX509Base::SaveToPemFile(const std::string& file, bool includePrivateKey) {
  if (!X509_) throw EX509Exception("X509 not assigned");
  if (includePrivateKey && !PrivateKey_) throw EX509Exception("Private key not assigned");
  WritePem(file, true, includePrivateKey);
}

void TX509Base::PrivateKeySaveToPemFile(const std::string& file) {
  if (!PrivateKey_) throw EX509Exception("Private key not assigned");
  WritePem(file, false, true);
}

// ---- TX509List -----------------------------------------------------------------------------

TX509List::TX509List() {
  // Add creates each entry through this factory, so replacing it makes the list hold derived
  // entries.
  X509Class = [](X509* cert) { return std::make_unique<TX509Base>(cert); };
}

void TX509List::Delete(int index) {
  // An index out of range is ignored; erasing frees the entry and the later ones move down by one.
  if (index >= 0 && index < Count()) Items_.erase(Items_.begin() + index);
}

TX509Base* TX509List::GetX509Base(int index) const {
  return index >= 0 && index < Count() ? Items_[static_cast<size_t>(index)].get() : nullptr;
}

int TX509List::IndexOf(const TX509Base* entry) const {
  for (int i = 0; i < Count(); ++i)
    if (Items_[static_cast<size_t>(i)].get() == entry) return i;
  return -1;
}

TX509Base* TX509List::Add(X509* cert) {
  // The factory receives cert as given; a default TX509Base keeps its own duplicate.
  Items_.push_back(X509Class(cert));
  return Items_.back().get();
}

TX509Base* TX509List::GetByHash(const std::string& hash) const {
  // Linear search; the first entry with that hash is returned.
  for (const auto& e : Items_)
    if (e->Sha1Hash() == hash) return e.get();
  return nullptr;
}

// A null certificate gives nullptr without searching.
TX509Base* TX509List::GetByPX509(X509* cert) const { return cert ? GetByHash(X509Sha1(cert)) : nullptr; }

void TX509List::SetX509Base(int index, std::unique_ptr<TX509Base> entry) {
  // For an index beyond the count nothing is stored, and the entry passed in is freed on return.
  if (index < 0 || index > Count()) return;
  if (index == Count())
    Items_.push_back(std::move(entry));
  else
    Items_[static_cast<size_t>(index)] = std::move(entry);
}

}  // namespace bv::net
