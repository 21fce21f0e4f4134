// The TCP client transport against a loopback peer played by the test. The test thread is the main
// thread: it opens and closes, and serves the reader's deliveries while it waits (Eventually).
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include "connection/client_socket_connection.h"
#include "platform/dispatcher.h"
#include "platform/exceptions.h"
#include "transport_test_util.h"

namespace tavrel::test {
namespace {

// What the arrival handler saw. Written on whichever thread delivers, read by the test.
class TRxLog {
public:
  // What one call of the handler was told, and whether it ran on the main thread.
  struct TCall {
    int Count;
    bool OnMain;
  };
  void Add(int count, bool onMain, const std::string& data) {
    {
      // The lock ends before Wake, so the woken main thread can read the log at once.
      std::lock_guard<std::mutex> guard(FMutex);
      FCalls.push_back({count, onMain});
      FData += data;
    }
    FMain->Wake();  // a main thread waiting in RunUntil looks again
  }
  // Returns a copy, so a test can walk through the calls while the reader adds more.
  std::vector<TCall> Calls() const {
    std::lock_guard<std::mutex> guard(FMutex);
    return FCalls;
  }
  std::size_t CallCount() const { return Calls().size(); }
  std::string Data() const {
    std::lock_guard<std::mutex> guard(FMutex);
    return FData;
  }

private:
  // Taken at construction, on the test thread. Add may run on the reader thread, where
  // ForCurrentThread would give another dispatcher.
  std::shared_ptr<TDispatcher> FMain = TDispatcher::ForCurrentThread();
  mutable std::mutex FMutex;  // guards FCalls and FData
  std::vector<TCall> FCalls;
  std::string FData;
};

// Sets up a closed transport aimed at a local listener and counts its four events. Tests open it
// with OpenAndAccept, act as the other end through Peer and wait with Eventually, because
// deliveries meant for the main thread run while that thread is being served.
class TransportTest : public ::testing::Test {
protected:
  void SetUp() override {
    Transport = MakeOwned<TClientSocketConnection>(nullptr);
    Transport->SetAddress("127.0.0.1");
    Transport->SetPort(Listener.Port());
    Transport->BeforeOpen = [this](TConnection*) { ++BeforeOpenCount; };
    Transport->AfterOpen = [this](TConnection*) { ++AfterOpenCount; };
    Transport->BeforeClose = [this](TConnection*) { ++BeforeCloseCount; };
    Transport->AfterClose = [this](TConnection*) { ++AfterCloseCount; };
  }

  void OpenAndAccept() {
    // One thread can play both ends: the system completes the connection from the listen queue, so
    // Open can return before Accept is called. A failed ASSERT here ends this helper, not the
    // calling test.
    Transport->Open();
    Peer = Listener.Accept(kWaitMs);
    ASSERT_NE(Peer, nullptr);
  }

  // Serves the main thread (deliveries to OnRxChar) until pred holds; false after kWaitMs.
  bool Eventually(const std::function<bool()>& pred) {
    // Waits in slices of 20 ms because some conditions, such as bytes reaching the socket, change
    // without waking the dispatcher. The last look at pred catches a condition met right at the
    // deadline.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (std::chrono::steady_clock::now() < deadline)
      if (Main->RunUntil(pred, 20)) return true;
    return pred();
  }

  // Serves the main thread for a while with nothing expected to happen.
  void ServeFor(std::uint32_t ms) { Main->RunUntil([] { return false; }, ms); }

  // A handler that records and reads what it is told about (or, with read false, leaves it).
  void RecordArrivals(bool read, bool throwFirst = false) {
    Transport->SetOnRxChar([this, read, throwFirst](TComponent*, int count) {
      // With read false the bytes stay in the socket, so the reader finds them again.
      const std::string data = read && count > 0 ? Transport->ReceiveString(count) : std::string();
      // Asked before Add, which would already make the count 1.
      const bool first = Rx.CallCount() == 0;
      Rx.Add(count, Main->IsCurrentThread(), data);
      // Thrown after recording, so a test can tell that the bytes were read although the handler
      // failed.
      if (throwFirst && first) throw std::runtime_error("handler failure");
    });
  }

