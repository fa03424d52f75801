#include "crypto/SecretBytes.h"

#include "crypto/OpenSSLWrapper.h"

#include <openssl/pkcs12.h>

#include <climits>

namespace velmora {

bool HoldsPrivateKeyOrBundle(std::string_view Bytes) {
  // "-----BEGIN PRIVATE KEY-----", "ENCRYPTED PRIVATE KEY", "RSA PRIVATE KEY", "EC PRIVATE KEY".
  if (Bytes.find("PRIVATE KEY-----") != std::string_view::npos) return true;
  if (Bytes.empty() || Bytes.size() > INT_MAX) return false;
  TolerateErrors tolerate;
  const auto* der = reinterpret_cast<const unsigned char*>(Bytes.data());
  const long size = static_cast<long>(Bytes.size());
  const unsigned char* cursor = der;
  if (PKCS12Ptr(d2i_PKCS12(nullptr, &cursor, size))) return true;
  cursor = der;
  return EVP_PKEYPtr(d2i_AutoPrivateKey(nullptr, &cursor, size)) != nullptr;
}

}  // namespace velmora
