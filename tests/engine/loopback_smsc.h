// A scripted SMSC on loopback for engine tests that need an answer the simulator cannot give: one
// connection at a time, every complete frame the client writes handed to the script with the link,
// on the SMSC's own thread. The script answers on the link as it likes; returning false closes the
// connection (the client sees the link end) and waits for the next.
#pragma once

#include <functional>
#include <string>
#include <thread>

#include "emi/frame_reader.h"
#include "platform/socket.h"
#include "platform/sync.h"

namespace tavrel::test {

class TLoopbackSmsc {
public:
  // Frame: the whole frame as it came, STX to ETX.
  using TScript = std::function<bool(TSocketStream& Link, const std::string& Frame)>;

  explicit TLoopbackSmsc(TScript Script) : FScript(std::move(Script)) {
    FThread = std::thread([this] {
      while (!FStop.IsSet())
        if (auto link = FListen.Accept(100)) Serve(*link);
    });
  }
  ~TLoopbackSmsc() {
    FStop.SetEvent();
    FListen.Close();
    FThread.join();
  }
  TLoopbackSmsc(const TLoopbackSmsc&) = delete;
  TLoopbackSmsc& operator=(const TLoopbackSmsc&) = delete;

  std::uint16_t Port() const { return FListen.Port(); }
  // Waits up to Ms unless the SMSC is being torn down; for scripts that hold a link open a while.
  void Pause(std::uint32_t Ms) { FStop.WaitFor(Ms); }

private:
  void Serve(TSocketStream& Link) {
    TFrameCutter cutter;
    std::string frame;
    char buffer[512];
    while (!FStop.IsSet()) {
      const int n = Link.Receive(buffer, sizeof buffer, 100);
      if (n < 0) return;
      cutter.Feed(std::string_view(buffer, static_cast<std::size_t>(n)));
      while (cutter.Next(frame))
        if (!FScript(Link, frame)) {
          Link.Close();
          return;
        }
    }
  }

  const TScript FScript;                // runs on FThread only
  TListenSocket FListen{"127.0.0.1", 0};
  TSimpleEvent FStop;                   // set by the destructor
  std::thread FThread;                  // accepts and serves; joined by the destructor
};

} // namespace tavrel::test