  // Declared so that the transport (and its reader) goes before what its handlers touch.
  std::shared_ptr<TDispatcher> Main = TDispatcher::ForCurrentThread();
  // Port 0 lets the system choose a free port, which SetUp passes to the transport.
  TListenSocket Listener{"127.0.0.1", 0};
  TRxLog Rx;
  int BeforeOpenCount = 0, AfterOpenCount = 0, BeforeCloseCount = 0, AfterCloseCount = 0;
  TOwned<TClientSocketConnection> Transport;
  std::unique_ptr<TSocketStream> Peer;
};

// ---- opening ----

TEST_F(TransportTest, OpenWithoutAnyAddressFails) {
  Transport->SetAddress("");
  try {
    Transport->Open();
    FAIL() << "no exception";
  } catch (const ESocketError& e) {
    EXPECT_EQ(e.Message(), "No address specified");
  }
  EXPECT_FALSE(Transport->Active());
  EXPECT_EQ(Transport->Socket(), nullptr);
  // BeforeOpen has fired by the time the missing address is noticed; AfterOpen is kept for an open
  // that succeeds.
  EXPECT_EQ(BeforeOpenCount, 1);
  EXPECT_EQ(AfterOpenCount, 0);
}

TEST_F(TransportTest, OpenWhereNothingListensFailsOnConnectAndLeavesNothing) {
  Transport->SetPort(FreePort());
  try {
    Transport->Open();
    FAIL() << "no exception";
  } catch (const ESocketError& e) {
    // The wording does not depend on the platform, so the Windows prefix is expected elsewhere
    // too. The system's own text and the number in parentheses may vary.
    EXPECT_TRUE(std::regex_match(e.Message(),
                                 std::regex(R"(Windows socket error: .* \(\d+\), on API 'connect')")))
        << e.Message();
  }
  EXPECT_FALSE(Transport->Active());
  EXPECT_EQ(Transport->Socket(), nullptr);
  EXPECT_EQ(Transport->ReaderThread(), nullptr);
  EXPECT_EQ(BeforeOpenCount, 1);
  EXPECT_EQ(AfterOpenCount, 0);
  // A failed open brings no close event, so a handler cannot count on AfterClose to undo what it
  // did in BeforeOpen.
  EXPECT_EQ(AfterCloseCount, 0);
}

// One combination of host, address and service, where an empty string counts as not given. The
// port remains the listener's from SetUp.
struct TPeerAddress {
  const char* Name;
  const char* Host;
  const char* Address;
  const char* Service;
  bool Opens;
};

class TransportAddress : public TransportTest, public ::testing::WithParamInterface<TPeerAddress> {};

TEST_P(TransportAddress, HostOutranksAddressAndServiceOutranksPort) {
  const TPeerAddress& p = GetParam();
  Transport->SetHost(p.Host);
  Transport->SetAddress(p.Address);
  Transport->SetService(p.Service);
  if (p.Opens) {
    Transport->Open();
    EXPECT_TRUE(Transport->Socket()->Connected());
    // A connection arriving at this listener shows that the intended address and port were used,
    // not merely that something answered.
    EXPECT_NE(Listener.Accept(kWaitMs), nullptr);
  } else {
    EXPECT_THROW(Transport->Open(), ESocketError);
    EXPECT_FALSE(Transport->Active());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Precedence, TransportAddress,
    ::testing::Values(
        // 0.0.0.0 is refused on its own, so opening proves Host was used.
        TPeerAddress{"HostWins", "127.0.0.1", "0.0.0.0", "", true},
        TPeerAddress{"AddressWhenNoHost", "", "127.0.0.1", "", true},
        // An unknown service gives port 0, so failing proves the listener's Port was not used.
        TPeerAddress{"ServiceWins", "", "127.0.0.1", "tavrel-no-such-service", false}),
    [](const auto& info) { return std::string(info.param.Name); });

// Operators hand out host names: a name stands for every address it resolves to (IPv6 and IPv4),
// tried in turn; an IPv6 address may come in brackets; a name that does not resolve is one clear error.
struct TNamedPeer {
  const char* Name;
  const char* Address;
  bool Opens;
};

class TransportName : public TransportTest, public ::testing::WithParamInterface<TNamedPeer> {};

TEST_P(TransportName, NamesAndAddressesOfBothFamiliesConnect) {
  const TNamedPeer& p = GetParam();
  Transport->SetAddress(p.Address);
  if (p.Opens) {
    Transport->Open();
    EXPECT_TRUE(Transport->Socket()->Connected());
    EXPECT_NE(Listener.Accept(kWaitMs), nullptr);
    return;
  }
  // The name ends in .invalid, a domain reserved so that it does not resolve. The error must name
  // the host as it was given and the call that failed.
  try {
    Transport->Open();
    FAIL() << "no exception";
  } catch (const ESocketError& e) {
    EXPECT_NE(e.Message().find(std::string("cannot find the host '") + p.Address + "'"), std::string::npos)
        << e.Message();
    EXPECT_NE(e.Message().find("on API 'getaddrinfo'"), std::string::npos) << e.Message();
  }
  EXPECT_FALSE(Transport->Active());
}

INSTANTIATE_TEST_SUITE_P(
    Names, TransportName,
    ::testing::Values(
        // The listener is IPv4 only: where localhost resolves to ::1 first, the next address connects.
        TNamedPeer{"Localhost", "localhost", true},
        TNamedPeer{"Dotted", "127.0.0.1", true},
        TNamedPeer{"Unknown", "no-such-smsc.invalid", false}),
    [](const auto& info) { return std::string(info.param.Name); });

#ifndef _WIN32
TEST_F(TransportTest, AnIpv6AddressConnectsWithOrWithoutBrackets) {
  const int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  // Zeroed, so the port is 0 and bind picks a free one; getsockname reads it back below.
  sockaddr_in6 sa{};
  sa.sin6_family = AF_INET6;
  sa.sin6_addr = in6addr_loopback;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, 4) != 0) {
    ::close(fd);
    GTEST_SKIP() << "no IPv6 loopback on this machine";
  }
  socklen_t len = sizeof sa;
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len), 0);
  for (const char* address : {"::1", "[::1]"}) {
    Transport->SetAddress(address);
    // sin6_port is in network byte order, while SetPort takes the plain number.
    Transport->SetPort(ntohs(sa.sin6_port));
    Transport->Open();
    EXPECT_TRUE(Transport->Socket()->Connected()) << address;
    const int peer = ::accept(fd, nullptr, nullptr);
    EXPECT_GE(peer, 0) << address;
    if (peer >= 0) ::close(peer);
    // The same transport serves both spellings, and its address can be changed again only once it
    // is closed.
    Transport->Close();
  }
  ::close(fd);
}
#endif

