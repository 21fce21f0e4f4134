// A log sink for tests that keeps every line the engine logs, to look for one afterwards.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "connection/logger.h"

namespace tavrel::test {

class TLineLogger : public TLogger {
public:
  explicit TLineLogger(TComponent* owner) : TLogger(owner) {}
  std::vector<std::string> Lines() const {
    std::lock_guard<std::mutex> guard(FMutex);
    return FLines;
  }
  bool Has(const std::string& part) const {
    for (const auto& line : Lines())
      if (line.find(part) != std::string::npos) return true;
    return false;
  }

protected:
  void DoOpen() override {}
  void DoClose() override {}
  std::string FormatLine(const std::string&, std::uint8_t, const std::string& aText) override {
    std::lock_guard<std::mutex> guard(FMutex);
    FLines.push_back(aText);
    return aText;
  }
  void WriteLine(const std::string&) override {}

private:
  mutable std::mutex FMutex;  // guards FLines: lines come from the reader and the main thread
  std::vector<std::string> FLines;
};

} // namespace tavrel::test
