// Certificates, keys and bundles the command line makes, as the openssl command line reads
// and checks them.
#include "tests/cli/CliFixture.h"

namespace velmora::test {
namespace {

size_t Count(const std::string& Text, const std::string& What) {
  size_t count = 0;
  for (size_t at = Text.find(What); at != std::string::npos; at = Text.find(What, at + 1)) ++count;
  return count;
}

class CliIssue : public CliTest {
 protected:
  void SetUp() override {
    if (const std::string missing = MissingPrograms({"openssl"}); !missing.empty())
      GTEST_FAIL() << "These checks read our files with the openssl command line; not "
                      "installed: "
                   << missing;
  }
};

TEST_F(CliIssue, SelfSignedCertificateVerifiesStrictlyAndItsKeyIsPrivate) {
  const std::string store = At("store");
  const TProcessResult run =
      Cli({"cert", "--cn", "self.example", "--dns", "self.example", "--store", store});
  ASSERT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(run.Err, "");
  EXPECT_EQ(run.Out,
            "Building self-signed certificate ...\nCertificate created successfully.\n"
            "Certificate saved -> certificate.crt\nPrivate key saved -> private.key\n");

  const std::string cert = store + "/certificate.crt", key = store + "/private.key";
  const TRun verify = OpenSSL(
      "verify -x509_strict -purpose sslserver -verify_hostname "
      "self.example -CAfile " +
      Quoted(cert) + " " + Quoted(cert));
  EXPECT_EQ(verify.status, 0) << verify.output;
  EXPECT_EQ(verify.output, cert + ": OK\n");

  EXPECT_EQ(PermissionsOf(key), 0600u);
  // Without --key-pass the key is stored in the clear and opens without a pass phrase.
  EXPECT_TRUE(ReadFileText(key).starts_with("-----BEGIN PRIVATE KEY-----"));
  const TRun pkey = OpenSSL("pkey -noout -passin pass: -in " + Quoted(key));
  EXPECT_EQ(pkey.status, 0) << pkey.output;
}

// The CA is the command line's own, with no extended key usage at all (an empty --eku); its
// key is under a pass phrase that reaches the signing run through the environment.
TEST_F(CliIssue, CASignedCertificateVerifiesAgainstItsCAWithEncryptedKeyAndBundle) {
  const std::string caDir = At("ca"), store = At("store");
  const TProcessResult ca =
      Cli({"cert", "--ca", "--ku", "keyCertSign,cRLSign", "--eku", "", "--cn",
           "Velmora CLI Test CA", "--key", "ec:P-384", "--key-pass", "pass:ca secret", "--out-cert",
           "ca.crt", "--out-key", "ca.key", "--store", caDir});
  ASSERT_EQ(ca.Status, 0) << ca.Err;
  const std::string caCert = caDir + "/ca.crt";
  const TRun caText = OpenSSL("x509 -noout -text -in " + Quoted(caCert));
  ASSERT_EQ(caText.status, 0) << caText.output;
  EXPECT_NE(caText.output.find("CA:TRUE"), std::string::npos) << caText.output;
  EXPECT_EQ(caText.output.find("Extended Key Usage"), std::string::npos) << caText.output;

  const TProcessResult leaf = Cli({"cert",
                                   "--cn",
                                   "leaf.example",
                                   "--dns",
                                   "leaf.example",
                                   "--ip",
                                   "127.0.0.1",
                                   "--sign-with",
                                   caCert,
                                   "--sign-key",
                                   caDir + "/ca.key",
                                   "--ca-pass",
                                   "env:VELMORA_CA_PASS",
                                   "--key-pass",
                                   "pass:leaf secret",
                                   "--p12",
                                   "leaf.p12",
                                   "--p12-pass",
                                   "pass:bundle secret",
                                   "--friendly",
                                   "Velmora leaf",
                                   "--store",
                                   store},
                                  {"VELMORA_CA_PASS=ca secret"});
  ASSERT_EQ(leaf.Status, 0) << leaf.Err;
  EXPECT_EQ(leaf.Err, "");

  const std::string cert = store + "/certificate.crt", key = store + "/private.key",
                    bundle = store + "/leaf.p12";
  const TRun verify = OpenSSL(
      "verify -x509_strict -purpose sslserver -verify_hostname "
      "leaf.example -CAfile " +
      Quoted(caCert) + " " + Quoted(cert));
  EXPECT_EQ(verify.status, 0) << verify.output;
  EXPECT_EQ(verify.output, cert + ": OK\n");
  // Signed by that CA and no other: the leaf does not verify against itself.
  EXPECT_NE(OpenSSL("verify -CAfile " + Quoted(cert) + " " + Quoted(cert)).status, 0);

  EXPECT_EQ(PermissionsOf(key), 0600u);
  EXPECT_EQ(PermissionsOf(bundle), 0600u);
  EXPECT_TRUE(ReadFileText(key).starts_with("-----BEGIN ENCRYPTED PRIVATE KEY-----"));
  const TRun opened =
      OpenSSL("pkey -noout -passin " + Quoted("pass:leaf secret") + " -in " + Quoted(key));
  EXPECT_EQ(opened.status, 0) << opened.output;
  EXPECT_NE(OpenSSL("pkey -noout -passin pass:wrong -in " + Quoted(key)).status, 0);

  const TRun info = OpenSSL("pkcs12 -info -noout -passin " + Quoted("pass:bundle secret") +
                            " -in " + Quoted(bundle));
  EXPECT_EQ(info.status, 0) << info.output;
  EXPECT_EQ(Count(info.output, "Certificate bag"), 2u) << info.output;  // the leaf and its CA
  EXPECT_EQ(Count(info.output, "Shrouded Keybag"), 1u) << info.output;
  EXPECT_NE(OpenSSL("pkcs12 -info -noout -passin pass:wrong -in " + Quoted(bundle)).status, 0);
  const TRun leafBag = OpenSSL("pkcs12 -nokeys -clcerts -passin " + Quoted("pass:bundle secret") +
                               " -in " + Quoted(bundle));
  EXPECT_NE(leafBag.output.find("friendlyName: Velmora leaf"), std::string::npos) << leafBag.output;
}

}  // namespace
}  // namespace velmora::test
