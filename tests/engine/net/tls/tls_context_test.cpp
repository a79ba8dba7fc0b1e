// Contexts and certificates: what InitContext accepts and refuses (with the
// texts), and what a certificate tells about itself.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <vector>

#include "engine/net/tls/Icslibeay.h"
#include "engine/net/tls/Icsssleay.h"
#include "engine/net/tls/TSslContext.h"
#include "tests/engine/net/tls/TlsTestCerts.h"

using namespace bv::net;

namespace {

// This returns the InitContext exception text, or an empty string when the context was created.
std::string initError(TSslContext& ctx) {
  try {
    ctx.InitContext();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

}  // namespace

TEST(TlsContext, ObsoleteProtocolsAreRefusedNeverDowngraded) {
  // Each obsolete method must throw a "not supported" text and leave SslCtx null instead of
  // falling back to another protocol, while sslV23_SERVER initializes normally.
  for (TSslVersionMethod m : {sslV2, sslV2_SERVER, sslV3, sslV3_CLIENT}) {
    TSslContext ctx;
    ctx.SetSslVersionMethod(m);
    const std::string e = initError(ctx);
    EXPECT_NE(e.find("is not supported"), std::string::npos) << SslVersionMethodName(m) << ": " << e;
    EXPECT_EQ(ctx.SslCtx(), nullptr);
  }
  TSslContext modern;
  modern.SetSslVersionMethod(sslV23_SERVER);
  EXPECT_EQ(initError(modern), "");
}

// An empty expected text means InitContext succeeds, including with no files at all. Error texts
// quote the offending path, and a certificate given as the key or a key from another certificate
// have texts of their own.
TEST(TlsContext, FilesAndSettings) {
  bvtest::TlsTestCerts certs;
  ASSERT_TRUE(certs.ok());
  const std::string missing = certs.file("nothing.pem");
  struct Case {
    const char* what;
    std::string cert, key, caFile, caPath, expected;
  } cases[] = {
      {"server pair", certs.pem("server"), certs.key("server"), certs.pem("ca"), "", ""},
      {"no files at all", "", "", "", "", ""},
      {"missing certificate", missing, certs.key("server"), "", "", "File not found \"" + missing + "\""},
      {"missing key", certs.pem("server"), missing, "", "", "File not found \"" + missing + "\""},
      {"certificate as key", certs.pem("server"), certs.pem("server"), "", "",
       "Can't load private key file \"" + certs.pem("server") + "\""},
      {"key of another certificate", certs.pem("server"), certs.key("other"), "", "",
       "Certificate and private key do not match"},
      {"missing authority", "", "", missing, "", "File not found \"" + missing + "\""},
      {"authority folder that is a file", "", "", "", certs.pem("ca"),
       "Directory not found \"" + certs.pem("ca") + "\""},
  };
  for (const auto& c : cases) {
    TSslContext ctx;
    ctx.SetSslCertFile(c.cert);
    ctx.SetSslPrivKeyFile(c.key);
    ctx.SetSslCAFile(c.caFile);
    ctx.SetSslCAPath(c.caPath);
    EXPECT_EQ(initError(ctx), c.expected) << c.what;
    // A context exists exactly when no error was reported.
    EXPECT_EQ(ctx.SslCtx() != nullptr, c.expected.empty()) << c.what;
  }
}

TEST(TlsContext, SettingsApplyToALiveContext) {
  bvtest::TlsTestCerts certs;
  ASSERT_TRUE(certs.ok());
  TSslContext ctx;
  // The 40-character session ID context is cut to 32 characters.
  ctx.SetSslDefaultSessionIDContext(std::string(40, 'x'));
  EXPECT_EQ(ctx.SslDefaultSessionIDContext(), std::string(32, 'x'));
  // Before InitContext the name is only stored, so a missing file does not throw. It is cleared
  // again so that InitContext succeeds.
  ctx.SetSslCertFile(certs.file("nothing.pem"));  // only stored before InitContext
  ctx.SetSslCertFile("");
  ctx.InitContext();
  // Verification starts off. Setting the modes and enabling peer verification must reach the live
  // context as PEER | FAIL_IF_NO_PEER_CERT.
  EXPECT_EQ(Icsssleay::f_SSL_CTX_get_verify_mode(ctx.SslCtx()), SSL_VERIFY_NONE);
  ctx.SetSslVerifyPeerModes(SslSet(SslVerifyMode_PEER) | SslSet(SslVerifyMode_FAIL_IF_NO_PEER_CERT));
  ctx.SetSslVerifyPeer(true);
  EXPECT_EQ(Icsssleay::f_SSL_CTX_get_verify_mode(ctx.SslCtx()), SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT);
  // Set after InitContext, a file is loaded at once.
  EXPECT_THROW(ctx.SetSslCertFile(certs.file("nothing.pem")), ESslContextException);
  ctx.SetSslOptions(SslSet(sslOpt_NO_TLSv1) | SslSet(sslOpt_MICROSOFT_SESS_ID_BUG));
  // The option set keeps both flags, but only NO_TLSv1 shows up in the bit mask passed to the
  // library.
  EXPECT_EQ(ctx.SslOptions(), SslSet(sslOpt_NO_TLSv1) | SslSet(sslOpt_MICROSOFT_SESS_ID_BUG));
  EXPECT_EQ(ctx.SslOptionBits(), static_cast<uint64_t>(SSL_OP_NO_TLSv1));
}

TEST(TlsCertificate, ViewsOfACertificate) {
  bvtest::TlsTestCerts certs;
  ASSERT_TRUE(certs.ok());
  TX509Base server;
  server.LoadFromPemFile(certs.pem("server"));
  // The hash must be 20 bytes. ExtByName ignores case, and indexes out of range throw.
  // PostConnectionCheck accepts the DNS name and the IP address exactly as written: "LOCALHOST",
  // another address and an empty host all fail.
  EXPECT_EQ(server.SubjectCName(), "localhost");
  EXPECT_EQ(server.SubjectOneLine(), "/CN=localhost");
  EXPECT_EQ(server.IssuerOneLine(), "/CN=Brisvel Test CA");
  EXPECT_EQ(server.Sha1Hash().size(), 20u);
  EXPECT_FALSE(server.HasExpired());
  EXPECT_EQ(server.SubjectAltName().Value, "DNS=localhost\r\nIP Address=127.0.0.1");
  EXPECT_EQ(server.ExtByName("SUBJECTALTNAME"), server.ExtByName("subjectAltName"));
  EXPECT_THROW(server.GetExtension(-1), EX509Exception);
  EXPECT_THROW(server.GetExtension(server.ExtensionCount()), EX509Exception);
  for (const auto& [host, named] : std::initializer_list<std::pair<const char*, bool>>{
           {"localhost", true}, {"127.0.0.1", true}, {"LOCALHOST", false}, {"127.0.0.2", false}, {"", false}})
    EXPECT_EQ(server.PostConnectionCheck(host), named) << host;

  TX509Base expired;
  expired.LoadFromPemFile(certs.pem("expired"));
  EXPECT_TRUE(expired.HasExpired());
  TX509Base empty;
  // A certificate with nothing loaded has no validity to read and counts as expired, and its
  // verify message names the missing X509.
  EXPECT_TRUE(empty.HasExpired()) << "no readable validity counts as expired";
  EXPECT_EQ(empty.VerifyErrorMsg(), "Error in func. GetVerifyErrorMsg: X509 not assigned");

  TX509List list;
  list.Add(server.GetX509());
  list.Add(expired.GetX509());
  // Lookup by hash needs the full 20-byte hash; a 19-byte prefix finds nothing.
  EXPECT_EQ(list.GetByHash(expired.Sha1Hash()), list[1]);
  EXPECT_EQ(list.GetByHash(expired.Sha1Hash().substr(0, 19)), nullptr);
  EXPECT_EQ(list.GetByPX509(server.GetX509()), list[0]);
}

TEST(TlsCertificate, PemFilesWithKeys) {
  bvtest::TlsTestCerts certs;
  ASSERT_TRUE(certs.ok());
  TX509Base pair;
  pair.LoadFromPemFile(certs.pem("client"));
  pair.PrivateKeyLoadFromPemFile(certs.key("client"));
  // Passing true writes the private key too, so the file is created readable by its owner only
  // (0600), and loading it with true brings the key back along with the same certificate.
  pair.SaveToPemFile(certs.file("both.pem"), true);
  struct stat st {};
  ASSERT_EQ(::stat(certs.file("both.pem").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "a file holding a key is its owner's only";
  TX509Base back;
  back.LoadFromPemFile(certs.file("both.pem"), true);
  EXPECT_EQ(back.Sha1Hash(), pair.Sha1Hash());
  EXPECT_NE(back.GetPrivateKey(), nullptr);

  TX509Base mismatch;
  mismatch.LoadFromPemFile(certs.pem("server"));
  try {
    // A key that does not belong to the loaded certificate is refused with this text. An empty
    // file name and saving an empty certificate both throw.
    mismatch.PrivateKeyLoadFromPemFile(certs.key("client"));
    FAIL() << "a foreign key was accepted";
  } catch (const EX509Exception& e) {
    EXPECT_STREQ(e.what(), "Certificate and private key do not match");
  }
  EXPECT_THROW(TX509Base().LoadFromPemFile(""), EX509Exception);
  EXPECT_THROW(TX509Base().SaveToPemFile(certs.file("x.pem")), EX509Exception);
}

TEST(TlsContext, StacksFromAnInfoFile) {
  bvtest::TlsTestCerts certs;
  ASSERT_TRUE(certs.ok());
  TSslContext ctx;
  // Reading a stack needs a live context, so this throws until InitContext has run.
  EXPECT_THROW(ctx.LoadStackFromInfoFile(certs.pem("ca"), emCert), ESslContextException);  // no context yet
  ctx.InitContext();
  // One file holding a chain and a revocation list, in this order.
  const std::string info = certs.file("info.pem");
  // The file holds the server certificate, then the authority's revocation list, then the
  // authority certificate. Asking for certificates skips the list and keeps file order: server,
  // then CA.
  ASSERT_EQ(std::system(("cat '" + certs.pem("server") + "' '" + certs.crl("ca") + "' '" + certs.pem("ca") + "' > '" +
                         info + "'").c_str()),
            0);
  TSslInfoStack chain = ctx.LoadStackFromInfoFile(info, emCert);
  ASSERT_NE(chain, nullptr);
  ASSERT_EQ(Icslibeay::f_OPENSSL_sk_num(chain.get()), 2);
  std::vector<std::string> names;
  for (int i = 0; i < 2; ++i) {
    TX509Base c;
    c.SetX509(static_cast<X509*>(Icslibeay::f_OPENSSL_sk_value(chain.get(), i)));
    names.push_back(c.SubjectCName());
  }
  EXPECT_EQ(names, (std::vector<std::string>{"localhost", "Brisvel Test CA"}));
  TSslInfoStack crls = ctx.LoadStackFromInfoFile(info, emCRL);
  ASSERT_NE(crls, nullptr);
  EXPECT_EQ(Icslibeay::f_OPENSSL_sk_num(crls.get()), 1);
  // Nothing of the asked kind, or no name: none.
  EXPECT_EQ(ctx.LoadStackFromInfoFile(certs.pem("ca"), emCRL), nullptr);
  EXPECT_EQ(ctx.LoadStackFromInfoFile("", emCert), nullptr);
  try {
    ctx.LoadStackFromInfoFile(certs.file("nothing.pem"), emCert);
    FAIL() << "a missing file gave a stack";
  } catch (const ESslContextException& e) {
    EXPECT_NE(std::string(e.what()).find("Error reading info file \"" + certs.file("nothing.pem") + "\""),
              std::string::npos)
        << e.what();
  }
}