// ---- guarded properties ----

struct TGuardedProperty {
  const char* Name;
  std::function<void(TClientSocketConnection&)> Set;  // sets a value different from the fixture's
  std::function<std::string(const TClientSocketConnection&)> Get;
};

class TransportGuard : public TransportTest, public ::testing::WithParamInterface<TGuardedProperty> {};

// Makes the same assignment twice. While the transport is open it must throw and leave the old
// value in place; after Close it must take effect, which shows that the open connection was the
// reason for the refusal and not the value.
TEST_P(TransportGuard, ChangesOnlyWhileClosed) {
  OpenAndAccept();
  const std::string before = GetParam().Get(*Transport);
  try {
    GetParam().Set(*Transport);
    FAIL() << "no exception";
  } catch (const EConnectError& e) {
    EXPECT_EQ(e.Message(), "Connection is active");
  }
  EXPECT_EQ(GetParam().Get(*Transport), before);

  Transport->Close();
  GetParam().Set(*Transport);
  EXPECT_NE(GetParam().Get(*Transport), before);
}

// The new values are stored and read back, but the transport is not opened with them, so nothing
// has to listen there.
INSTANTIATE_TEST_SUITE_P(
    Setters, TransportGuard,
    ::testing::Values(
        TGuardedProperty{"Address", [](auto& t) { t.SetAddress("127.0.0.9"); },
                         [](const auto& t) { return t.Address(); }},
        TGuardedProperty{"Host", [](auto& t) { t.SetHost("localhost"); },
                         [](const auto& t) { return t.Host(); }},
        TGuardedProperty{"Port", [](auto& t) { t.SetPort(1); },
                         [](const auto& t) { return std::to_string(t.Port()); }},
        TGuardedProperty{"Service", [](auto& t) { t.SetService("smtp"); },
                         [](const auto& t) { return t.Service(); }}),
    [](const auto& info) { return std::string(info.param.Name); });

