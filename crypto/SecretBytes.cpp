#include "crypto/SecretBytes.h"

#include "crypto/OpenSSLWrapper.h"

#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <climits>

namespace velmora {

bool HoldsPrivateKeyOrBundle(std::string_view Bytes) {
  // "-----BEGIN PRIVATE KEY-----", "ENCRYPTED PRIVATE KEY", "RSA PRIVATE KEY", "EC PRIVATE KEY".
  if (Bytes.find("PRIVATE KEY-----") != std::string_view::npos) return true;
  // Both DER forms are an ASN.1 SEQUENCE: text, such as a PEM certificate being replaced,
  // is told apart without setting up libcrypto's decoders.
  if (Bytes.empty() || Bytes.size() > INT_MAX || static_cast<unsigned char>(Bytes[0]) != 0x30)
    return false;
  TolerateErrors tolerate;
  const auto* der = reinterpret_cast<const unsigned char*>(Bytes.data());
  const long size = static_cast<long>(Bytes.size());
  const unsigned char* cursor = der;
  if (PKCS12Ptr(d2i_PKCS12(nullptr, &cursor, size))) return true;
  cursor = der;
  if (EVP_PKEYPtr(d2i_AutoPrivateKey(nullptr, &cursor, size))) return true;
  // An encrypted PKCS#8 key does not open without its password, but its structure shows it.
  cursor = der;
  return X509_SIGPtr(d2i_X509_SIG(nullptr, &cursor, size)) != nullptr;
}

}  // namespace velmora
