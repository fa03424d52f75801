// The whole road through the window: a self-signed root CA, then a leaf signed by it with a
// bundle that carries the chain. The files are checked with libcrypto and with the openssl
// command line, which knows nothing of our code.
#include "tests/support/RunCommand.h"
#include "tests/ui/CommandFixture.h"

#include <openssl/x509v3.h>

namespace velmora::test {
namespace {

constexpr char kRootKeyPassword[] = "root key pass";
constexpr char kLeafKeyPassword[] = "leaf key pass";
constexpr char kBundlePassword[] = "bundle pass";

class CertificateRoad : public CommandFixture {
 protected:
  // Tabs 1 to 6 for a root CA that may sign one more level, its key encrypted.
  void MakeRoot() {
    GenerateKey();
    Type("edtCN", "Velmora Test Root");
    Type("edtO", "Brenmoor");
    Type("edtC", "NL");
    Type("edtEmail", "root@brenmoor.example");
    Type("edtDays", "3650");
    SetChecked("chkIsCA", true);
    Type("edtPathLen", "1");
    CheckOnly("clbKeyUsage", {0, 5, 6});  // Digital Signature, Key Cert Sign, CRL Sign
    CheckOnly("clbEKU", {});
    TypeNewPassword("edtOutKeyPwd", kRootKeyPassword);
    GenerateCertificate();
  }

  // A server certificate with two DNS names and one IP, signed by the root, with a bundle.
  void MakeLeaf() {
    GenerateKey();
    Type("edtCN", "www.leaf.example");
    Type("edtEmail", "leaf@brenmoor.example");
    Type("edtDays", "365");
    SetChecked("chkIsCA", false);
    CheckOnly("clbKeyUsage", {0});  // an EC key signs; it enciphers nothing
    CheckOnly("clbEKU", {0, 1});
    Type("edtSANDNS", " www.leaf.example ,, leaf.example,");
    Type("edtSANIP", "192.0.2.7");
    UseStoreFilesAsCA("root@brenmoor.example.crt", "root@brenmoor.example.key");
    Type("edtCAPwd", kRootKeyPassword);
    TypeNewPassword("edtOutKeyPwd", kLeafKeyPassword);
    SetChecked("chkSavePFX", true);
    TypeNewPassword("edtOutPFXPwd", kBundlePassword);
    GenerateCertificate();
  }

