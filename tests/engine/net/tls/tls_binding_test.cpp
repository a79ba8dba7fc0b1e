// The run-time binding of the TLS libraries: loading and counting, refusals
// with their texts (missing library, wrong version, missing entry points), and
// the ASN.1 time conversion.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "engine/net/tls/Icsssleay.h"
#include "engine/net/tls/TSslBaseComponent.h"
#include "tests/support/ScriptFixtures.h"

using namespace bv::net;

namespace {

// Points the binding at a folder for one test and back at the system's afterwards.
struct LibraryFolder {
  // The setting stays in force for the lifetime of this object, such as one loop iteration;
  // clearing it returns the binding to its default search.
  explicit LibraryFolder(const std::string& dir) { GSSL_DLL_DIR = dir; }
  ~LibraryFolder() { GSSL_DLL_DIR.clear(); }
};

// Runs a test in a scratch folder: a refused library leaves its report file there.
struct ScratchFolder {
  bvtest::TempDir dir{"tls-cwd"};
  std::string old;
  ScratchFolder() {
    char buf[4096];
    if (::getcwd(buf, sizeof buf)) old = buf;
    // If chdir fails, old is cleared so the destructor does not try to move back.
    if (::chdir(dir.path().c_str()) != 0) old.clear();
  }
  ~ScratchFolder() {
    if (!old.empty() && ::chdir(old.c_str()) != 0) old.clear();
  }
};

// On success the load is undone at once so the user count goes back to zero, and an empty string
// means the libraries loaded. On failure the exception text is returned with no unload.
std::string loadError() {
  try {
    LoadSsl();
  } catch (const std::exception& e) {
    return e.what();
  }
  UnloadSsl();
  return "";
}

}  // namespace

// Loading twice makes two users: the first UnloadSsl leaves the libraries loaded, and the second
// unloads both. Each file-name global then returns to its own not-loaded text, exactly as written
// in the expectations.
TEST(TlsBinding, LoadsTheSystemLibrariesAndCountsItsUsers) {
  ASSERT_EQ(SslRefCount(), 0);
  LoadSsl();
  LoadSsl();
  EXPECT_TRUE(Icslibeay::Loaded() && Icsssleay::Loaded());
  EXPECT_EQ(Icslibeay::WhichFailedToLoad(), "");
  EXPECT_EQ(Icsssleay::WhichFailedToLoad(), "");
  EXPECT_GE(GLIBEAY_DLL_Version, kOpenSslVersionMin);
  EXPECT_NE(GLIBEAY_DLL_FileName.find("libcrypto.so.3"), std::string::npos);
  EXPECT_FALSE(GSSLEAY_DLL_FileVersion.empty());
  UnloadSsl();
  EXPECT_TRUE(Icsssleay::Loaded()) << "one user is left";
  UnloadSsl();
  EXPECT_FALSE(Icslibeay::Loaded() || Icsssleay::Loaded());
  EXPECT_EQ(GLIBEAY_DLL_FileName, "*NOT LOADED*");
  EXPECT_EQ(GSSLEAY_DLL_FileName, "*NOT_LOADED*");
}

