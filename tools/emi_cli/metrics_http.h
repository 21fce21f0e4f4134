// A small HTTP/1.x server for a Prometheus scrape: GET /metrics answers 200 with the text Body()
// gives at that moment; any other request gets 404. One connection at a time, closed after its
// answer; a client gets kRequestTimeoutMs to send its request line and headers.
//
// Threads: the constructor binds and starts the server's own thread, which accepts, reads, calls
// Body and answers; Body must not wait for the thread that owns the server. The destructor stops
// the thread (closing the listening socket wakes its accept) and joins it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace tavrel {
class TListenSocket;
class TSocketStream;
}

namespace tavrel::cli {

// The answer to one request (its bytes up to the blank line), status line, headers and body: a
// pure function, the server's whole protocol.
std::string MetricsHttpAnswer(const std::string& Request, const std::function<std::string()>& Body);

class TMetricsHttpServer {
public:
  // Raises ESocketError when Address:Port cannot be listened on (a port in use).
  TMetricsHttpServer(const std::string& Address, std::uint16_t Port, std::function<std::string()> Body);
  ~TMetricsHttpServer();
  TMetricsHttpServer(const TMetricsHttpServer&) = delete;
  TMetricsHttpServer& operator=(const TMetricsHttpServer&) = delete;

  std::uint16_t Port() const;

private:
  void Run();
  void Serve(TSocketStream& Client);

  const std::function<std::string()> FBody;
  std::unique_ptr<TListenSocket> FListener;  // made by the constructor; closed by the destructor
  std::atomic<bool> FStop{false};            // set by the destructor, read by the thread
  std::thread FThread;                       // the server's; joined by the destructor
};

} // namespace tavrel::cli