  std::string Preview() const {
    return Control<QPlainTextEdit>("memPreview")->toPlainText().toStdString();
  }
};

std::vector<std::string> AltNames(X509* Cert) {
  std::vector<std::string> names;
  const DeleteFnPtr<GENERAL_NAMES, GENERAL_NAMES_free> sans(
      static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(Cert, NID_subject_alt_name, nullptr, nullptr)));
  for (int i = 0; sans && i < sk_GENERAL_NAME_num(sans.get()); ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(sans.get(), i);
    if (name->type == GEN_DNS) {
      names.push_back("DNS:" + std::string(reinterpret_cast<const char*>(
                                               ASN1_STRING_get0_data(name->d.dNSName)),
                                           ASN1_STRING_length(name->d.dNSName)));
    } else if (name->type == GEN_IPADD) {
      const unsigned char* ip = ASN1_STRING_get0_data(name->d.iPAddress);
      names.push_back("IP:" + std::to_string(ip[0]) + "." + std::to_string(ip[1]) + "." +
                      std::to_string(ip[2]) + "." + std::to_string(ip[3]));
    } else {
      names.push_back("other");
    }
  }
  return names;
}

// The PEM text as the window shows it: the file's CR LF line ends become plain lines.
std::string WithoutCR(std::string Text) {
  Text.erase(std::remove(Text.begin(), Text.end(), '\r'), Text.end());
  while (!Text.empty() && Text.back() == '\n') Text.pop_back();
  return Text;
}

TEST_F(CertificateRoad, MakesARootThenALeafSignedByItWithTheChainInTheBundle) {
  MakeRoot();
  ASSERT_EQ(Platform.Messages, std::vector<std::string>{CompletionMessage()});
  QStringList lines = LogLines();
  ASSERT_EQ(lines.size(), 6);
  EXPECT_TRUE(IsStampedLine(lines[2], "Building self-signed certificate ..."));
  EXPECT_TRUE(IsStampedLine(lines[3], "Certificate created successfully."));
  EXPECT_TRUE(IsStampedLine(lines[4], "Certificate saved -> root@brenmoor.example.crt"));
  EXPECT_TRUE(IsStampedLine(lines[5], "Private key saved -> root@brenmoor.example.key"));
  EXPECT_EQ(Preview(), WithoutCR(FileText(StoreFile("root@brenmoor.example.crt"))));
  std::vector<std::string> rows = StoreRows();
  std::sort(rows.begin(), rows.end());
  EXPECT_EQ(rows,
            (std::vector<std::string>{"root@brenmoor.example.crt", "root@brenmoor.example.key"}));

  Platform.Messages.clear();
  MakeLeaf();
  ASSERT_EQ(Platform.Messages, std::vector<std::string>{CompletionMessage()});
  lines = LogLines();
  ASSERT_EQ(lines.size(), 9);  // two of the key, two of the store's buttons, five of the build
  EXPECT_TRUE(
      IsStampedLine(lines[2], "CA certificate loaded from store: root@brenmoor.example.crt"));
  EXPECT_TRUE(IsStampedLine(lines[3], "CA key loaded from store: root@brenmoor.example.key"));
  const QStringList tail = lines.mid(lines.size() - 5);
  EXPECT_TRUE(IsStampedLine(tail[0], "Building CA-signed certificate ..."));
  EXPECT_TRUE(IsStampedLine(tail[1], "Certificate created successfully."));
  EXPECT_TRUE(IsStampedLine(tail[2], "Certificate saved -> leaf@brenmoor.example.crt"));
  EXPECT_TRUE(IsStampedLine(tail[3], "Private key saved -> leaf@brenmoor.example.key"));
  EXPECT_TRUE(IsStampedLine(tail[4], "PKCS#12 saved -> leaf@brenmoor.example.pfx"));
  EXPECT_TRUE(QString::fromStdString(Preview()).startsWith("-----BEGIN CERTIFICATE-----\n"));
  EXPECT_EQ(Preview(), WithoutCR(FileText(StoreFile("leaf@brenmoor.example.crt"))));
  EXPECT_EQ(Platform.BusyDepth, 0);
  EXPECT_TRUE(Platform.ErrorBoxes.empty());
  const std::vector<std::string> allFiles{"leaf@brenmoor.example.crt", "leaf@brenmoor.example.key",
                                          "leaf@brenmoor.example.pfx", "root@brenmoor.example.crt",
                                          "root@brenmoor.example.key"};
  EXPECT_EQ(StoreEntries(), allFiles);
  rows = StoreRows();
  std::sort(rows.begin(), rows.end());
  EXPECT_EQ(rows, allFiles);  // the list was refreshed after the files were written

  const X509Ptr root = ReadCertFile(StoreFile("root@brenmoor.example.crt"));
  const X509Ptr leaf = ReadCertFile(StoreFile("leaf@brenmoor.example.crt"));
  ASSERT_TRUE(root && leaf);

  // The root: a CA that may sign one more level.
  EXPECT_EQ(X509_check_ca(root.get()), 1);
  EXPECT_EQ(X509_get_pathlen(root.get()), 1);
  EXPECT_EQ(X509_get_key_usage(root.get()), KU_DIGITAL_SIGNATURE | KU_KEY_CERT_SIGN | KU_CRL_SIGN);
  EXPECT_EQ(X509_NAME_cmp(X509_get_issuer_name(root.get()), X509_get_subject_name(root.get())), 0);

  // The leaf: issued by the root, found by its key identifier, names in the order typed.
  EXPECT_EQ(X509_NAME_cmp(X509_get_issuer_name(leaf.get()), X509_get_subject_name(root.get())), 0);
  const ASN1_OCTET_STRING* authorityId = X509_get0_authority_key_id(leaf.get());
  ASSERT_NE(authorityId, nullptr);
  EXPECT_EQ(ASN1_OCTET_STRING_cmp(authorityId, X509_get0_subject_key_id(root.get())), 0);
  EXPECT_EQ(AltNames(leaf.get()),
            (std::vector<std::string>{"DNS:www.leaf.example", "DNS:leaf.example", "IP:192.0.2.7"}));
  EXPECT_EQ(X509_verify(leaf.get(), X509_get0_pubkey(root.get())), 1);
  EXPECT_EQ(X509_check_ca(leaf.get()), 0);

  // Both keys encrypted, each readable with its own password only.
  for (const auto& [name, password] : {std::pair{"root@brenmoor.example", kRootKeyPassword},
                                       std::pair{"leaf@brenmoor.example", kLeafKeyPassword}}) {
    SCOPED_TRACE(name);
    const std::string keyFile = StoreFile(std::string(name) + ".key");
    EXPECT_TRUE(FileText(keyFile).starts_with("-----BEGIN ENCRYPTED PRIVATE KEY-----\r\n"));
    EXPECT_EQ(ReadKeyFile(keyFile, "wrong"), nullptr);
    const EVP_PKEYPtr key = ReadKeyFile(keyFile, password);
    ASSERT_NE(key, nullptr);
    const X509Ptr cert = ReadCertFile(StoreFile(std::string(name) + ".crt"));
    EXPECT_EQ(X509_check_private_key(cert.get(), key.get()), 1);
  }

  // The bundle: the leaf's key and certificate, and the root as its chain.
  const TBundle bundle = ReadBundleFile(StoreFile("leaf@brenmoor.example.pfx"), kBundlePassword);
  ASSERT_TRUE(bundle.Parsed);
  ASSERT_TRUE(bundle.Key && bundle.Cert);
  EXPECT_EQ(X509_cmp(bundle.Cert.get(), leaf.get()), 0);
  EXPECT_EQ(X509_check_private_key(leaf.get(), bundle.Key.get()), 1);
  ASSERT_EQ(CACount(bundle), 1);
  EXPECT_EQ(X509_cmp(sk_X509_value(bundle.CACerts.get(), 0), root.get()), 0);
  EXPECT_FALSE(ReadBundleFile(StoreFile("leaf@brenmoor.example.pfx"), "wrong").Parsed);
}

TEST_F(CertificateRoad, TheOpensslCommandLineVerifiesTheLeafAndReadsTheBundle) {
  ASSERT_EQ(RunCommand("openssl version").status, 0) << "the openssl command line is needed";
  MakeRoot();
  MakeLeaf();
  ASSERT_EQ(Platform.Messages, std::vector<std::string>(2, CompletionMessage()));
  const std::string root = StoreFile("root@brenmoor.example.crt");
  const std::string leaf = StoreFile("leaf@brenmoor.example.crt");
  const std::string bundle = StoreFile("leaf@brenmoor.example.pfx");

  const TRun verify = RunCommand("openssl verify -x509_strict -purpose sslserver -CAfile " +
                                 Quoted(root) + " " + Quoted(leaf));
  EXPECT_EQ(verify.status, 0) << verify.output;
  EXPECT_EQ(verify.output, leaf + ": OK\n");
  // Not just any chain passes: the leaf is not its own CA.
  EXPECT_NE(RunCommand("openssl verify -CAfile " + Quoted(leaf) + " " + Quoted(leaf)).status, 0);

  const TRun info =
      RunCommand("openssl pkcs12 -info -noout -passin " +
                 Quoted(std::string("pass:") + kBundlePassword) + " -in " + Quoted(bundle));
  EXPECT_EQ(info.status, 0) << info.output;
  EXPECT_NE(info.output.find("Shrouded Keybag"), std::string::npos) << info.output;
  const TRun chain = RunCommand("openssl pkcs12 -nokeys -cacerts -passin " +
                                Quoted(std::string("pass:") + kBundlePassword) + " -in " +
                                Quoted(bundle) + " | openssl x509 -noout -subject");
  EXPECT_EQ(chain.status, 0) << chain.output;
  EXPECT_NE(chain.output.find("CN = Velmora Test Root"), std::string::npos) << chain.output;
  const TRun wrong =
      RunCommand("openssl pkcs12 -info -noout -passin pass:wrong -in " + Quoted(bundle));
  EXPECT_NE(wrong.status, 0) << wrong.output;
}

}  // namespace
}  // namespace velmora::test