// There are four refusals: a folder with no libraries, a fake with an old version number, a fake
// missing entry points, and a folder linking only the real libcrypto with no libssl. After each,
// the count is zero, nothing is loaded and no entry point stays bound.
TEST(TlsBinding, RefusalsLeaveTlsOffWithTheirTexts) {
  ScratchFolder scratch;
  bvtest::TempDir empty("tls-nolib");
  bvtest::TempDir cryptoOnly("tls-cryptoonly");
  LoadSsl();
  // Loading once reveals the path of the real libcrypto, which is linked into cryptoOnly after the
  // unload.
  const std::string realCrypto = GLIBEAY_DLL_FileName;
  UnloadSsl();
  ASSERT_EQ(::symlink(realCrypto.c_str(), cryptoOnly.file("libcrypto.so.3").c_str()), 0);
  struct Case {
    std::string dir, expectedStart;
  } cases[] = {
      {empty.path(), "Unable to load " + empty.file("libcrypto.so.3") + ". Error #0"},
      {std::string(BV_FAKE_TLS_LIBS) + "/v1",
       "Unsupported OpenSSL version (0x10101000) !\r\nSupported versions are 0x30000000 - 0x3FFFFFFF\r\n"
       "FileName: " BV_FAKE_TLS_LIBS "/v1/libcrypto.so.3"},
      {std::string(BV_FAKE_TLS_LIBS) + "/v3", "Unable to load LIBEAY DLL. Can't find  OpenSSL_version ERR_get_error"},
      {cryptoOnly.path(), "File not found: " + cryptoOnly.file("libssl.so.3")},
  };
  for (const auto& c : cases) {
    LibraryFolder folder(c.dir);
    const std::string error = loadError();
    // Only the prefix is compared, so any text the message adds after it does not matter.
    EXPECT_EQ(error.substr(0, c.expectedStart.size()), c.expectedStart) << c.dir;
    EXPECT_EQ(SslRefCount(), 0);
    EXPECT_FALSE(Icslibeay::Loaded() || Icsssleay::Loaded()) << c.dir;
    EXPECT_EQ(Icslibeay::f_OpenSSL_version_num, nullptr) << "no entry point stays bound";
  }
  // With the folder reset the system's libraries load again.
  EXPECT_EQ(loadError(), "");
}

TEST(TlsBinding, MissingEntryPointsAreReportedInAFile) {
  ScratchFolder scratch;
  {
    LibraryFolder folder(std::string(BV_FAKE_TLS_LIBS) + "/v3");
    loadError();
  }
  std::ifstream report(scratch.dir.file("FailedIcsLIBEAY.txt"));
  std::string first, second;
  std::getline(report, first);
  std::getline(report, second);
  EXPECT_EQ(first, "OpenSSL_version");
  EXPECT_EQ(second, "ERR_get_error");
}

TEST(TlsBinding, Asn1TimesBecomeUtc) {
  using namespace std::chrono;
  using Icslibeay::UtcTime;
  // The cases show two-digit UTC years 99 and 49 mapping to 1999 and 2049 and 50 to 1950. Offsets
  // are subtracted: 12:00+0100 becomes 11:00, and 12:00-0230 becomes 14:30. Every refused text
  // leaves t at EarliestUtcTime.
  auto at = [](int y, unsigned mo, unsigned d, int h, int mi, int s) {
    return UtcTime(sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s});
  };
  struct Case {
    const char* text;
    int type;
    bool ok;
    UtcTime expected;
  } cases[] = {
      {"991231235959Z", V_ASN1_UTCTIME, true, at(1999, 12, 31, 23, 59, 59)},
      {"490101000000Z", V_ASN1_UTCTIME, true, at(2049, 1, 1, 0, 0, 0)},
      {"5001010000Z", V_ASN1_UTCTIME, true, at(1950, 1, 1, 0, 0, 0)},  // no seconds
      {"20240229120000+0100", V_ASN1_GENERALIZEDTIME, true, at(2024, 2, 29, 11, 0, 0)},
      {"20240229120000-0230", V_ASN1_GENERALIZEDTIME, true, at(2024, 2, 29, 14, 30, 0)},
      {"20241301000000Z", V_ASN1_GENERALIZEDTIME, false, {}},  // month 13
      {"2024010100Z", V_ASN1_GENERALIZEDTIME, false, {}},      // too short for its type
      {"12345", V_ASN1_UTCTIME, false, {}},
      {"99123123595Z", V_ASN1_OCTET_STRING, false, {}},
      {"20240101000000+99999999999999999999", V_ASN1_GENERALIZEDTIME, false, {}},
  };
  for (const auto& c : cases) {
    UtcTime t;
    const bool ok = Icslibeay::Asn1TextToUTDateTime(c.text, c.type, 2026, t);
    EXPECT_EQ(ok, c.ok) << c.text;
    EXPECT_EQ(t, c.ok ? c.expected : Icslibeay::EarliestUtcTime()) << c.text;
  }
}
