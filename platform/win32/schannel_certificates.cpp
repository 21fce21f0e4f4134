/*
 * Turns PEM files into what SChannel needs: a store of root certificates and a client certificate
 * tied to its private key. The client path runs in a fixed order: read the certificate, find and
 * decode the RSA key, import it into a fresh key container, check that the two belong together,
 * then record the container's name on the certificate. Failures raise ETlsError, and whatever was
 * already made stays with the caller's owner objects, which release it.
 */
#include "platform/win32/schannel_certificates.h"

#include <atomic>
#include <cstdio>
#include <vector>

#include "platform/tls.h"
#include "platform/win32/schannel_pem.h"
#include "platform/win32/schannel_text.h"

namespace tavrel {
namespace schannel {

TKeyContainer::~TKeyContainer() {
  if (FProv != 0) CryptReleaseContext(FProv, 0);
  // FName is set only once a container exists, so a failed Create deletes nothing. Deleting by
  // name yields no usable handle, hence no release of gone.
  if (!FName.empty()) {
    HCRYPTPROV gone = 0;
    CryptAcquireContextW(&gone, FName.c_str(), MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES, CRYPT_DELETEKEYSET);
  }
}

bool TKeyContainer::Create() {
  // Unique within the machine: sessions of several processes, and of one process, may hold keys at once.
  static std::atomic<unsigned> counter{0};
  wchar_t name[96];
  // The first container of process 1234 is named "tavrel-tls-1234-0-" plus the tick count. The
  // counter separates containers within a process; the ticks help when a process id comes round
  // again. CRYPT_NEWKEYSET fails on an existing name rather than opening it.
  std::swprintf(name, 96, L"tavrel-tls-%lu-%u-%llu", GetCurrentProcessId(), counter.fetch_add(1),
                static_cast<unsigned long long>(GetTickCount64()));
  if (!CryptAcquireContextW(&FProv, name, MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES, CRYPT_NEWKEYSET)) return false;
  FName = name;
  return true;
}

// The store must come in empty, because its handle is overwritten without being closed.
void LoadRoots(const std::string& file, TCertStore& roots) {
  const std::string cannotRead = "cannot read the CA file '" + file + "' (TLS_CA_FILE): ";
  bool ok = false;
  const std::string text = ReadFileText(file, ok);
  if (!ok) throw ETlsError(cannotRead + "it cannot be opened");
  roots.H = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr);
  if (roots.H == nullptr) throw ETlsError("cannot start TLS: " + LastErrorText());
  int added = 0;
  for (const auto& [label, der] : PemBlocks(text)) {
    if (label != "CERTIFICATE" && label != "TRUSTED CERTIFICATE") continue;
    // A block that does not decode is skipped, and a repeated certificate counts as added; only a
    // file that yields nothing at all is an error.
    if (CertAddEncodedCertificateToStore(roots.H, X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()),
                                         CERT_STORE_ADD_USE_EXISTING, nullptr))
      ++added;
  }
  if (added == 0) throw ETlsError(cannotRead + "no PEM certificate in it");
}

