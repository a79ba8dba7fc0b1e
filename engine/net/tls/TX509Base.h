// TX509Base: one certificate (an owned copy) with an optional private key, and
// TX509List, the list of them a TLS socket keeps of the peer certificates it saw.
//
// Views (subject, issuer, serial, validity, extensions) read the certificate;
// PostConnectionCheck tells whether it names a host. PEM files are read and
// written through the crypto library; a file that holds a private key is
// created readable by its owner only.
//
// Owner: the holder (a TX509List owns its entries and frees them). Threads: one
// at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/net/tls/TSslBaseComponent.h"

struct x509_st;
struct evp_pkey_st;
struct bio_st;

namespace bv::net {

struct TExtension {
  bool Critical = false;
  std::string ShortName;
  std::string Value;
};

enum TBioOpenMethod { bomRead, bomWrite };

using TX509Time = std::chrono::sys_time<std::chrono::milliseconds>;

class TX509Base : public TSslBaseComponent {
 public:
  // A copy of cert is kept (none: an empty entry).
  explicit TX509Base(x509_st* cert = nullptr);
  ~TX509Base() override;

  x509_st* GetX509() const { return X509_; }
  evp_pkey_st* GetPrivateKey() const { return PrivateKey_; }
  int32_t VerifyResult = 50;
  int32_t VerifyDepth = 0;
  int32_t FirstVerifyResult = 50;
  const std::string& Sha1Hash() const { return Sha1Hash_; }  // 20 bytes, empty without certificate

  void AssignDefaults();
  void SetX509(x509_st* cert);  // keeps a copy; none frees the current one
  void FreeAndNilX509();
  void SetPrivateKey(evp_pkey_st* key);  // keeps one more reference

  std::string IssuerOneLine() const;
  std::string SubjectOneLine() const;
  std::string SubjectCName() const;
  int32_t SerialNum() const;  // -1 without certificate
  TX509Time ValidNotBefore() const;
  TX509Time ValidNotAfter() const;
  bool HasExpired() const;
  bool HasExpiredAt(TX509Time now) const;
  int ExtensionCount() const;
  int ExtByName(const std::string& name) const;
  TExtension GetExtension(int index) const;
  TExtension SubjectAltName() const;
  std::string VerifyErrorMsg() const;
  bool PostConnectionCheck(const std::string& host) const;

  void LoadFromPemFile(const std::string& file, bool includePrivateKey = false, const std::string& password = "");
  void PrivateKeyLoadFromPemFile(const std::string& file, const std::string& password = "");
  void SaveToPemFile(const std::string& file, bool includePrivateKey = false);
  void PrivateKeySaveToPemFile(const std::string& file);
  // A file BIO ("Error on opening file ..." when it cannot be opened). The
  // caller frees it.
  bio_st* OpenFileBio(const std::string& file, TBioOpenMethod method);

 private:
  void CheckKeyMatches();
  void WritePem(const std::string& file, bool cert, bool key);

  x509_st* X509_ = nullptr;
  evp_pkey_st* PrivateKey_ = nullptr;
  std::string Sha1Hash_;
};

// Creates the entries of a list (TX509Base by default).
using TX509Class = std::function<std::unique_ptr<TX509Base>(x509_st* cert)>;

class TX509List {
 public:
  TX509List();

  TX509Class X509Class;
  int32_t LastVerifyResult = 0;

  void Clear() { Items_.clear(); }
  void Delete(int index);
  int Count() const { return static_cast<int>(Items_.size()); }
  TX509Base* GetX509Base(int index) const;
  TX509Base* operator[](int index) const { return GetX509Base(index); }
  int IndexOf(const TX509Base* entry) const;
  TX509Base* Add(x509_st* cert);
  TX509Base* GetByHash(const std::string& hash) const;
  TX509Base* GetByPX509(x509_st* cert) const;
  // Puts entry at index (appended when index is the count); the entry replaced is freed.
  void SetX509Base(int index, std::unique_ptr<TX509Base> entry);

 private:
  std::vector<std::unique_ptr<TX509Base>> Items_;
};

// SHA-1 digest of a certificate (20 bytes; empty for none).
std::string X509Sha1(x509_st* cert);

}  // namespace bv::net
