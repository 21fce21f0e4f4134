// Sessions over TLS, through the same parameters a host sets (TLS, TLS_CA_FILE, ...), against the
// simulator serving TLS: certificates made for the run by the openssl command, a table of what the
// client must accept and refuse (each refusal one line naming the cause), the opt-out that is
// logged, the password masked as over plain TCP, failover, a rebuilt link, and a peer that ends the
// handshake half way.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "connection/logger.h"
#include "emi/emi_session_keeper.h"
#include "platform/dispatcher.h"
#include "platform/socket.h"
#include "platform/tls.h"
#include "tools/smsc_sim/smsc_simulator.h"

#include "line_logger.h"
#include "tls_certificates.h"

namespace tavrel::test {
namespace {

constexpr std::uint32_t kWait = 15000;

// The server's side of a case.
struct TServerSide {
  std::string Cert = "good";  // the certificate (and key) the simulator serves
  bool RequireClientCert = false;
  TTlsVersion MaxVersion = TTlsVersion::V1_3;
};

class TlsSessionTest : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(Certificates().Ok()) << "the openssl command could not make the certificates"; }
  void TearDown() override {
    Keeper.reset();
    if (Sim) Sim->Stop();
  }

  void StartSimulator(const TServerSide& server) {
    TSimConfig config;
    config.Users.push_back({"4477", "secret"});
    config.TlsCertFile = Certificates().Path(server.Cert + ".pem");
    config.TlsKeyFile = Certificates().Path(server.Cert + ".key");
    if (server.RequireClientCert) config.TlsClientCaFile = Certificates().Path("ca.pem");
    config.TlsMaxVersion = server.MaxVersion;
    Sim = std::make_unique<TSmscSimulator>(config);
    Sim->OnLog = [this](const std::string& line) {
      std::lock_guard<std::mutex> guard(SimLogMutex);
      SimLog.push_back(line);
    };
    Sim->Start();
  }

  // A session keeper set up as a host sets it: the address, the login and the TLS parameters.
  void MakeKeeper(const std::map<std::string, std::string>& params, std::uint16_t port = 0) {
    Keeper = MakeOwned<TEMISessionKeeper>(nullptr);
    TEMIClient& e = *Keeper->Engine();
    e.SetParam("IP", "127.0.0.1");
    e.SetParam("PORT", std::to_string(port != 0 ? port : Sim->Port()));
    e.SetParam("USER", "4477");
    e.SetParam("PASSWORD", "secret");
    e.SetParam("REC_TIMEOUT", "2000");
    e.SetParam("REPEAT_TIMEOUT", "50");
    for (const auto& [name, value] : params) e.SetParam(name, value);
    Log = new TLineLogger(Keeper->Engine());
    Log->Open();
    e.SetLogger(Log);
  }

  // The error of the open, or "" when it opened.
  std::string OpenError() {
    try {
      Keeper->SetActive(true);
      return std::string();
    } catch (const std::exception& e) {
      return e.what();
    }
  }

  int ClientFrames(int ot) const {
    int n = 0;
    for (const auto& f : Sim->Frames()) n += f.Incoming && f.OT == ot ? 1 : 0;
    return n;
  }
  bool SimLogHas(const std::string& part) {
    std::lock_guard<std::mutex> guard(SimLogMutex);
    for (const auto& line : SimLog)
      if (line.find(part) != std::string::npos) return true;
    return false;
  }
  bool Pump(const std::function<bool()>& until, std::uint32_t ms = kWait) { return Main->RunUntil(until, ms); }

  std::shared_ptr<TDispatcher> Main = TDispatcher::ForCurrentThread();
  std::unique_ptr<TSmscSimulator> Sim;
  TOwned<TEMISessionKeeper> Keeper;
  TLineLogger* Log = nullptr;  // owned by the engine
  std::mutex SimLogMutex;      // guards SimLog: the simulator logs from its own threads
  std::vector<std::string> SimLog;
};

struct TCase {
  const char* Name;
  TServerSide Server;
  std::map<std::string, std::string> Params;  // besides IP, PORT, USER, PASSWORD
  std::string Error;                          // "": the login and a submit succeed; else a part of the one line
};

