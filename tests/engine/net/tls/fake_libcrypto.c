/* A stand-in for the crypto library that exports only its version number:
   the binding must refuse it (a wrong version, or missing entry points). */
unsigned long OpenSSL_version_num(void) { return FAKE_OPENSSL_VERSION; }
