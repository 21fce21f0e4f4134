// Publishes a run's metrics (metrics_registry.h) where the monitoring reads them: the --metrics
// file, rewritten once a second and once more at the end (metrics_file.h), and the --metrics-port
// HTTP server (metrics_http.h), which renders them afresh for each scrape.
//
// Threads: the constructor, Finish and the destructor on the run's thread. The ticker thread
// renders and rewrites the file once a second; the server's thread renders per request. Neither
// ever waits for the run's thread (the registry is atomics and its own sampling lock).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace tavrel::cli {

class TRunMetrics;
class TMetricsHttpServer;

class TMetricsPublisher {
public:
  struct TSettings {
    std::string FilePath;                // empty: no file
    std::string Address = "127.0.0.1";   // the server's
    std::uint16_t Port = 0;              // 0: no server
  };
  // Writes the file once and starts listening, so that either problem is found before the run
  // connects: raises EOutputFile (the file) or ESocketError (the address or port).
  TMetricsPublisher(TRunMetrics& Metrics, TSettings Settings);
  ~TMetricsPublisher();  // Finish()
  TMetricsPublisher(const TMetricsPublisher&) = delete;
  TMetricsPublisher& operator=(const TMetricsPublisher&) = delete;

  // Stops the server and the ticker, then writes the file a last time. Returns why a write of the
  // file failed (the first failure), empty when none did. Later calls do nothing.
  std::string Finish();

private:
  void Tick();

  TRunMetrics& FMetrics;
  const TSettings FSettings;
  std::unique_ptr<TMetricsHttpServer> FServer;  // the run's thread makes and ends it
  std::mutex FLock;                // guards FStop and FError
  std::condition_variable FWake;   // FStop set
  bool FStop = false;
  std::string FError;              // the first failed write's reason
  bool FFinished = false;          // the run's thread only
  std::thread FTicker;             // started by the constructor with a file, joined by Finish
};

} // namespace tavrel::cli
