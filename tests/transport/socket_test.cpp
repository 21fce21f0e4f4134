// The platform's sockets on loopback: the client socket the transport stands on, and the listener and
// stream that test peers and the simulator use.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <winsock2.h>
#else
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif

#include <memory>
#include <regex>
#include <string>

#include "platform/exceptions.h"
#include "platform/socket.h"
#include "transport_test_util.h"

namespace tavrel::test {
namespace {

// The expected text is built with SocketErrorText, so the system's own wording may differ between
// platforms; only the frame around it is fixed. FAIL ends the test at once if the call returns
// without throwing.
TEST(SocketError, MessageCarriesTheSystemTextTheCodeAndTheCall) {
  try {
    RaiseSocketError(42, "recv");
    FAIL() << "no exception";
  } catch (const ESocketError& e) {
    EXPECT_EQ(e.Message(), "Windows socket error: " + SocketErrorText(42) + " (42), on API 'recv'");
  }
}

TEST(ListenSocket, AcceptTimesOutWithoutAClientAndAfterClose) {
  // Port 0 lets the system choose a free port, and Port() gives the number it chose, so tests can
  // run side by side without a fixed port.
  TListenSocket listener("127.0.0.1", 0);
  ASSERT_NE(listener.Port(), 0);
  EXPECT_EQ(listener.Accept(50), nullptr);
  listener.Close();
  // A second Close must be harmless, and Accept on the closed listener answers null just as a
  // time-out does, so callers have one case to handle.
  listener.Close();
  EXPECT_EQ(listener.Accept(50), nullptr);
}

TEST(SocketStream, ConnectsAndCarriesBytesBothWays) {
  TListenSocket listener("127.0.0.1", 0);
  // Connect can return before Accept is called because the system completes the handshake for a
  // listening socket. That is why one thread can play both ends here.
  auto client = TSocketStream::Connect("127.0.0.1", listener.Port());
  auto server = listener.Accept(kWaitMs);
  ASSERT_NE(server, nullptr);
  EXPECT_EQ(client->PeerName(), "127.0.0.1:" + std::to_string(listener.Port()));

  char buffer[16];
  // Receive keeps two cases apart: 0 means no data came within the time-out and the stream is
  // still usable, while -1 means it has ended.
  EXPECT_EQ(server->Receive(buffer, sizeof buffer, 20), 0) << "nothing sent yet: time-out";
  ASSERT_TRUE(client->SendAll("ping"));
  EXPECT_EQ(ReceiveExactly(*server, 4), "ping");
  // The explicit length 5 keeps the zero byte and what follows it; built from the literal alone,
  // the string would stop at "po". It shows that the payload is counted, not zero-terminated.
  ASSERT_TRUE(server->SendAll(std::string("po\0ng", 5)));
  EXPECT_EQ(ReceiveExactly(*client, 5), std::string("po\0ng", 5));
}

TEST(SocketStream, ConnectToAClosedPortRaisesTheConnectError) {
  EXPECT_THROW(TSocketStream::Connect("127.0.0.1", FreePort()), ESocketError);
}

struct TStreamEnd {
  const char* Name;
  // A pointer to member lets one test body run both ways of ending a stream, the orderly one and
  // the abrupt one.
  void (TSocketStream::*End)();
};

class SocketStreamEnd : public ::testing::TestWithParam<TStreamEnd> {};

TEST_P(SocketStreamEnd, PeerSeesTheEndAndTheStreamIsSpent) {
  TListenSocket listener("127.0.0.1", 0);
  auto client = TSocketStream::Connect("127.0.0.1", listener.Port());
  auto server = listener.Accept(kWaitMs);
  ASSERT_NE(server, nullptr);

  ((*server).*GetParam().End)();
  EXPECT_FALSE(server->IsOpen());
  EXPECT_FALSE(server->SendAll("x"));
  char byte;
  // The result is -1 and not 0, so a loop that retries after time-outs cannot spin on a stream its
  // own side has ended.
  EXPECT_EQ(server->Receive(&byte, 1, 10), -1);
  EXPECT_EQ(server->PeerName(), "");

  // The client sees the same -1 whether the server closed or aborted; a reader of the stream need
  // not tell them apart.
  EXPECT_EQ(client->Receive(&byte, 1, kWaitMs), -1);
}

INSTANTIATE_TEST_SUITE_P(Ends, SocketStreamEnd,
                         ::testing::Values(TStreamEnd{"Close", &TSocketStream::Close},
                                           TStreamEnd{"Abort", &TSocketStream::Abort}),
                         [](const auto& info) { return std::string(info.param.Name); });

// ---- TClientSocket ----

TEST(ClientSocket, OpenFailuresCloseTheHandleAndSayWhy) {
  TClientSocket socket;
  try {
    // No address is given at all, so the message is a plain sentence without the system error
    // frame that the next case expects.
    socket.Open("", "", "", 1);
    FAIL() << "no exception";
  } catch (const ESocketError& e) {
    EXPECT_EQ(e.Message(), "No address specified");
  }
  EXPECT_FALSE(socket.Connected());

  const std::uint16_t port = FreePort();
  try {
    // The same object is opened again after the failure above. Reaching the connect error shows
    // that a failed Open does not leave the socket counted as open.
    socket.Open("", "127.0.0.1", "", port);
    FAIL() << "no exception";
  } catch (const ESocketError& e) {
    std::smatch m;
    // The match results hold iterators into this string, so it must be a named variable that
    // outlives them.
    const std::string message = e.Message();
    ASSERT_TRUE(std::regex_match(message, m,
                                 std::regex(R"(Windows socket error: (.*) \((\d+)\), on API 'connect')")))
        << message;
    // The error number differs between platforms, so the test takes it from the message and checks
    // that the text before it belongs to that number.
    EXPECT_EQ(m[1].str(), SocketErrorText(std::stoi(m[2].str())));
  }
  EXPECT_FALSE(socket.Connected());
  EXPECT_EQ(socket.Handle(), INVALID_SOCKET_HANDLE);
}

TEST(ClientSocket, TheUnspecifiedAddressIsRefusedNotTakenAsThisMachine) {
  // Where 0.0.0.0 would reach the local listener, an unknown host name (which reads as 0.0.0.0)
  // would connect to the wrong peer.
  TListenSocket listener("127.0.0.1", 0);
  TClientSocket socket;
  try {
    socket.Open("", "0.0.0.0", "", listener.Port());
    FAIL() << "connected to 0.0.0.0";
  } catch (const ESocketError& e) {
    EXPECT_NE(e.Message().find("on API 'connect'"), std::string::npos) << e.Message();
  }
  EXPECT_FALSE(socket.Connected());
}

TEST(ClientSocket, ShortFramesAreNotHeldForThePeersAck) {
  // Nagle's rule holds a small write while the last one waits for its ACK, which a peer with nothing
  // to send may delay by its delayed-ACK time: every acknowledgement of a burst of deliveries, and
  // every batch written behind another, would wait 40 ms or more.
  TListenSocket listener("127.0.0.1", 0);
  TClientSocket socket;
  socket.Open("", "127.0.0.1", "", listener.Port());
  ASSERT_TRUE(socket.Connected());
  // Starting from 0 means that a non-zero value below can only have come from getsockopt.
  int noDelay = 0;
#ifdef _WIN32
  int size = sizeof noDelay;
  ASSERT_EQ(::getsockopt(static_cast<SOCKET>(socket.Handle()), IPPROTO_TCP, TCP_NODELAY,
                         reinterpret_cast<char*>(&noDelay), &size), 0);
#else
  socklen_t size = sizeof noDelay;
  ASSERT_EQ(::getsockopt(static_cast<int>(socket.Handle()), IPPROTO_TCP, TCP_NODELAY, &noDelay, &size), 0);
#endif
  EXPECT_NE(noDelay, 0);
}

TEST(ClientSocket, OpenTwiceSaysAlreadyOpen) {
  TListenSocket listener("127.0.0.1", 0);
  TClientSocket socket;
  socket.Open("", "127.0.0.1", "", listener.Port());
  ASSERT_TRUE(socket.Connected());
  try {
    socket.Open("", "127.0.0.1", "", listener.Port());
    FAIL() << "no exception";
  } catch (const ESocketError& e) {
    EXPECT_EQ(e.Message(), "Socket already open");
  }
  // The refused second Open must leave the first connection untouched.
  EXPECT_TRUE(socket.Connected());
}

TEST(ClientSocket, NotConnectedEverythingAnswersNothing) {
  TClientSocket socket;
  char byte = 'x';
  EXPECT_EQ(socket.ReceiveLength(), 0);
  EXPECT_EQ(socket.ReceiveBuf(&byte, 1), 0);
  EXPECT_EQ(socket.SendBuf(&byte, 1), 0);
  EXPECT_FALSE(socket.WaitReadable(10));
  EXPECT_FALSE(socket.CheckPeerClosed());
  socket.Disconnect();
  EXPECT_FALSE(socket.Connected());
}

// Api serves twice: as the call name expected in the error message and as the name of the test
// case.
struct TFailingCall {
  const char* Api;
  int (*Call)(TClientSocket&);
  // A receive after a reset may also read as a plain end of stream (Wine does so); the link breaks
  // either way.
  bool MayEndQuietly;
};

class ClientSocketFailure : public ::testing::TestWithParam<TFailingCall> {};

TEST_P(ClientSocketFailure, ResetLinkRaisesNamingTheCallThenGoesQuiet) {
  TListenSocket listener("127.0.0.1", 0);
  TClientSocket socket;
  socket.Open("", "127.0.0.1", "", listener.Port());
  auto peer = listener.Accept(kWaitMs);
  ASSERT_NE(peer, nullptr);

  peer->Abort();
  // Waiting until the reset has arrived makes the outcome certain; a send issued earlier could
  // still be accepted by the system and return 3.
  ASSERT_TRUE(socket.WaitReadable(kWaitMs)) << "the reset arrives";
  try {
    const int result = GetParam().Call(socket);
    // ADD_FAILURE records the failure but lets the test go on to the checks below. A quiet end is
    // accepted for recv only, and then the result must be 0.
    if (!GetParam().MayEndQuietly) ADD_FAILURE() << "no exception";
    EXPECT_EQ(result, 0);
  } catch (const ESocketError& e) {
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test.
    EXPECT_EQ(e.Message().rfind("Windows socket error: ", 0), 0u) << e.Message();
    EXPECT_NE(e.Message().find(std::string("), on API '") + GetParam().Api + "'"), std::string::npos)
        << e.Message();
  }
  EXPECT_FALSE(socket.Connected());
  // The error is raised once. After it the socket is disconnected, and the same call answers 0
  // instead of throwing again.
  EXPECT_EQ(GetParam().Call(socket), 0);
  EXPECT_EQ(socket.ReceiveLength(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, ClientSocketFailure,
    ::testing::Values(TFailingCall{"send", [](TClientSocket& s) { return s.SendBuf("abc", 3); }, false},
                      TFailingCall{"recv",
                                   [](TClientSocket& s) {
                                     char buffer[4];
                                     return s.ReceiveBuf(buffer, sizeof buffer);
                                   },
                                   true}),
    [](const auto& info) { return std::string(info.param.Api); });

TEST(ClientSocket, PeerClosedOnlyWhenReadableAndEmpty) {
  TListenSocket listener("127.0.0.1", 0);
  TClientSocket socket;
  socket.Open("", "127.0.0.1", "", listener.Port());
  auto peer = listener.Accept(kWaitMs);
  ASSERT_NE(peer, nullptr);

  EXPECT_FALSE(socket.CheckPeerClosed()) << "idle link";
  ASSERT_TRUE(peer->SendAll("ab"));
  ASSERT_TRUE(socket.WaitReadable(kWaitMs));
  // Readable alone does not mean closed: two bytes are waiting, so the link still counts as alive.
  EXPECT_FALSE(socket.CheckPeerClosed()) << "bytes waiting";

  peer->Close();
  char buffer[2];
  ASSERT_EQ(socket.ReceiveBuf(buffer, 2), 2) << "bytes before the end still arrive";
  // With both bytes taken, the socket can become readable again only through the peer's end.
  // Readable with a length of 0 is what CheckPeerClosed reports as closed.
  ASSERT_TRUE(socket.WaitReadable(kWaitMs));
  EXPECT_EQ(socket.ReceiveLength(), 0);
  EXPECT_TRUE(socket.CheckPeerClosed());
  EXPECT_FALSE(socket.Connected());
}

} // namespace
} // namespace tavrel::test
