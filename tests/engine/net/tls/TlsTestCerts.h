// Certificates for the TLS tests, made at test time by make_test_certs.sh in a
// scratch folder (see that script for what each file is).
#pragma once

#include <cstdlib>
#include <string>

#include "tests/support/ScriptFixtures.h"

namespace bvtest {

class TlsTestCerts {
 public:
  TlsTestCerts() : dir_("tls-certs") {
    ok_ = !dir_.path().empty() &&
          std::system(("'" BV_MAKE_TEST_CERTS "' '" + dir_.path() + "' >/dev/null 2>&1").c_str()) == 0;
  }
  bool ok() const { return ok_; }
  std::string pem(const std::string& name) const { return dir_.file(name + ".pem"); }
  std::string key(const std::string& name) const { return dir_.file(name + ".key"); }
  std::string crl(const std::string& name) const { return dir_.file(name + ".crl"); }
  std::string file(const std::string& name) const { return dir_.file(name); }

 private:
  TempDir dir_;
  bool ok_ = false;
};

}  // namespace bvtest
