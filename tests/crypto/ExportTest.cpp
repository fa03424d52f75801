// PEM text and files, PKCS#12 bundles, and how the files reach the disk.
#include "BuilderTestSupport.h"
#include "crypto/Certificates.h"

#include <openssl/pkcs12.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <functional>

namespace velmora::test {
namespace {

// What the file's permissions were at each write into a file of the watched directory. A
// file of key material must be closed to others from its first byte: narrowing it at the end
// leaves a window in which anyone may open it and keep reading.
struct TWriteObserver {
  std::atomic<bool> watching{false};
  std::filesystem::path directory;
  std::vector<unsigned> modes;
  std::vector<std::string> names;

  // While set, every write into a file of the watched directory reaches the disk with one
  // byte changed, as a failing disk or file system would give it back.
  std::atomic<bool> corrupting{false};

  void Record(int fd) {
    std::error_code ec;
    const auto name = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
    struct stat st {};
    // The intent file of a set names the files to publish; it holds nothing of them.
    if (ec || name.parent_path() != directory || name.extension() == ".intent" ||
        ::fstat(fd, &st) != 0)
      return;
    modes.push_back(st.st_mode & 07777);
    names.push_back(name.filename().string());
  }

  bool Watched(int fd) const {
    std::error_code ec;
    const auto name = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
    return !ec && name.parent_path() == directory;
  }
};

TWriteObserver WriteObserver;

}  // namespace
}  // namespace velmora::test

// Every write(2) of this test program passes here: the save code calls it like any other.
extern "C" ssize_t write(int fd, const void* buf, size_t count) {
  if (velmora::test::WriteObserver.watching.load()) velmora::test::WriteObserver.Record(fd);
  if (count > 0 && velmora::test::WriteObserver.corrupting.load() &&
      velmora::test::WriteObserver.Watched(fd)) {
    std::string changed(static_cast<const char*>(buf), count);
    changed[count / 2] = static_cast<char>(changed[count / 2] ^ 0x5A);
    return ::syscall(SYS_write, fd, changed.data(), count);
  }
  return ::syscall(SYS_write, fd, buf, count);
}

namespace velmora::test {
namespace {

std::string WithCRLF(const std::string& text) {
  std::string out;
  for (char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return out;
}

unsigned ModeOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

PKCS12Ptr ReadBundle(const std::string& path) {
  BIOPtr bio(BIO_new_file(path.c_str(), "rb"));
  if (!bio) return nullptr;
  return PKCS12Ptr(d2i_PKCS12_bio(bio.get(), nullptr));
}

struct TBundleContents {
  EVP_PKEYPtr key;
  X509Ptr cert;
  X509StackPtr ca;
  int Items() const { return (key ? 1 : 0) + (cert ? 1 : 0) + (ca ? sk_X509_num(ca.get()) : 0); }
};

TBundleContents Parse(PKCS12* bundle, const char* password) {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  STACK_OF(X509)* ca = nullptr;
  PKCS12_parse(bundle, password, &key, &cert, &ca);
  return {EVP_PKEYPtr(key), X509Ptr(cert), X509StackPtr(ca)};
}

long MacIterations(const PKCS12* bundle) {
  const ASN1_INTEGER* iterations = nullptr;
  PKCS12_get0_mac(nullptr, nullptr, nullptr, &iterations, bundle);
  return iterations ? ASN1_INTEGER_get(iterations) : 0;
}

// The umask for the length of a test, so that "the usual permissions" have a known value.
class TUmask {
 public:
  explicit TUmask(mode_t mask) : FOld(::umask(mask)) {}
  ~TUmask() { ::umask(FOld); }

 private:
  mode_t FOld;
};

// Makes every write past Bytes into a regular file fail with EFBIG, as a full disk or a
// quota would: a real failure part-way through a write, without any hook in the code.
class TFileSizeLimit {
 public:
  explicit TFileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &FOld);
    FOldHandler = std::signal(SIGXFSZ, SIG_IGN);  // report EFBIG instead of killing us
    rlimit limited = FOld;
    limited.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limited);
  }
  ~TFileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &FOld);
    std::signal(SIGXFSZ, FOldHandler);
  }

 private:
  rlimit FOld{};
  void (*FOldHandler)(int) = nullptr;
};