TEST_F(TlsSessionTest, WhatTheClientAcceptsAndRefuses) {
  const std::string ca = Certificates().Path("ca.pem");
  const TCase cases[] = {
      {"good chain, right address", {}, {{"TLS", "1"}, {"TLS_CA_FILE", ca}}, ""},
      {"good chain, name given", {}, {{"TLS", "1"}, {"TLS_CA_FILE", ca}, {"TLS_SERVER_NAME", "localhost"}}, ""},
      {"self-signed", {"self"}, {{"TLS", "1"}, {"TLS_CA_FILE", ca}}, "not trusted: self-signed certificate for localhost, 127.0.0.1"},
      {"wrong name", {"other"}, {{"TLS", "1"}, {"TLS_CA_FILE", ca}}, "certificate for smsc.example.com does not match 127.0.0.1"},
      {"name given, not the certificate's", {}, {{"TLS", "1"}, {"TLS_CA_FILE", ca}, {"TLS_SERVER_NAME", "smsc.example.com"}},
       "certificate for localhost, 127.0.0.1 does not match smsc.example.com"},
      {"expired", {"expired"}, {{"TLS", "1"}, {"TLS_CA_FILE", ca}}, "certificate for localhost, 127.0.0.1 expired on "},
      {"CA not in the system's store", {}, {{"TLS", "1"}},
       "not trusted: the certificate for localhost, 127.0.0.1 was issued by 'Tavrel Test CA', which is not a trusted root"},
      {"verification off takes self-signed", {"self"}, {{"TLS", "1"}, {"TLS_VERIFY", "0"}}, ""},
      {"minimum above the server's", {"good", false, TTlsVersion::V1_2}, {{"TLS", "1"}, {"TLS_CA_FILE", ca}, {"TLS_MIN_VERSION", "1.3"}},
       "the SMSC offers no TLS version at 1.3 or above; 1.3 is the minimum"},
      {"old server, default minimum", {"good", false, TTlsVersion::V1_1}, {{"TLS", "1"}, {"TLS_CA_FILE", ca}},
       "the SMSC offers no TLS version at 1.2 or above; 1.2 is the minimum"},
      {"client certificate required and given", {"good", true},
       {{"TLS", "1"}, {"TLS_CA_FILE", ca}, {"TLS_CLIENT_CERT", Certificates().Path("client.pem")},
        {"TLS_CLIENT_KEY", Certificates().Path("client.key")}}, ""},
      {"client certificate required, none given", {"good", true}, {{"TLS", "1"}, {"TLS_CA_FILE", ca}},
       "the SMSC requires a client certificate"},
      {"client certificate the server does not trust", {"good", true},
       {{"TLS", "1"}, {"TLS_CA_FILE", ca}, {"TLS_CLIENT_CERT", Certificates().Path("self.pem")},
        {"TLS_CLIENT_KEY", Certificates().Path("self.key")}}, "the SMSC refused the client certificate"},
      {"unknown minimum", {}, {{"TLS", "1"}, {"TLS_CA_FILE", ca}, {"TLS_MIN_VERSION", "2"}}, "TLS_MIN_VERSION: \"2\" is not a TLS version"},
      {"CA file missing", {}, {{"TLS", "1"}, {"TLS_CA_FILE", ca + ".missing"}}, "cannot read the CA file"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    SimLog.clear();
    StartSimulator(c.Server);
    MakeKeeper(c.Params);
    const std::string error = OpenError();
    if (c.Error.empty()) {
      EXPECT_EQ(error, "");
      EXPECT_TRUE(Keeper->Active());
      EXPECT_NE(Keeper->Submit("0611", "", "over TLS", false, 255, 0, 0, 0, 0), 0) << Keeper->LastErrorText();
      EXPECT_EQ(ClientFrames(51), 1);
      EXPECT_TRUE(SimLogHas("TLS session: TLS 1.3"));
      EXPECT_TRUE(Log->Has("TLS session with "));
    } else {
      EXPECT_NE(error.find(c.Error), std::string::npos) << error;
      EXPECT_EQ(error.find('\n'), std::string::npos) << error;
      EXPECT_FALSE(Keeper->Active());
      EXPECT_EQ(ClientFrames(60), 0);  // nothing of the session went out
      // A failure of the link is in the engine's log too (a wrong setting is the host's own error).
      if (c.Params.count("TLS_MIN_VERSION") == 0 || c.Server.MaxVersion != TTlsVersion::V1_3) {
        EXPECT_TRUE(Log->Has(c.Error)) << "the reason is in the engine's log too";
      }
    }
    // The opt-out is said in the log, naming what is at stake.
    EXPECT_EQ(Log->Has("TLS_VERIFY=0: the certificate of 127.0.0.1 is not checked"), c.Params.count("TLS_VERIFY") > 0);
    Keeper.reset();
    Sim->Stop();
  }
}

TEST_F(TlsSessionTest, PasswordIsMaskedInTheLogAsOverPlainText) {
  StartSimulator({});
  MakeKeeper({{"TLS", "1"}, {"TLS_CA_FILE", Certificates().Path("ca.pem")}});
  ASSERT_EQ(OpenError(), "");
  bool sawLogin = false;
  for (const auto& line : Log->Lines()) {
    EXPECT_EQ(line.find("736563726574"), std::string::npos) << line;  // "secret" in hexadecimal
    EXPECT_EQ(line.find("secret"), std::string::npos) << line;
    if (line.find("/O/60/") != std::string::npos) {
      sawLogin = true;
      EXPECT_NE(line.find("********"), std::string::npos) << line;
    }
  }
  EXPECT_TRUE(sawLogin);
}

TEST_F(TlsSessionTest, SecondAddressIsTriedOverTlsToo) {
  StartSimulator({});
  const std::uint16_t nothingThere = [] {
    TListenSocket probe("127.0.0.1", 0);
    return probe.Port();
  }();
  MakeKeeper({{"TLS", "1"}, {"TLS_CA_FILE", Certificates().Path("ca.pem")}, {"ALT_PORT", std::to_string(Sim->Port())}},
             nothingThere);
  ASSERT_EQ(OpenError(), "");
  EXPECT_EQ(Keeper->Transport()->ConnectedTo(), "127.0.0.1:" + std::to_string(Sim->Port()));
  EXPECT_NE(Keeper->Submit("0611", "", "via the second address", false, 255, 0, 0, 0, 0), 0);
}

TEST_F(TlsSessionTest, DroppedLinkIsRebuiltOverTlsWithKeepAlive) {
  StartSimulator({});
  MakeKeeper({{"TLS", "1"}, {"TLS_CA_FILE", Certificates().Path("ca.pem")}, {"SMT_KEEPALIVE_INTERVAL", "1"}});
  ASSERT_EQ(OpenError(), "");
  // The keepalive goes out over the session once the interval has passed.
  ASSERT_TRUE(Pump([&] { return ClientFrames(31) > 0; }));
  Sim->AbortConnections();
  ASSERT_TRUE(Pump([&] { return Keeper->Transport()->Socket() && !Keeper->Transport()->Socket()->Connected(); }));
  EXPECT_NE(Keeper->Submit("0611", "", "after the drop", false, 255, 0, 0, 0, 0), 0) << Keeper->LastErrorText();
  EXPECT_EQ(ClientFrames(60), 2);
  EXPECT_TRUE(SimLogHas("#2 TLS session: TLS 1.3"));
}

TEST_F(TlsSessionTest, DeliveryReachesTheClientOverTls) {
  StartSimulator({});
  MakeKeeper({{"TLS", "1"}, {"TLS_CA_FILE", Certificates().Path("ca.pem")}});
  std::atomic<int> deliveries{0};
  Keeper->Engine()->OnRxCommand = [&](TComponent*, std::uint8_t ot, std::uint8_t, bool result, const std::string&) {
    if (ot == 52 && !result) ++deliveries;
  };
  ASSERT_EQ(OpenError(), "");
  Sim->SendDeliverSM("4477", "0611", "hello over TLS");
  EXPECT_TRUE(Pump([&] { return deliveries.load() == 1; }));
  // The client's acknowledgement goes back over the session.
  EXPECT_TRUE(Sim->WaitForFrame([](const TSimFrame& f) { return f.Incoming && f.OT == 52 && f.Result; }, kWait));
}

// A peer that takes the ClientHello and hangs up, as a server that crashes or a proxy that refuses.
TEST_F(TlsSessionTest, PeerEndingTheHandshakeIsNamed) {
  TListenSocket listener("127.0.0.1", 0);
  std::thread peer([&] {
    auto stream = listener.Accept(kWait);
    if (!stream) return;
    char buffer[512];
    stream->Receive(buffer, sizeof buffer, kWait);
    stream->Close();
  });
  MakeKeeper({{"TLS", "1"}}, listener.Port());
  const std::string error = OpenError();
  peer.join();
  EXPECT_NE(error.find("closed the connection during the TLS handshake"), std::string::npos) << error;
}

} // namespace
} // namespace tavrel::test
