/*
 * Keeps a metrics file and an HTTP endpoint current from one registry, both through Render. The
 * constructor writes the file, opens the server and then starts the ticker; Finish ends the
 * server, joins the ticker and writes the file once more. A write that fails after construction
 * leaves its reason in FError for Finish to return.
 */
#include "tools/emi_cli/metrics_publisher.h"

#include <chrono>

#include "platform/exceptions.h"
#include "tools/emi_cli/metrics_file.h"
#include "tools/emi_cli/metrics_http.h"
#include "tools/emi_cli/metrics_registry.h"

namespace tavrel::cli {

namespace {
constexpr std::chrono::seconds kFileInterval{1};
} // namespace

TMetricsPublisher::TMetricsPublisher(TRunMetrics& Metrics, TSettings Settings)
    : FMetrics(Metrics), FSettings(std::move(Settings)) {
  if (!FSettings.FilePath.empty()) ReplaceFileAtomically(FSettings.FilePath, FMetrics.Render());
  if (FSettings.Port != 0)
    FServer = std::make_unique<TMetricsHttpServer>(FSettings.Address, FSettings.Port, [this] { return FMetrics.Render(); });
  // Started last: if the server raised with the ticker already running, destroying the unjoined
  // thread would end the process.
  if (!FSettings.FilePath.empty()) FTicker = std::thread([this] { Tick(); });
}

TMetricsPublisher::~TMetricsPublisher() {
  try {
    Finish();
  } catch (const std::exception&) {
    // Finish reports a failed write by its result; nothing else of it raises but memory.
  }
}

void TMetricsPublisher::Tick() {
  std::unique_lock<std::mutex> lock(FLock);
  while (!FWake.wait_for(lock, kFileInterval, [this] { return FStop; })) {
    // Rendering and writing go on without the lock, so that Finish can set FStop without waiting
    // for the disk.
    lock.unlock();
    std::string error;
    try {
      ReplaceFileAtomically(FSettings.FilePath, FMetrics.Render());
    } catch (const Exception& e) {
      error = e.Message();
    }
    lock.lock();
    if (FError.empty()) FError = error;
  }
}

std::string TMetricsPublisher::Finish() {
  if (FFinished) return std::string();
  FFinished = true;
  FServer.reset();
  {
    std::lock_guard<std::mutex> guard(FLock);
    FStop = true;
  }
  FWake.notify_all();
  if (FTicker.joinable()) FTicker.join();
  // The ticker has been joined, so this write has the temporary file to itself and FError needs no
  // lock.
  if (!FSettings.FilePath.empty()) {
    try {
      ReplaceFileAtomically(FSettings.FilePath, FMetrics.Render());
    } catch (const Exception& e) {
      if (FError.empty()) FError = e.Message();
    }
  }
  return FError;
}

} // namespace tavrel::cli
