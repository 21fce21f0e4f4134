// The Windows engine over TLS (SChannel) against scripted peers on loopback, in process: TLS=1 never
// sends a byte of the session in clear, the name goes out as SNI (an IP address never does), and a
// peer that hangs up or answers in plain text is named in one line. The checks against a real TLS
// server (stunnel) are in tls_wine_test.sh.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>

#include "emi/emi_session_keeper.h"
#include "platform/dispatcher.h"
#include "platform/socket.h"
#include "platform/tls.h"

namespace tavrel::test {
namespace {

constexpr std::uint32_t kWait = 15000;

struct TPeerCase {
  const char* Name;
  std::map<std::string, std::string> Params;  // besides IP, PORT, USER, PASSWORD, TLS=1
  std::string Reply;                          // what the peer answers the first bytes with; "": it hangs up
  std::string Error;                          // a part of the one line
  std::string Sni;                            // in the ClientHello; "": no name at all
};

TEST(TlsWineSessionTest, FirstBytesAreTlsAndPeersAreNamed) {
  auto main = TDispatcher::ForCurrentThread();
  ASSERT_TRUE(TlsAvailable());
  const TPeerCase cases[] = {
      {"peer hangs up, IP address", {}, "", "closed the connection during the TLS handshake", ""},
      {"peer hangs up, name given", {{"TLS_SERVER_NAME", "smsc.example.com"}}, "",
       "closed the connection during the TLS handshake", "smsc.example.com"},
      {"plain-text port", {}, "\x02" "01/00022/R/60/N/01//05\x03", "the SMSC did not answer in TLS (a plain-text port?)", ""},
  };
  for (const TPeerCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TListenSocket listener("127.0.0.1", 0);
    std::string received = "not read";
    std::thread peer([&] {
      auto stream = listener.Accept(kWait);
      if (!stream) return;
      char buffer[4096];
      const int got = stream->Receive(buffer, sizeof buffer, kWait);
      received = got > 0 ? std::string(buffer, static_cast<std::size_t>(got)) : std::string();
      if (!c.Reply.empty()) {
        stream->SendAll(c.Reply.data(), c.Reply.size());
        // Long enough for the client to read the answer before the end of the stream.
        stream->Receive(buffer, sizeof buffer, 2000);
      }
      stream->Close();
    });
    auto keeper = MakeOwned<TEMISessionKeeper>(nullptr);
    TEMIClient& e = *keeper->Engine();
    e.SetParam("IP", "127.0.0.1");
    e.SetParam("PORT", std::to_string(listener.Port()));
    e.SetParam("USER", "4477");
    e.SetParam("PASSWORD", "secret");
    e.SetParam("TLS", "1");
    for (const auto& [name, value] : c.Params) e.SetParam(name, value);
    std::string error;
    try {
      keeper->SetActive(true);
    } catch (const std::exception& x) {
      error = x.what();
    }
    peer.join();
    EXPECT_NE(error.find(c.Error), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    EXPECT_FALSE(keeper->Active());
    // A TLS handshake record (22, version 3.x) and nothing of the session: no login, no password.
    ASSERT_GE(received.size(), 5u);
    EXPECT_EQ(received[0], '\x16');
    EXPECT_EQ(received[1], '\x03');
    EXPECT_EQ(received.find("/O/60/"), std::string::npos);
    EXPECT_EQ(received.find("secret"), std::string::npos);
    if (c.Sni.empty()) {
      EXPECT_EQ(received.find("127.0.0.1"), std::string::npos) << "an IP address is never sent as SNI";
    } else {
      EXPECT_NE(received.find(c.Sni), std::string::npos) << "the name goes out as SNI";
    }
  }
}

// Settings the session refuses before it connects, each one line naming the setting.
TEST(TlsWineSessionTest, WrongSettingsAreNamed) {
  struct TSettingCase {
    const char* Name;
    TTlsClientSettings Settings;
    std::string Error;
  };
  TTlsClientSettings missingCa;
  missingCa.CaFile = "Z:\\nowhere\\ca.pem";
  TTlsClientSettings certWithoutKey;
  certWithoutKey.ClientCertFile = "Z:\\nowhere\\client.pem";
  TTlsClientSettings missingCert;
  missingCert.ClientCertFile = "Z:\\nowhere\\client.pem";
  missingCert.ClientKeyFile = "Z:\\nowhere\\client.key";
  const TSettingCase cases[] = {
      {"CA file missing", missingCa, "cannot read the CA file 'Z:\\nowhere\\ca.pem' (TLS_CA_FILE)"},
      {"certificate without its key", certWithoutKey, "TLS_CLIENT_KEY is missing: TLS_CLIENT_CERT and TLS_CLIENT_KEY go together"},
      {"certificate file missing", missingCert, "cannot read the certificate 'Z:\\nowhere\\client.pem' (TLS_CLIENT_CERT)"},
  };
  for (const TSettingCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string error;
    try {
      NewTlsClientSession(c.Settings);
    } catch (const ETlsError& e) {
      error = e.Message();
    }
    EXPECT_NE(error.find(c.Error), std::string::npos) << error;
  }
  // No server side on Windows: one line that says so.
  std::string error;
  try {
    NewTlsServerSession(TTlsServerSettings{});
  } catch (const ETlsError& e) {
    error = e.Message();
  }
  EXPECT_NE(error.find("no TLS server"), std::string::npos) << error;
}

} // namespace
} // namespace tavrel::test
