#include "crypto/OpenSSLWrapper.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>

#include <string>

namespace velmora {
namespace {

std::string MessageOf(const std::string& context) {
  try {
    RaiseOpenSSLError(context);
  } catch (const Exception& e) {
    return e.what();
  }
  ADD_FAILURE() << "RaiseOpenSSLError returned";
  return {};
}

// Queues one real libcrypto error by asking for a certificate in text that has none.
void QueueOneError() {
  const std::string text = "no certificate here";
  BIOPtr bio = NewMemBuf(text);
  X509Ptr cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  ASSERT_EQ(cert, nullptr);
  ASSERT_NE(ERR_peek_error(), 0u);
}

TEST(RaiseOpenSSLError, EmptyQueueGivesTheNoErrorForm) {
  ERR_clear_error();
  EXPECT_EQ(MessageOf("EVP_MD_CTX_new"), "EVP_MD_CTX_new. (No OpenSSL error queued.)");
  EXPECT_EQ(MessageOf("BIO_new_file: /tmp/x.pem"),
            "BIO_new_file: /tmp/x.pem. (No OpenSSL error queued.)");
}

TEST(RaiseOpenSSLError, QueuedEntryIsReportedAndQueueEmptied) {
  ERR_clear_error();
  QueueOneError();
  char expected[256];
  ERR_error_string_n(ERR_peek_error(), expected, sizeof expected);
  EXPECT_EQ(MessageOf("PEM_read_bio_X509"), std::string("PEM_read_bio_X509. OpenSSL: ") + expected);
  EXPECT_EQ(ERR_peek_error(), 0u);
}

TEST(RaiseOpenSSLError, ReportsTheEarliestEntryOfTheFailingStep) {
  ERR_clear_error();
  ERR_raise(ERR_LIB_X509, X509_R_CERT_ALREADY_IN_HASH_TABLE);  // root cause
  ERR_raise(ERR_LIB_PEM, PEM_R_NO_START_LINE);                 // follow-up
  const std::string message = MessageOf("step");
  EXPECT_NE(message.find("cert already in hash table"), std::string::npos) << message;
  EXPECT_EQ(ERR_peek_error(), 0u);
}

TEST(TolerateErrors, DropsWhatTheToleratedCallQueued) {
  ERR_clear_error();
  ERR_raise(ERR_LIB_X509, X509_R_CERT_ALREADY_IN_HASH_TABLE);
  {
    TolerateErrors tolerate;
    QueueOneError();
  }
  // The entry from before the guard is all that is left.
  EXPECT_EQ(ERR_GET_REASON(ERR_get_error()), X509_R_CERT_ALREADY_IN_HASH_TABLE);
  EXPECT_EQ(ERR_get_error(), 0u);
}

TEST(PassphraseCallback, SuppliesThePasswordOrNothing) {
  char buf[8] = {};
  char password[] = "secret";
  EXPECT_EQ(PassphraseCallback(buf, sizeof buf, 0, password), 6);
  EXPECT_EQ(std::string(buf, 6), "secret");
  EXPECT_EQ(PassphraseCallback(buf, sizeof buf, 0, nullptr), 0);
  char toolong[] = "much too long";
  EXPECT_EQ(PassphraseCallback(buf, sizeof buf, 0, toolong), 0);
}

// Each of these keys was saved with the password "right". The wrong password beside it is one
// of the few that pass the cipher's padding check, so libcrypto decrypts noise and its decoders
// report no key at all. The reader must still say "wrong password".
TEST(ReadPEMPrivateKey, AWrongPasswordIsAPasswordFailureEvenWhenTheNoiseDecrypts) {
  struct Case {
    const char* name;
    const char* pem;
    const char* luckyWrongPassword;
  };
  const Case cases[] = {
      {"PKCS8",
       "-----BEGIN ENCRYPTED PRIVATE KEY-----\n"
       "MIHsMFcGCSqGSIb3DQEFDTBKMCkGCSqGSIb3DQEFDDAcBAg+NH6vw6UT/QICCAAw\n"
       "DAYIKoZIhvcNAgkFADAdBglghkgBZQMEASoEEOLJB6RZNgjPyFFabyHq/AEEgZA+\n"
       "/gq19H3TthTZBkDxTCRblgpNeEJm55NHVN62XIAZ3jy7EP8BOUUOQcuFtnjz80iL\n"
       "Gg2xKecdkDvDV8nMk/WBM6Kwe8gYXPoxgaTkRnZW4x/Y1uE4V4oRaA/ApbuGyNMR\n"
       "c+uLIM5r07cj/ujLwcasG8bs/JzZ7nAuuLFoX9ybqk739fF34KygOVniRtQafvE=\n"
       "-----END ENCRYPTED PRIVATE KEY-----\n",
       "w167"},
      {"Traditional",
       "-----BEGIN EC PRIVATE KEY-----\n"
       "Proc-Type: 4,ENCRYPTED\n"
       "DEK-Info: AES-256-CBC,1908053E108B89C5737B916B8B1A86FE\n"
       "\n"
       "YWsD2pmrpn+9Zmzp6ngc0ghdeqZMgMr0HBMpKH8RG0RrqaGc6rcG7dRWrcTm7g1p\n"
       "yE3AtG3x7NBi4LX4O+qoz5HF0XWejy2pr9/oNrn+03Qvqr2ME3kd2aXwN+1Bu0Ei\n"
       "KB+xnNcMM7fqtA1M6NfXjLe1dIEPX3SO+M+rRmwqHos=\n"
       "-----END EC PRIVATE KEY-----\n",
       "w219"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = c.pem;
    for (const char* password :
         {c.luckyWrongPassword, "wrong", static_cast<const char*>(nullptr)}) {
      BIOPtr bio = NewMemBuf(text);
      EXPECT_EQ(ReadPEMPrivateKey(bio.get(), password), nullptr);
      const unsigned long code = ERR_peek_error();
      EXPECT_EQ(FailureKindOf(ERR_GET_LIB(code), ERR_GET_REASON(code)), TFailureKind::WrongPassword)
          << (password ? password : "(none)");
      ERR_clear_error();
    }
    BIOPtr bio = NewMemBuf(text);
    EXPECT_NE(ReadPEMPrivateKey(bio.get(), "right"), nullptr);
  }
}

}  // namespace
}  // namespace velmora