class Export : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    leaf = new TCertBuilder;
    leaf->Subject.CN = "leaf.example";
    leaf->GenerateKey();
    leaf->BuildSignedBy(FirstCA().certPEM, FirstCA().keyPEM, "");
  }
  static void TearDownTestSuite() {
    delete leaf;
    leaf = nullptr;
  }
  static TCertBuilder* leaf;  // CA-signed, shared: exports never change a builder
  TTempDir dir;
};
TCertBuilder* Export::leaf = nullptr;

TEST_F(Export, NothingToExportGivesEmptyTextsAndAnEmptyCertificateFile) {
  TNamedBuilder fresh;
  EXPECT_EQ(fresh.CertToPEM(), "");
  EXPECT_EQ(fresh.KeyToPEM(""), "");
  EXPECT_EQ(fresh.KeyToPEM("secret"), "");
  const std::string path = dir / "cert.pem";
  WriteFileBytes(path, "an older certificate\n");
  fresh.SaveCertToPEM(path);
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_EQ(ReadFileBytes(path), "");
}

TEST_F(Export, PemFilesHoldTheTextInCRLFLinesWithoutBOMAndReadBack) {
  const std::string certPath = dir / "leaf.pem", keyPath = dir / "leaf.key",
                    encryptedPath = dir / "leaf-encrypted.key";
  leaf->SaveCertToPEM(certPath);
  leaf->SaveKeyToPEM(keyPath, "");
  leaf->SaveKeyToPEM(encryptedPath, "key pass");

  const std::string certText = leaf->CertToPEM();
  EXPECT_TRUE(StartsWith(certText, "-----BEGIN CERTIFICATE-----\n"));
  EXPECT_EQ(ReadFileBytes(certPath), WithCRLF(certText));
  EXPECT_EQ(ReadFileBytes(keyPath), WithCRLF(leaf->KeyToPEM("")));
  for (const std::string& path : {certPath, keyPath, encryptedPath}) {
    SCOPED_TRACE(path);
    const std::string bytes = ReadFileBytes(path);
    EXPECT_TRUE(StartsWith(bytes, "-----BEGIN ")) << "no byte-order mark or anything else first";
    EXPECT_EQ(bytes.substr(bytes.size() - 2), "\r\n");
    EXPECT_EQ(bytes.find("\r\n\r\n"), std::string::npos);
    size_t bareLF = 0;
    for (size_t i = 0; i < bytes.size(); ++i)
      bareLF += bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r');
    EXPECT_EQ(bareLF, 0u);
  }

  X509Ptr cert = CertFromPEM(ReadFileBytes(certPath));
  ASSERT_NE(cert, nullptr);
  EXPECT_EQ(X509_cmp(cert.get(), leaf->Cert()), 0);
  EVP_PKEYPtr key = KeyFromPEM(ReadFileBytes(keyPath), nullptr);
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(EVP_PKEY_eq(key.get(), leaf->Key()), 1);
  EVP_PKEYPtr decrypted = KeyFromPEM(ReadFileBytes(encryptedPath), "key pass");
  ASSERT_NE(decrypted, nullptr);
  EXPECT_EQ(EVP_PKEY_eq(decrypted.get(), leaf->Key()), 1);
}

