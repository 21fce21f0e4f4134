/*
 * Builds metrics text by appending to one string, which Text hands out. Family opens a metric with
 * its HELP and TYPE lines; both Sample overloads let Head write the name and labels, then add the
 * value and a line end. The order of calls is not checked, so a caller starts a family before
 * adding its samples.
 */
#include "tools/emi_cli/metrics_exposition.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace tavrel::cli {

namespace {

// HELP text escapes the backslash and the line end; a label value the quote as well.
std::string Escape(const std::string& Text, bool Quote) {
  std::string out;
  for (char c : Text) {
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else if (c == '"' && Quote) out += "\\\"";
    else out += c;
  }
  return out;
}

} // namespace

std::string ExpositionNumber(double Value) {
  if (std::isnan(Value)) return "NaN";
  if (std::isinf(Value)) return Value > 0 ? "+Inf" : "-Inf";
  char text[40];
  // Whole numbers print plainly: 10 gives "10", where the loop below would stop at one digit with
  // "1e+01".
  if (Value == std::floor(Value) && std::fabs(Value) < 1e15) {
    std::snprintf(text, sizeof text, "%.0f", Value);
    return text;
  }
  // The shortest form that reads back as the same double: 0.005, not 0.0050000000000000001.
  for (int digits = 1; digits <= 17; ++digits) {
    // Seventeen significant digits bring back any finite double, so the last round matches at the
    // latest. 0.025 gives "0.03" at one digit and stops at two.
    std::snprintf(text, sizeof text, "%.*g", digits, Value);
    if (std::strtod(text, nullptr) == Value) break;
  }
  return text;
}

void TExposition::Family(const std::string& Name, const char* Type, const std::string& Help) {
  FText += "# HELP " + Name + " " + Escape(Help, false) + "\n";
  FText += "# TYPE " + Name + " " + Type + "\n";
}

void TExposition::Head(const std::string& Name, const TLabels& Labels) {
  FText += Name;
  if (!Labels.empty()) {
    FText += '{';
    for (std::size_t i = 0; i < Labels.size(); ++i)
      FText += (i == 0 ? "" : ",") + Labels[i].first + "=\"" + Escape(Labels[i].second, true) + "\"";
    FText += '}';
  }
  FText += ' ';
}

void TExposition::Sample(const std::string& Name, const TLabels& Labels, double Value) {
  Head(Name, Labels);
  FText += ExpositionNumber(Value) + "\n";
}

void TExposition::Sample(const std::string& Name, const TLabels& Labels, std::uint64_t Value) {
  Head(Name, Labels);
  FText += std::to_string(Value) + "\n";
}

} // namespace tavrel::cli