// ---- device operations ----

TEST_F(TransportTest, InputCountAndPurgeInput) {
  // -1 means closed; an open transport with nothing to read gives 0.
  EXPECT_EQ(Transport->InputCount(), -1);
  Transport->PurgeInput();  // nothing to do on a closed transport

  OpenAndAccept();
  EXPECT_EQ(Transport->InputCount(), 0);
  ASSERT_TRUE(Peer->SendAll("hello"));
  // No handler is set yet, so the reader leaves the bytes alone and the count can reach 5.
  ASSERT_TRUE(Eventually([&] { return Transport->InputCount() == 5; }));

  Transport->PurgeInput();
  EXPECT_EQ(Transport->InputCount(), 0);

  ASSERT_TRUE(Peer->SendAll("!"));
  // Set after the byte was sent: data that is already waiting must still be reported to a handler
  // that comes late.
  RecordArrivals(true);
  ASSERT_TRUE(Eventually([&] { return Rx.Data() == "!"; })) << "only what came after the purge";
}

TEST_F(TransportTest, WriteReachesThePeer) {
  OpenAndAccept();
  EXPECT_EQ(Transport->SendString("frame"), 5);
  EXPECT_EQ(ReceiveExactly(*Peer, 5), "frame");
}

// ---- the reader ----

class TransportDelivery : public TransportTest, public ::testing::WithParamInterface<bool> {};

// The first call reads and records its bytes and then throws. The arrival of the second piece
// shows that the exception ended neither the reader nor the link.
TEST_P(TransportDelivery, ArrivalsRunOnTheChosenThreadAndSurviveAFailingHandler) {
  const bool threaded = GetParam();
  RecordArrivals(true, /*throwFirst=*/true);
  OpenAndAccept();
  // Changed on an open transport, but before any data is sent, so the first arrival already uses
  // the chosen thread.
  Transport->SetThreadedRxChar(threaded);

  ASSERT_TRUE(Peer->SendAll("one"));
  ASSERT_TRUE(Eventually([&] { return Rx.Data() == "one"; }));
  ASSERT_TRUE(Peer->SendAll("two"));
  ASSERT_TRUE(Eventually([&] { return Rx.Data() == "onetwo"; })) << "the reader outlived the throw";

  for (const auto& call : Rx.Calls()) EXPECT_EQ(call.OnMain, !threaded);
  EXPECT_TRUE(Transport->Socket()->Connected());
}

INSTANTIATE_TEST_SUITE_P(ThreadedRxChar, TransportDelivery, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "ReaderThread" : "MainThread"; });

TEST_F(TransportTest, UnreadBytesAreReportedAgainWithTheGrowingCount) {
  RecordArrivals(false);
  OpenAndAccept();

  ASSERT_TRUE(Peer->SendAll("ab"));
  // Waiting for two reports before sending more fixes the first two counts at 2; otherwise cde
  // could already be in the second and make it 5.
  ASSERT_TRUE(Eventually([&] { return Rx.CallCount() >= 2; }));
  ASSERT_TRUE(Peer->SendAll("cde"));
  ASSERT_TRUE(Eventually([&] { return Rx.Calls().back().Count == 5; }));

  const auto calls = Rx.Calls();
  EXPECT_EQ(calls[0].Count, 2);
  EXPECT_EQ(calls[1].Count, 2);
  // Nothing is read, so the count may stay or grow, from 2 up to 5, but not shrink.
  for (std::size_t i = 1; i < calls.size(); ++i) EXPECT_GE(calls[i].Count, calls[i - 1].Count);
  EXPECT_EQ(Transport->InputCount(), 5) << "reporting reads nothing";
}

