// PEM files as OpenSSL writes them, read with CryptoAPI: the DER blocks and their labels, and the RSA
// key inside a PKCS#8 one. Private to platform/win32.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/win32/schannel_windows.h"

namespace tavrel {
namespace schannel {

// The whole file; ok false when it cannot be opened. The name is UTF-8.
std::string ReadFileText(const std::string& path, bool& ok);

// The DER blocks of a PEM text with their labels ("CERTIFICATE", "PRIVATE KEY", ...), in order.
std::vector<std::pair<std::string, std::vector<BYTE>>> PemBlocks(const std::string& text);

// The RSAPrivateKey (PKCS#1) inside a PKCS#8 PrivateKeyInfo; empty when it is not an RSA key.
std::vector<BYTE> RsaKeyOfPkcs8(const std::vector<BYTE>& der);

} // namespace schannel
} // namespace tavrel