TEST_F(Export, AKeyUnderAPasswordIsPBES2WithAES256CBCAndOpensOnlyWithIt) {
  EXPECT_TRUE(StartsWith(leaf->KeyToPEM(""), "-----BEGIN PRIVATE KEY-----\n"));
  const std::string pem = leaf->KeyToPEM("s3cret");
  ASSERT_TRUE(StartsWith(pem, "-----BEGIN ENCRYPTED PRIVATE KEY-----\n")) << pem;

  BIOPtr bio = NewMemBuf(pem);
  X509_SIGPtr p8(PEM_read_bio_PKCS8(bio.get(), nullptr, PassphraseCallback, nullptr));
  ASSERT_NE(p8, nullptr);
  const X509_ALGOR* algorithm = nullptr;
  X509_SIG_get0(p8.get(), &algorithm, nullptr);
  ASSERT_EQ(OBJ_obj2nid(algorithm->algorithm), NID_pbes2);
  PBE2PARAMPtr pbes2(static_cast<PBE2PARAM*>(
      ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBE2PARAM), algorithm->parameter)));
  ASSERT_NE(pbes2, nullptr);
  EXPECT_EQ(OBJ_obj2nid(pbes2->encryption->algorithm), NID_aes_256_cbc);

  EVP_PKEYPtr right = KeyFromPEM(pem, "s3cret");
  ASSERT_NE(right, nullptr);
  EXPECT_EQ(EVP_PKEY_eq(right.get(), leaf->Key()), 1);
  EXPECT_EQ(KeyFromPEM(pem, "wrong"), nullptr);
  EXPECT_EQ(KeyFromPEM(pem, nullptr), nullptr);
  ERR_clear_error();
  EXPECT_NE(leaf->KeyToPEM("s3cret"), pem) << "salt and IV must be fresh";
}

TEST_F(Export, BundleHoldsKeyCertificateAndTheFirstReadableCACertificate) {
  X509Ptr firstCA = CertFromPEM(FirstCA().certPEM);
  struct Case {
    const char* name;
    std::string caPEM;
    int items;
  };
  const Case cases[] = {
      {"no CA", "", 2},
      {"the CA", FirstCA().certPEM, 3},
      {"a chain: its first certificate only", FirstCA().certPEM + SecondCA().certPEM, 3},
      {"text without a certificate", "no certificate here", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / "bundle.p12";
    leaf->SaveToPKCS12(path, "bundle pass", "Velmora leaf", c.caPEM);
    EXPECT_EQ(ERR_peek_error(), 0u);
    PKCS12Ptr bundle = ReadBundle(path);
    ASSERT_NE(bundle, nullptr);
    EXPECT_EQ(MacIterations(bundle.get()), 2048);
    TBundleContents contents = Parse(bundle.get(), "bundle pass");
    EXPECT_EQ(contents.Items(), c.items);
    ASSERT_NE(contents.key, nullptr);
    ASSERT_NE(contents.cert, nullptr);
    EXPECT_EQ(EVP_PKEY_eq(contents.key.get(), leaf->Key()), 1);
    EXPECT_EQ(X509_cmp(contents.cert.get(), leaf->Cert()), 0);
    int aliasLength = 0;
    const unsigned char* alias = X509_alias_get0(contents.cert.get(), &aliasLength);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(alias), static_cast<size_t>(aliasLength)),
              "Velmora leaf");
    if (c.items == 3) {
      EXPECT_EQ(X509_cmp(sk_X509_value(contents.ca.get(), 0), firstCA.get()), 0);
    }
    ERR_clear_error();
  }
}

TEST_F(Export, AnEmptyBundlePasswordIsTheEmptyStringNotAnAbsentOne) {
  const std::string path = dir / "open.p12";
  leaf->SaveToPKCS12(path, "", "", "");
  PKCS12Ptr bundle = ReadBundle(path);
  ASSERT_NE(bundle, nullptr);
  EXPECT_EQ(PKCS12_verify_mac(bundle.get(), "", 0), 1);
  EXPECT_NE(PKCS12_verify_mac(bundle.get(), nullptr, 0), 1);
  ERR_clear_error();
  EXPECT_EQ(Parse(bundle.get(), "").Items(), 2);
}

