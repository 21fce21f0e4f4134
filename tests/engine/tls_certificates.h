// Certificates made for one test run by the openssl command, in a private folder removed at the
// end: a CA, server certificates it signs (localhost/127.0.0.1, another name, an expired one), a
// self-signed one and a client certificate. Never long-lived files in the tree. POSIX only.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace tavrel::test {

class TTestCertificates {
public:
  TTestCertificates() {
    char pattern[] = "/tmp/tavrel-tls-XXXXXX";
    const char* made = mkdtemp(pattern);
    if (made == nullptr) return;
    FDir = made;
    const std::string d = FDir + "/";
    const std::string quiet = " >/dev/null 2>&1";
    const std::string key = "openssl req -newkey rsa:2048 -nodes -keyout ";
    auto run = [&](const std::string& command) { return std::system(("cd " + FDir + " && " + command + quiet).c_str()) == 0; };
    auto sign = [&](const std::string& name, const std::string& subject, const std::string& ext, const std::string& days) {
      std::ofstream(d + name + ".ext") << ext << "\n";
      return run(key + name + ".key -out " + name + ".csr -subj '" + subject + "'") &&
             run("openssl x509 -req -in " + name + ".csr -CA ca.pem -CAkey ca.key -CAcreateserial -out " + name +
                 ".pem -days " + days + " -extfile " + name + ".ext");
    };
    FOk = run("openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj '/CN=Tavrel Test CA'"
              " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=keyCertSign,cRLSign") &&
          sign("good", "/CN=localhost", "subjectAltName=DNS:localhost,IP:127.0.0.1", "2") &&
          sign("other", "/CN=smsc.example.com", "subjectAltName=DNS:smsc.example.com", "2") &&
          sign("expired", "/CN=localhost", "subjectAltName=DNS:localhost,IP:127.0.0.1", "-1") &&
          sign("client", "/CN=tavrel client", "extendedKeyUsage=clientAuth", "2") &&
          run("openssl req -x509 -newkey rsa:2048 -nodes -keyout self.key -out self.pem -days 2 -subj '/CN=localhost'"
              " -addext subjectAltName=DNS:localhost,IP:127.0.0.1");
  }
  ~TTestCertificates() {
    if (!FDir.empty()) std::system(("rm -rf '" + FDir + "'").c_str());
  }
  bool Ok() const { return FOk; }
  std::string Path(const std::string& name) const { return FDir + "/" + name; }

private:
  std::string FDir;
  bool FOk = false;
};

inline const TTestCertificates& Certificates() {
  static const TTestCertificates certificates;
  return certificates;
}

} // namespace tavrel::test
