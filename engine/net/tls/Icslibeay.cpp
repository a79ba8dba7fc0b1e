/*
 * Loads the crypto library at run time and binds each entry point listed in BV_LIBEAY_FUNCTIONS to
 * its f_ pointer. Load opens the file, records its path, reads the version through
 * OpenSSL_version_num, and unloads and raises if the version is outside the accepted range; only
 * then does it bind the rest. Unload closes the handle and clears every pointer. Helpers that
 * stand in for the library's macros, version texts and ASN.1 time parsing all call through the
 * bound pointers, so they need a successful Load first.
 */
#include "engine/net/tls/Icslibeay.h"

#include <cctype>
#include <cstdio>
#include <ctime>

#include "platform/SharedLibrary.h"

namespace bv::net {

// Shared with the TLS library loader, which builds its own file path from it.
std::string GSSL_DLL_DIR;
std::string GLIBEAY_DLL_Name = "libcrypto.so.3";
std::string GLIBEAY_DLL_FileName = "*NOT LOADED*";
uint32_t GLIBEAY_DLL_Version = 0;

namespace Icslibeay {

#define BV_DEFINE_POINTER(name) decltype(&::name) f_##name = nullptr;
BV_LIBEAY_FUNCTIONS(BV_DEFINE_POINTER)
#undef BV_DEFINE_POINTER

namespace {

void* gLibrary = nullptr;  // the library's handle while loaded

std::string hex8(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08X", v);
  return buf;
}


void clearPointers() {
#define BV_CLEAR_POINTER(name) f_##name = nullptr;
  BV_LIBEAY_FUNCTIONS(BV_CLEAR_POINTER)
#undef BV_CLEAR_POINTER
}

}  // namespace

bool Loaded() { return gLibrary != nullptr; }

bool Load() {
  if (gLibrary != nullptr) return true;
  // With no folder set, the bare name is left to the dynamic linker's search path.
  const std::string file = GSSL_DLL_DIR.empty() ? GLIBEAY_DLL_Name : GSSL_DLL_DIR + "/" + GLIBEAY_DLL_Name;
  std::string reason;
  gLibrary = plat::OpenSharedLibrary(file, &reason);
  if (gLibrary == nullptr) throw EIcsLibeayException("Unable to load " + file + ". Error #0\r\n" + reason);
  GLIBEAY_DLL_FileName = plat::LoadedLibraryPath(gLibrary);
  // Needed before the version check; if it is missing, Load returns false before anything else is
  // bound.
  if (!BindSslEntry(gLibrary, f_OpenSSL_version_num, "OpenSSL_version_num")) return false;
  GLIBEAY_DLL_Version = static_cast<uint32_t>(f_OpenSSL_version_num());
  if (GLIBEAY_DLL_Version < kOpenSslVersionMin || GLIBEAY_DLL_Version > kOpenSslVersionMax) {
    // Copied before Unload, which resets GLIBEAY_DLL_FileName to "*NOT LOADED*".
    const std::string path = GLIBEAY_DLL_FileName;
    Unload();
    throw EIcsLibeayException("Unsupported OpenSSL version (0x" + hex8(GLIBEAY_DLL_Version) + ") !\r\n" +
                              "Supported versions are 0x" + hex8(kOpenSslVersionMin) + " - 0x" +
                              hex8(kOpenSslVersionMax) + "\r\nFileName: " + path);
  }
  bool all = true;
// BindSslEntry is called before "&& all", so every entry is still tried after a miss and
// WhichFailedToLoad can list all the missing ones.
#define BV_BIND_POINTER(name) all = BindSslEntry(gLibrary, f_##name, #name) && all;
  BV_LIBEAY_FUNCTIONS(BV_BIND_POINTER)
#undef BV_BIND_POINTER
  return all;
}

void Unload() {
  plat::CloseSharedLibrary(gLibrary);
  gLibrary = nullptr;
  // With every pointer cleared, WhichFailedToLoad after Unload names every entry point.
  clearPointers();
  GLIBEAY_DLL_FileName = "*NOT LOADED*";
}

std::string WhichFailedToLoad() {
  std::string missing;
#define BV_LIST_MISSING(name) \
  if (f_##name == nullptr) missing += " " #name;
  BV_LIBEAY_FUNCTIONS(BV_LIST_MISSING)
#undef BV_LIST_MISSING
  return missing;
}

// ---- macros ---------------------------------------------------------------------------

int BIO_get_flags(const BIO* b) { return f_BIO_test_flags(b, ~0); }
bool BIO_should_retry(const BIO* b) { return f_BIO_test_flags(b, BIO_FLAGS_SHOULD_RETRY) != 0; }
bool BIO_should_read(const BIO* b) { return f_BIO_test_flags(b, BIO_FLAGS_READ) != 0; }
bool BIO_should_write(const BIO* b) { return f_BIO_test_flags(b, BIO_FLAGS_WRITE) != 0; }
bool BIO_should_io_special(const BIO* b) { return f_BIO_test_flags(b, BIO_FLAGS_IO_SPECIAL) != 0; }
int BIO_retry_type(const BIO* b) { return f_BIO_test_flags(b, BIO_FLAGS_RWS); }
long BIO_get_mem_data(BIO* b, char** data) { return f_BIO_ctrl(b, BIO_CTRL_INFO, 0, data); }
void BIO_reset(BIO* b) { f_BIO_ctrl(b, BIO_CTRL_RESET, 0, nullptr); }
// The file and line are passed to the library's free routine as its debug arguments.
void OPENSSL_free(void* p) { f_CRYPTO_free(p, __FILE__, __LINE__); }

const ASN1_TIME* CertificateNotBefore(const X509* cert) {
  return cert ? f_X509_get0_notBefore(cert) : nullptr;
}
const ASN1_TIME* CertificateNotAfter(const X509* cert) {
  return cert ? f_X509_get0_notAfter(cert) : nullptr;
}

namespace {
std::string versionText(int which) {
  // Gives empty texts, not a crash, while the library is not loaded.
  if (f_OpenSSL_version == nullptr) return {};
  const char* t = f_OpenSSL_version(which);
  return t ? t : "";
}
}  // namespace

std::string OpenSslVersion() { return versionText(OPENSSL_VERSION); }
std::string OpenSslCompilerFlags() { return versionText(OPENSSL_CFLAGS); }
std::string OpenSslBuiltOn() { return versionText(OPENSSL_BUILT_ON); }
std::string OpenSslPlatForm() { return versionText(OPENSSL_PLATFORM); }
std::string OpenSslDir() { return versionText(OPENSSL_DIR); }

// ---- ASN.1 times ------------------------------------------------------------------------

UtcTime EarliestUtcTime() {
  using namespace std::chrono;
  // The value returned for every missing or malformed time.
  return sys_days{year{100} / January / 1};
}

namespace {
bool digits(const std::string& s, size_t from, size_t count) {
  // Also false when the text is too short to hold the digits.
  if (s.size() < from + count) return false;
  for (size_t i = from; i < from + count; ++i)
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
  return true;
}
int num(const std::string& s, size_t from, size_t count) { return std::stoi(s.substr(from, count)); }
bool Asn1Fields(const std::string& text, int type, int nowYear, UtcTime& out);
}  // namespace

bool Asn1TextToUTDateTime(const std::string& text, int type, int nowYear, UtcTime& out) {
  try {
    return Asn1Fields(text, type, nowYear, out);
  } catch (const std::exception&) {  // a differential too long for a number
    out = EarliestUtcTime();
    return false;
  }
}

namespace {
bool Asn1Fields(const std::string& text, int type, int nowYear, UtcTime& out) {
  using namespace std::chrono;
  out = EarliestUtcTime();
  // Ten characters (YYMMDDhhmm) are the shortest text accepted.
  if (text.size() <= 9) return false;
  int y, mo, d, h, mi, sec = 0;
  size_t secPos;
  if (type == V_ASN1_UTCTIME) {
    if (!digits(text, 0, 10)) return false;
    const int yy = num(text, 0, 2);
    // The century comes from nowYear: "25…" in 2024 gives 2025, while "99…" gives 2099, then 1999
    // after the step below.
    y = nowYear / 100 * 100 + yy;
    if (yy >= 50) y -= 100;
    secPos = 10;
  } else if (type == V_ASN1_GENERALIZEDTIME) {
    if (text.size() < 12 || !digits(text, 0, 12)) return false;
    y = num(text, 0, 4);
    secPos = 12;
  } else {
    return false;
  }
  // Month, day, hour and minute are the eight digits before the seconds: they start at 2 for
  // UTCTime and at 4 for GeneralizedTime.
  const size_t base = secPos - 8;
  mo = num(text, base, 2);
  d = num(text, base + 2, 2);
  h = num(text, base + 4, 2);
  mi = num(text, base + 6, 2);
  if (mo < 1 || mo > 12) return false;
  // Seconds are optional and stay 0 when absent; 60 is allowed for a leap second.
  if (digits(text, secPos, 2)) sec = num(text, secPos, 2);
  const year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  if (!ymd.ok() || h > 23 || mi > 59 || sec > 60) return false;
  UtcTime t = sys_days{ymd} + hours{h} + minutes{mi} + seconds{sec};
  if (text.back() != 'Z') {
    // A trailing differential +hhmm / -hhmm: local time = UTC + differential.
    size_t p = text.size();
    while (p > 0 && std::isdigit(static_cast<unsigned char>(text[p - 1]))) --p;
    // The sign must sit at or after the seconds position, so a digit run inside the date fields is
    // never taken as a differential.
    if (p > 0 && p < text.size() && (text[p - 1] == '+' || text[p - 1] == '-') && p - 1 >= secPos) {
      int diff = std::stoi(text.substr(p));
      if (text[p - 1] == '-') diff = -diff;
      // The differential is subtracted to reach UTC: "+0530" removes 5 h 30 min, and "-0130" (diff
      // -130) adds 1 h 30 min.
      if (diff != 0 && diff >= -1200 && diff <= 1300) t -= hours{diff / 100} + minutes{diff % 100};
    }
  }
  out = t;
  return true;
}
}  // namespace

bool Asn1ToUTDateTime(const ASN1_TIME* time, UtcTime& out) {
  out = EarliestUtcTime();
  if (time == nullptr) return false;
  const unsigned char* data = f_ASN1_STRING_get0_data(time);
  const int len = f_ASN1_STRING_length(time);
  if (data == nullptr || len <= 0) return false;
  // The current UTC year decides the century of a two-digit UTCTime year.
  std::time_t now = std::time(nullptr);
  std::tm tmNow{};
  ::gmtime_r(&now, &tmNow);
  return Asn1TextToUTDateTime(std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(len)),
                              f_ASN1_STRING_type(time), tmNow.tm_year + 1900, out);
}

}  // namespace Icslibeay
}  // namespace bv::net