// ---- closing ----

TEST_F(TransportTest, CloseFiresEventsOnceDrainsAndReleases) {
  OpenAndAccept();
  ASSERT_TRUE(Peer->SendAll("unread"));
  // The six bytes must be in the socket before Close, or there would be nothing to drain.
  ASSERT_TRUE(Eventually([&] { return Transport->InputCount() == 6; }));

  Transport->Close();
  // The second call finds the transport closed and does nothing, which the event counts of 1 below
  // confirm.
  Transport->Close();
  EXPECT_FALSE(Transport->Active());
  EXPECT_EQ(Transport->Socket(), nullptr);
  EXPECT_EQ(Transport->ReaderThread(), nullptr);
  EXPECT_EQ(Transport->InputCount(), -1);
  EXPECT_EQ(BeforeCloseCount, 1);
  EXPECT_EQ(AfterCloseCount, 1);
  char byte;
  EXPECT_EQ(Peer->Receive(&byte, 1, kWaitMs), -1) << "the peer sees the link end";

  // And the transport opens again.
  OpenAndAccept();
  EXPECT_TRUE(Transport->Socket()->Connected());
}

TEST_F(TransportTest, CloseDoesNotDeadlockWithAReaderWaitingForTheMainThread) {
  RecordArrivals(false);
  OpenAndAccept();
  ASSERT_TRUE(Peer->SendAll("x"));
  // The main thread serves nothing now, so the reader ends up waiting in its synchronise call.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  // Close has to end the reader while the reader waits for this very thread. Unless Close releases
  // that pending call, the two wait for each other for ever.
  Transport->Close();
  EXPECT_FALSE(Transport->Active());
  // Close may run the pending delivery or drop it, so 0 and 1 are both right. If it ran, it must
  // have run on the main thread.
  EXPECT_LE(Rx.CallCount(), 1u);
  for (const auto& call : Rx.Calls()) EXPECT_TRUE(call.OnMain);
}

TEST_F(TransportTest, FreeingAnOpenTransportClosesItWithoutEvents) {
  OpenAndAccept();
  // Destruction ends the link without BeforeClose and AfterClose, so an owner that relies on those
  // events has to call Close first.
  Transport.reset();
  EXPECT_EQ(BeforeCloseCount, 0);
  EXPECT_EQ(AfterCloseCount, 0);
  char byte;
  EXPECT_EQ(Peer->Receive(&byte, 1, kWaitMs), -1);
}

// ---- broken links ----

TEST_F(TransportTest, DisconnectBreaksTheLinkButTheTransportStaysActive) {
  OpenAndAccept();
  // Connected is about the link, Active about the owner's own Open and Close. After a break the
  // owner still has to call Close, and that fires its events as usual.
  Transport->Socket()->Disconnect();
  EXPECT_FALSE(Transport->Socket()->Connected());
  EXPECT_TRUE(Transport->Active());
  // On a broken link sending and reading return 0 instead of throwing, and InputCount is 0, not
  // the -1 of a closed transport.
  EXPECT_EQ(Transport->SendString("lost"), 0);
  char byte;
  EXPECT_EQ(Transport->Read(&byte, 1), 0);
  EXPECT_EQ(Transport->InputCount(), 0);

  Transport->Close();
  EXPECT_EQ(AfterCloseCount, 1);
  EXPECT_EQ(Transport->Socket(), nullptr);
}

struct TPeerEnd {
  const char* Name;
  // The member function with which the peer ends the link.
  void (TSocketStream::*End)();
};

class TransportPeerEnd : public TransportTest, public ::testing::WithParamInterface<TPeerEnd> {};

