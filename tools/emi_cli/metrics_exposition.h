// The Prometheus text exposition format (version 0.0.4), as node_exporter's textfile collector and a
// Prometheus scrape read it: per metric family a "# HELP" and a "# TYPE" line, then its samples,
// one per line, "name{label="value",...} value". Builds text only; no I/O.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tavrel::cli {

class TExposition {
public:
  using TLabels = std::vector<std::pair<std::string, std::string>>;

  // Starts a family; Type is "counter", "gauge" or "histogram". Help is one line of plain text.
  void Family(const std::string& Name, const char* Type, const std::string& Help);
  // A sample of the family started last (Name may carry its _bucket, _sum or _count suffix).
  void Sample(const std::string& Name, const TLabels& Labels, double Value);
  void Sample(const std::string& Name, const TLabels& Labels, std::uint64_t Value);
  void Sample(const std::string& Name, std::uint64_t Value) { Sample(Name, {}, Value); }
  void Sample(const std::string& Name, double Value) { Sample(Name, {}, Value); }

  const std::string& Text() const { return FText; }

private:
  void Head(const std::string& Name, const TLabels& Labels);
  std::string FText;
};

// A sample value as the format reads it: integers as they are, others with enough digits to read
// back the same double; "+Inf", "-Inf", "NaN".
std::string ExpositionNumber(double Value);

} // namespace tavrel::cli