TEST_F(Export, BundleFailuresCarryTheirMessageAndWriteNothing) {
  const std::string inDir = dir / "bundle.p12";
  const std::string inMissingDir = dir / "missing/bundle.p12";
  TCertBuilder noKey;
  TCertBuilder noCert;
  noCert.GenerateKey();
  TNamedBuilder newKey;  // a build, then a new key pair without a new build
  newKey.GenerateKey();
  newKey.BuildSelfSigned();
  newKey.GenerateKey();
  struct Case {
    const char* name;
    const TCertBuilder& builder;
    std::string path;
    std::string exact;   // the whole message, when it is ours alone
    std::string prefix;  // otherwise its beginning, before libcrypto's text
    std::string also;
  };
  const Case cases[] = {
      {"no key pair", noKey, inDir, "No private key.", "", ""},
      {"no certificate", noCert, inDir, "No certificate.", "", ""},
      {"key pair of another certificate", newKey, inDir, "", "PKCS12_create. OpenSSL: ", ""},
      {"directory missing", *leaf, inMissingDir, "",
       "BIO_new_file (PFX). OpenSSL: ", "No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string message =
        MessageOf([&] { c.builder.SaveToPKCS12(c.path, "pass", "name", ""); });
    if (!c.exact.empty()) {
      EXPECT_EQ(message, c.exact);
    } else {
      EXPECT_TRUE(StartsWith(message, c.prefix)) << message;
      EXPECT_NE(message.find(c.also), std::string::npos) << message;
    }
    EXPECT_TRUE(dir.Names().empty());
    EXPECT_EQ(ERR_peek_error(), 0u);
  }
}

// A bundle is read back from the disk before it replaces anything: one that does not open
// with its password and give back what went in is an error, and the old file stays.
TEST_F(Export, ABundleThatDoesNotReadBackAsWrittenReplacesNothing) {
  const std::string path = dir / "leaf.pfx";
  WriteObserver.directory = std::filesystem::canonical(dir.Path());
  for (const TPKCS12Format format : {TPKCS12Format::Modern, TPKCS12Format::Compatible}) {
    SCOPED_TRACE(format == TPKCS12Format::Modern ? "modern" : "compatible");
    WriteFileBytes(path, "old bundle\n");
    WriteObserver.corrupting = true;
    const std::string message =
        MessageOf([&] { leaf->SaveToPKCS12(path, "pw", "Leaf", FirstCA().certPEM, format); });
    WriteObserver.corrupting = false;
    EXPECT_TRUE(StartsWith(
        message, "The PKCS#12 bundle \"" + path + "\" did not read back as written. OpenSSL: "))
        << message;
    EXPECT_EQ(ReadFileBytes(path), "old bundle\n");
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"leaf.pfx"});
    EXPECT_EQ(ERR_peek_error(), 0u);

    // The same save on a sound disk replaces the old file.
    leaf->SaveToPKCS12(path, "pw", "Leaf", FirstCA().certPEM, format);
    const TBundleContents contents = Parse(ReadBundle(path).get(), "pw");
    EXPECT_EQ(contents.Items(), 3);
  }
}

TEST_F(Export, APemFileThatCannotBeCreatedNamesItsFullPathAndTheReason) {
  const std::string absolute = dir / "missing/leaf.pem";
  EXPECT_EQ(MessageOf([&] { leaf->SaveCertToPEM(absolute); }),
            "Cannot create file \"" + absolute + "\". No such file or directory");

  // A relative name is reported as the full path it stands for.
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(dir.Path());
  const std::string message = MessageOf([&] { leaf->SaveKeyToPEM("missing/leaf.key", ""); });
  const std::string expected = (std::filesystem::current_path() / "missing/leaf.key").string();
  std::filesystem::current_path(previous);
  EXPECT_EQ(message, "Cannot create file \"" + expected + "\". No such file or directory");
}

struct TSaveCase {
  const char* name;
  std::function<void(const TCertBuilder&, const std::string&)> save;
  unsigned mode;  // with umask 022
};

const TSaveCase SaveCases[] = {
    {"certificate", [](const TCertBuilder& b, const std::string& p) { b.SaveCertToPEM(p); }, 0644},
    {"key", [](const TCertBuilder& b, const std::string& p) { b.SaveKeyToPEM(p, ""); }, 0600},
    {"encrypted key", [](const TCertBuilder& b, const std::string& p) { b.SaveKeyToPEM(p, "pw"); },
     0600},
    {"bundle",
     [](const TCertBuilder& b, const std::string& p) { b.SaveToPKCS12(p, "pw", "n", ""); }, 0600},
};