// An orderly close and a reset must look the same to the owner: link broken, transport active,
// handler not called.
TEST_P(TransportPeerEnd, BreaksTheLinkAndTheReaderGoesQuiet) {
  RecordArrivals(true);
  OpenAndAccept();
  Transport->SetThreadedRxChar(true);

  ((*Peer).*GetParam().End)();
  // The test has neither sent nor read by now, so the break has to be noticed without the owner
  // touching the link.
  ASSERT_TRUE(Eventually([&] { return !Transport->Socket()->Connected(); }));
  EXPECT_TRUE(Transport->Active());
  EXPECT_EQ(Transport->SendString("after"), 0);
  char byte;
  EXPECT_EQ(Transport->Read(&byte, 1), 0);
  EXPECT_EQ(Transport->InputCount(), 0);

  // Gives a late report time to show up before the count is checked.
  ServeFor(300);
  EXPECT_EQ(Rx.CallCount(), 0u) << "a broken link reports nothing";

  Transport->Close();
  EXPECT_EQ(AfterCloseCount, 1);
}

INSTANTIATE_TEST_SUITE_P(Ends, TransportPeerEnd,
                         ::testing::Values(TPeerEnd{"OrderlyClose", &TSocketStream::Close},
                                           TPeerEnd{"Reset", &TSocketStream::Abort}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(TransportTest, SendFailureRaisesNamingSendThenWritesReturnZero) {
  OpenAndAccept();
  // The reference stays valid after the break because the transport keeps its socket until Close.
  TClientSocket& socket = *Transport->Socket();
  // Held so that the reader cannot notice the reset first; the lock is re-entrant for this thread.
  socket.Lock();
  Peer->Abort();
  // A reset makes the socket readable. The result is kept and asserted after Unlock, since a
  // failing ASSERT here would leave the test with the lock still held.
  const bool resetArrived = socket.WaitReadable(kWaitMs);
  try {
    Transport->Write("abc", 3);
    ADD_FAILURE() << "no exception";
  } catch (const ESocketError& e) {
    EXPECT_NE(e.Message().find("), on API 'send'"), std::string::npos) << e.Message();
  }
  socket.Unlock();
  ASSERT_TRUE(resetArrived);

  EXPECT_FALSE(socket.Connected());
  EXPECT_TRUE(Transport->Active());
  // The first failure was raised and marked the link broken; a later write returns 0 without an
  // exception.
  EXPECT_EQ(Transport->Write("abc", 3), 0);
}

TEST_F(TransportTest, WriteToAPeerThatNeverReadsGivesUpAndBreaksTheLink) {
  Transport->SetWriteTimeout(500);
  OpenAndAccept();  // the peer never reads: its receive window and our send buffer fill up
  // Writes on a second thread so that the test can stop waiting after 30 seconds. 256 chunks of 1
  // MiB are far more than the socket buffers hold, so a write has to block sooner or later. A
  // return of 0 is reported as an outcome of its own, because the timeout must first show up as an
  // exception.
  auto writer = std::async(std::launch::async, [&]() -> std::string {
    const std::string chunk(1 << 20, 'x');
    for (int i = 0; i < 256; ++i) {
      try {
        if (Transport->Write(chunk.data(), static_cast<int>(chunk.size())) <= 0) return "write returned 0";
      } catch (const ESocketError& e) {
        return e.Message();
      }
    }
    return "256 MiB written to a peer that reads nothing";
  });
  const bool finished = writer.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  // The future's destructor waits for the writer, so without the reset the failing ASSERT below
  // would hang instead of ending the test.
  if (!finished) Peer->Abort();  // a write blocked for ever: the reset releases it
  ASSERT_TRUE(finished) << "the write never gave up";
  const std::string outcome = writer.get();
  EXPECT_NE(outcome.find("), on API 'send'"), std::string::npos) << outcome;
  // Broken: the owner sees Connected false and rebuilds the link.
  EXPECT_FALSE(Transport->Socket()->Connected());
  EXPECT_TRUE(Transport->Active());
  EXPECT_EQ(Transport->Write("abc", 3), 0);
}

} // namespace
} // namespace tavrel::test
