#include "connection/client_socket_connection.h"

#include "platform/string_table.h"

namespace tavrel {

namespace {

// Holds a socket's own lock for a scope.
class TSocketLockGuard {
public:
  explicit TSocketLockGuard(TClientSocket& socket) : FSocket(socket) { FSocket.Lock(); }
  ~TSocketLockGuard() { FSocket.Unlock(); }
  TSocketLockGuard(const TSocketLockGuard&) = delete;
  TSocketLockGuard& operator=(const TSocketLockGuard&) = delete;

private:
  TClientSocket& FSocket;
};

} // namespace

// ---- TClientSocketThread ----

TClientSocketThread::TClientSocketThread(TClientSocketConnection* connection)
    : FConnection(connection) {}

void TClientSocketThread::Stop() {
  Terminate();
  FStopEvent.SetEvent();
}

void TClientSocketThread::Pause() { FStopEvent.WaitFor(kPollIntervalMs); }

void TClientSocketThread::Execute() {
  TClientSocket& socket = *FConnection->Socket();
  while (!Terminated()) {
    // Returns at once when bytes are waiting; a broken link makes it sleep the interval instead.
    if (!socket.WaitReadable(kPollIntervalMs) || Terminated()) continue;

    const int waiting = socket.ReceiveLength();
    if (waiting == 0) {
      // Readable yet empty: either the peer ended or reset the stream (CheckPeerClosed then breaks
      // the link, and a broken link waits in WaitReadable), or another thread took the bytes
      // meanwhile; then the pause keeps a socket that stays readable from becoming a busy loop.
      if (!socket.CheckPeerClosed())
        Pause();
      else
        FConnection->NotifyLinkBroken();
      continue;
    }

    const std::uint64_t takenBefore = FConnection->BytesTaken();
    Deliver(waiting);
    // A handler that left the bytes where they were sees them again one interval later, not at once.
    if (FConnection->BytesTaken() == takenBefore) Pause();
  }
}

void TClientSocketThread::Deliver(int Waiting) {
  try {
    // One view of handler and thread: an owner that switches both at once (an engine taking the
    // device over) never has its handler handed to the main thread by mistake.
    const auto route = FConnection->RxRoute();
    if (route.Threaded) {
      // Counted just now on this thread: no one else reads a threaded handler's bytes.
      FConnection->DoRxChar(Waiting);
    } else if (route.Handler) {
      // Only a handler needs the main thread. Without one the bytes stay for whoever installs a
      // handler next, and the reader never blocks on a main thread that is itself waiting for data
      // (an engine opening its session on this transport).
      Synchronize([this] { NotifyRxChar(); });
    }
  } catch (...) {
    // The handler's failure (a failed read among them) is its own: it must not end the reader or the
    // process. A failed read has broken the link, so the reader goes quiet by itself.
  }
}

void TClientSocketThread::NotifyRxChar() {
  // Counted again here: on the main thread the bytes may have been read while the call waited.
  FConnection->DoRxChar(FConnection->Socket()->ReceiveLength());
}

// ---- TClientSocketConnection ----

TClientSocketConnection::~TClientSocketConnection() {
  // Free() has closed the transport already; this only covers a close that failed half way.
  if (FReaderThread) {
    FReaderThread->Stop();
    FReaderThread->WaitFor();
  }
}

void TClientSocketConnection::SetAddress(const std::string& value) {
  CheckInactive();
  FAddress = value;
}

void TClientSocketConnection::SetHost(const std::string& value) {
  CheckInactive();
  FHost = value;
}

void TClientSocketConnection::SetPort(int value) {
  CheckInactive();
  FPort = value;
}

void TClientSocketConnection::SetService(const std::string& value) {
  CheckInactive();
  FService = value;
}

void TClientSocketConnection::SetAlternate(const std::string& address, int port) {
  CheckInactive();
  FAltAddress = address;
  FAltPort = port;
}

std::string TClientSocketConnection::ConnectedTo() const { return FConnectedTo; }

void TClientSocketConnection::SetTls(bool enabled, const TTlsClientSettings& settings) {
  CheckInactive();
  FTlsEnabled = enabled;
  FTls = settings;
}

void TClientSocketConnection::LogTls(const std::string& text) {
  // The device of an engine usually has no sink of its own: the line then goes to its owner's log,
  // where the user reads the session's frames.
  if (Logger() != nullptr) {
    Log(LogChannelError, text);
  } else if (auto* owner = dynamic_cast<TLogConnection*>(Owner()); owner != nullptr && owner->Logger() != nullptr) {
    owner->Log(LogChannelError, text);
  }
}

void TClientSocketConnection::StartTls(const std::string& host) {
  TTlsClientSettings settings = FTls;
  if (settings.ServerName.empty()) {
    settings.ServerName = host;
    // "[::1]" names an IPv6 address beside a port; the certificate holds it bare.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
      settings.ServerName = host.substr(1, host.size() - 2);
  }
  if (!settings.Verify)
    LogTls("TLS_VERIFY=0: the certificate of " + settings.ServerName +
           " is not checked; anyone on the path can read and change this session");
  const std::uint32_t bound = WriteTimeout() != 0 ? WriteTimeout() : kTlsHandshakeDefaultMs;
  FSocket->StartTls(NewTlsClientSession(settings), bound);
  LogTls("TLS session with " + settings.ServerName + ": " + FSocket->TlsDescription() +
         (settings.Verify ? ", certificate verified" : ", certificate NOT verified"));
}

void TClientSocketConnection::DoOpen() {
  const auto open = [this](const std::string& host, const std::string& address, const std::string& service,
                           int port) {
    FSocket = std::make_unique<TClientSocket>();
    FSocket->Open(host, address, service, static_cast<std::uint16_t>(port));
    if (!FSocket->Connected()) ConnectError(LoadResString(SCannotOpenSocket));
    if (FTlsEnabled) StartTls(host.empty() ? address : host);
    FConnectedTo = (host.empty() ? address : host) + ":" + (service.empty() ? std::to_string(port) : service);
  };
  try {
    OpenFirstOrSecond(open);
  } catch (const ETlsError& e) {
    // The one line that says why, in the log as in the error the owner reports.
    LogTls(e.Message());
    throw;
  }

  FReaderThread = std::make_unique<TClientSocketThread>(this);
  FReaderThread->SetPriority(TThreadPriority::tpLower);
  FReaderThread->Start();
}

void TClientSocketConnection::OpenFirstOrSecond(
    const std::function<void(const std::string&, const std::string&, const std::string&, int)>& open) {
  if (FAltAddress.empty() && FAltPort == 0) {
    open(FHost, FAddress, FService, FPort);
  } else {
    try {
      open(FHost, FAddress, FService, FPort);
    } catch (const std::exception& e) {
      // The second address: a stand-by SMSC, or the same one behind another port.
      FSocket.reset();
      const std::string first = e.what();
      if (Logger() != nullptr) Log(LogChannelError, "Cannot connect to the first address (" + first + "); trying the second");
      if (FAltAddress.empty())
        open(FHost, FAddress, FAltPort == 0 ? FService : std::string(), FAltPort == 0 ? FPort : FAltPort);
      else
        open(std::string(), FAltAddress, FAltPort == 0 ? FService : std::string(), FAltPort == 0 ? FPort : FAltPort);
    }
  }
}

void TClientSocketConnection::DoClose() {
  if (FReaderThread) {
    // On the main thread WaitFor serves the reader's pending synchronise call, so a reader waiting
    // for the main thread still ends.
    FReaderThread->Stop();
    FReaderThread->WaitFor();
    FReaderThread.reset();
  }
  // Drains only on a normal close (Active still true). A receive error here leaves the socket held
  // and the transport Active; the next close releases it.
  PurgeInput();
  FSocket.reset();
  FConnectedTo.clear();
}

int TClientSocketConnection::InputCount() {
  if (!Active() || !FSocket) return -1;
  return FSocket->ReceiveLength();
}

void TClientSocketConnection::PurgeInput() {
  if (!Active() || !FSocket) return;
  TClientSocket& socket = *FSocket;
  TSocketLockGuard lock(socket);  // the whole drain, so no reader sees half of it
  // What is waiting now and no more: a peer that never stops sending must not hold a close (or an
  // open) here for ever.
  int left = socket.ReceiveLength();
  char discard[4096];
  while (left > 0) {
    const int got = socket.ReceiveBuf(discard, left < static_cast<int>(sizeof discard) ? left : static_cast<int>(sizeof discard));
    if (got <= 0) break;
    left -= got;
    FBytesTaken.fetch_add(static_cast<std::uint64_t>(got), std::memory_order_acq_rel);
  }
}

int TClientSocketConnection::Write(const void* Buffer, int Count) {
  return FSocket ? FSocket->SendBuf(Buffer, Count, WriteTimeout()) : 0;
}

int TClientSocketConnection::Read(void* Buffer, int Count) {
  if (!FSocket) return 0;
  const int got = FSocket->ReceiveBuf(Buffer, Count);
  if (got > 0) FBytesTaken.fetch_add(static_cast<std::uint64_t>(got), std::memory_order_acq_rel);
  return got;
}

} // namespace tavrel