void LoadClientCertificate(const std::string& cert, const std::string& key, TClientCertificate& client) {
  if (cert.empty() && key.empty()) return;
  if (cert.empty() || key.empty())
    throw ETlsError(std::string(cert.empty() ? "TLS_CLIENT_CERT" : "TLS_CLIENT_KEY") +
                    " is missing: TLS_CLIENT_CERT and TLS_CLIENT_KEY go together");
  const std::string cannotReadCert = "cannot read the certificate '" + cert + "' (TLS_CLIENT_CERT): ";
  const std::string keyNamed = "the key '" + key + "' (TLS_CLIENT_KEY): ";
  const std::string cannotReadKey = "cannot read " + keyNamed;

  bool ok = false;
  const std::string certText = ReadFileText(cert, ok);
  if (!ok) throw ETlsError(cannotReadCert + "it cannot be opened");
  for (const auto& [label, der] : PemBlocks(certText)) {
    if (label != "CERTIFICATE") continue;
    client.Cert.H = CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
    // Only the first certificate is used; further ones in the file are not loaded.
    break;
  }
  if (client.Cert.H == nullptr) throw ETlsError(cannotReadCert + "no PEM certificate in it");

  const std::string keyText = ReadFileText(key, ok);
  if (!ok) throw ETlsError(cannotReadKey + "it cannot be opened");
  std::vector<BYTE> rsa;
  // The first RSA key found ends the search. An encrypted or EC key met before it raises its own
  // message, which tells the user more than "no RSA private key" would.
  for (const auto& [label, der] : PemBlocks(keyText)) {
    if (label == "RSA PRIVATE KEY") rsa = der;
    if (label == "PRIVATE KEY") rsa = RsaKeyOfPkcs8(der);
    if (label == "ENCRYPTED PRIVATE KEY") throw ETlsError(cannotReadKey + "it is encrypted; give it without a passphrase");
    if (label == "EC PRIVATE KEY") throw ETlsError(cannotReadKey + "only RSA keys are supported on Windows");
    if (!rsa.empty()) break;
  }
  if (rsa.empty()) throw ETlsError(cannotReadKey + "no RSA private key in it");
  TLocalMemory blob;
  DWORD blobSize = 0;
  // Decodes to a private key blob, the layout CryptImportKey expects.
  if (!CryptDecodeObjectEx(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, PKCS_RSA_PRIVATE_KEY, rsa.data(),
                           static_cast<DWORD>(rsa.size()), CRYPT_DECODE_ALLOC_FLAG, nullptr, &blob.H, &blobSize))
    throw ETlsError(cannotReadKey + LastErrorText());
  if (!client.Key.Create()) throw ETlsError("cannot keep " + keyNamed + LastErrorText());
  HCRYPTKEY imported = 0;
  if (!CryptImportKey(client.Key.Prov(), static_cast<const BYTE*>(blob.H), blobSize, 0, 0, &imported))
    throw ETlsError(cannotReadKey + LastErrorText());
  // Closes only the handle; the key itself stays in the container.
  CryptDestroyKey(imported);
  // The key must be the certificate's.
  DWORD infoSize = 0;
  // This call only asks for the size. If it fails, infoSize stays 0 and the check below raises.
  CryptExportPublicKeyInfo(client.Key.Prov(), AT_KEYEXCHANGE, X509_ASN_ENCODING, nullptr, &infoSize);
  // The exported structure holds pointers into this same buffer, so the buffer must live through
  // the comparison.
  std::vector<BYTE> info(infoSize);
  if (infoSize == 0 ||
      !CryptExportPublicKeyInfo(client.Key.Prov(), AT_KEYEXCHANGE, X509_ASN_ENCODING,
                                reinterpret_cast<CERT_PUBLIC_KEY_INFO*>(info.data()), &infoSize) ||
      !CertComparePublicKeyInfo(X509_ASN_ENCODING, reinterpret_cast<CERT_PUBLIC_KEY_INFO*>(info.data()),
                                &client.Cert.H->pCertInfo->SubjectPublicKeyInfo))
    throw ETlsError("the key '" + key + "' does not belong to the certificate '" + cert + "'");
  // SChannel finds the key through the certificate's property.
  CRYPT_KEY_PROV_INFO provInfo{};
  // The certificate gets the container's name, not the key, so the TKeyContainer has to outlive
  // every use of the certificate. The provider, its type and the key spec must be those the key
  // was imported under.
  provInfo.pwszContainerName = const_cast<wchar_t*>(client.Key.Name().c_str());
  provInfo.pwszProvName = const_cast<wchar_t*>(MS_ENH_RSA_AES_PROV_W);
  provInfo.dwProvType = PROV_RSA_AES;
  provInfo.dwKeySpec = AT_KEYEXCHANGE;
  if (!CertSetCertificateContextProperty(client.Cert.H, CERT_KEY_PROV_INFO_PROP_ID, 0, &provInfo))
    throw ETlsError("cannot use " + keyNamed + LastErrorText());
}

} // namespace schannel
} // namespace tavrel
