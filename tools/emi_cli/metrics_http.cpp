/*
 * Serves metrics text over HTTP from one thread of its own. Run accepts a client, Serve collects
 * its request up to the blank line, and MetricsHttpAnswer turns that into the full answer, calling
 * Body for a matching request but not for a 404. The destructor and the thread share a stop flag,
 * which is looked at between short waits.
 */
#include "tools/emi_cli/metrics_http.h"

#include <algorithm>
#include <chrono>

#include "platform/socket.h"

namespace tavrel::cli {

namespace {

constexpr std::uint32_t kAcceptSliceMs = 250;     // the stop flag is looked at this often
constexpr std::uint32_t kRequestTimeoutMs = 2000;
constexpr std::size_t kMaxRequest = 8192;         // a scrape's request is a few hundred bytes

std::string Answer(const char* Status, const char* Type, const std::string& Body) {
  return std::string("HTTP/1.1 ") + Status + "\r\nContent-Type: " + Type +
         "\r\nContent-Length: " + std::to_string(Body.size()) + "\r\nConnection: close\r\n\r\n" + Body;
}

} // namespace

std::string MetricsHttpAnswer(const std::string& Request, const std::function<std::string()>& Body) {
  // The request line: METHOD SP TARGET SP VERSION. A query string is allowed and ignored.
  const std::string line = Request.substr(0, Request.find("\r\n"));
  const auto first = line.find(' ');
  const auto second = first == std::string::npos ? std::string::npos : line.find(' ', first + 1);
  // In "GET /metrics HTTP/1.1" the spaces are at 3 and 12, so the target is the eight characters
  // from 4. A line without a second space gets the 404.
  if (second != std::string::npos && line.compare(second + 1, 5, "HTTP/") == 0) {
    const std::string method = line.substr(0, first);
    std::string target = line.substr(first + 1, second - first - 1);
    target = target.substr(0, target.find('?'));
    if (method == "GET" && target == "/metrics")
      return Answer("200 OK", "text/plain; version=0.0.4; charset=utf-8", Body());
  }
  return Answer("404 Not Found", "text/plain; charset=utf-8", "404 not found: the metrics are at GET /metrics\n");
}

TMetricsHttpServer::TMetricsHttpServer(const std::string& Address, std::uint16_t Port, std::function<std::string()> Body)
    : FBody(std::move(Body)), FListener(std::make_unique<TListenSocket>(Address, Port)) {
  // Started once the listener is bound: if binding raises, there is no thread to join.
  FThread = std::thread([this] { Run(); });
}

TMetricsHttpServer::~TMetricsHttpServer() {
  // The flag is set first, so that a loop woken by the close finds it and ends.
  FStop.store(true);
  FListener->Close();
  FThread.join();
}

std::uint16_t TMetricsHttpServer::Port() const { return FListener->Port(); }

void TMetricsHttpServer::Run() {
  while (!FStop.load()) {
    const std::unique_ptr<TSocketStream> client = FListener->Accept(kAcceptSliceMs);
    if (!client) continue;
    try {
      Serve(*client);
    } catch (const std::exception&) {
      // One client's trouble (a reset, a render that failed) ends its connection only.
    }
  }
}

void TMetricsHttpServer::Serve(TSocketStream& Client) {
  std::string request;
  // One deadline for the whole request: a client that sends a byte at a time does not extend it.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRequestTimeoutMs);
  char buffer[1024];
  while (request.find("\r\n\r\n") == std::string::npos && request.size() < kMaxRequest && !FStop.load()) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) return;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count();
    // With 1900 ms left this waits up to 250, with 100 left up to 100. A result of 0 adds nothing,
    // and the loop checks the flag and the deadline again.
    const int n = Client.Receive(buffer, sizeof buffer, static_cast<std::uint32_t>(std::min<long long>(left, kAcceptSliceMs)));
    if (n < 0) return;
    request.append(buffer, static_cast<std::size_t>(n));
  }
  if (FStop.load()) return;
  Client.SendAll(MetricsHttpAnswer(request, FBody));
  Client.Close();
}

} // namespace tavrel::cli