TEST_F(Export, KeyAndBundleAreOwnerOnlyAlsoOverAFileOthersCouldRead) {
  TUmask umask(022);
  for (const TSaveCase& c : SaveCases) {
    SCOPED_TRACE(c.name);
    const std::string fresh = dir / (std::string(c.name) + ".new");
    c.save(*leaf, fresh);
    EXPECT_EQ(ModeOf(fresh), c.mode);

    const std::string replaced = dir / (std::string(c.name) + ".old");
    WriteFileBytes(replaced, "readable by all\n");
    ASSERT_EQ(::chmod(replaced.c_str(), 0644), 0);
    c.save(*leaf, replaced);
    EXPECT_EQ(ModeOf(replaced), c.mode);
    EXPECT_NE(ReadFileBytes(replaced), "readable by all\n");
  }
}

TEST_F(Export, KeyAndBundleAreOwnerOnlyWhileBeingWritten) {
  TUmask umask(022);
  for (const TSaveCase& c : SaveCases) {
    SCOPED_TRACE(c.name);
    WriteObserver.directory = std::filesystem::canonical(dir.Path());
    WriteObserver.modes.clear();
    WriteObserver.names.clear();
    WriteObserver.watching = true;
    c.save(*leaf, dir / "watched");
    WriteObserver.watching = false;
    ASSERT_FALSE(WriteObserver.modes.empty());
    for (unsigned mode : WriteObserver.modes) EXPECT_EQ(mode, c.mode);
    // Never written in place: a temporary file of ours (unnamed until it is locked, where the
    // file system allows) becomes the target only when complete.
    for (const std::string& name : WriteObserver.names)
      EXPECT_TRUE(StartsWith(name, ".velmora-") || name.find(" (deleted)") != std::string::npos)
          << name;
  }
}

TEST_F(Export, AWriteThatFailsPartWayLeavesTheOldFileAndNoTemporaryFile) {
  for (const TSaveCase& c : SaveCases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / "target";
    WriteFileBytes(path, "old contents\n");
    std::string message;
    {
      TFileSizeLimit limit(64);  // every export here is longer than that
      message = MessageOf([&] { c.save(*leaf, path); });
    }
    EXPECT_EQ(message, "Cannot write file \"" + path + "\". File too large");
    EXPECT_EQ(ReadFileBytes(path), "old contents\n");
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"target"});
  }
}

TEST_F(Export, EveryPasswordWrittenReadsBackAndOthersAreRefusedBeforeWriting) {
  const std::string euros = [] {
    std::string text;
    for (int i = 0; i < 341; ++i) text += "\u20ac";  // 1,023 bytes
    return text;
  }();
  struct Case {
    const char* name;
    std::string password;
    const char* refusal;  // null: written and read back
  };
  const Case cases[] = {
      {"non-ASCII at the limit", euros, nullptr},
      {"one byte over", euros + "x", "Password too long: at most 1023 bytes."},
      {"342 euro signs", euros + "\u20ac", "Password too long: at most 1023 bytes."},
      {"NUL inside", std::string("ab\0cd", 5), "A password cannot contain a NUL character."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string key = dir / "pw.key";
    const std::string bundle = dir / "pw.pfx";
    std::filesystem::remove(key);
    std::filesystem::remove(bundle);
    const std::string keyMessage = MessageOf([&] { leaf->SaveKeyToPEM(key, c.password); });
    const std::string bundleMessage =
        MessageOf([&] { leaf->SaveToPKCS12(bundle, c.password, "n", ""); });
    const std::string caMessage =
        MessageOf([&] { leaf->BuildSignedBy(FirstCA().certPEM, FirstCA().keyPEM, c.password); });
    if (c.refusal) {
      EXPECT_EQ(keyMessage, c.refusal);
      EXPECT_EQ(bundleMessage, c.refusal);
      EXPECT_EQ(caMessage, c.refusal);
      EXPECT_EQ(dir.Names(), std::vector<std::string>{});
      leaf->BuildSignedBy(FirstCA().certPEM, FirstCA().keyPEM, "");
      continue;
    }
    EXPECT_EQ(keyMessage, "(no failure)");
    EXPECT_EQ(bundleMessage, "(no failure)");
    EXPECT_EQ(caMessage, "(no failure)");
    EXPECT_NE(KeyFromPEM(ReadFileBytes(key), c.password.c_str()), nullptr);
    EXPECT_NE(TCertLoader::LoadFromP12File(bundle, c.password), nullptr);
  }
}

}  // namespace
}  // namespace velmora::test
