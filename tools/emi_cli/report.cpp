/*
 * Counts journal entries by state and prints them as CSV, JSON or text. RunReport loads the
 * journal into a map sorted by input line, so rows come out in input order, and takes each row's
 * state from FinalState and its note from NoteOf. The text and JSON forms then pass the same map
 * through CountResults for their totals; CSV has rows only. A journal that cannot be read ends the
 * command before anything goes to Out.
 */
#include "tools/emi_cli/report.h"

#include <cstdio>

#include "emi/text/unicode.h"
#include "emi/text/visible_text.h"
#include "tools/emi_cli/csv_input.h"

namespace tavrel::cli {

// Picks one submission counter by reference, then at most one notification counter. An accepted
// and delivered entry raises both Accepted and Delivered, yet Sent() grows by one. To take an
// entry away with -1, pass it as it was when added: a changed Result or Notice would lower a
// different counter.
void TResultCounts::Add(const TJournalEntry& E, int Sign) {
  const std::string& r = E.Result;
  // The last case also takes an empty Result, as when the journal holds nothing but a notification
  // for the line.
  long& bySubmission = r == "accepted" ? Accepted
                       : r == "refused"  ? Refused
                       : r == "not sent" ? NotSent
                       : r == "bad input" ? BadInput
                                          : Unknown;  // sent, unknown, no answer
  bySubmission += Sign;
  if (E.Notice == "delivered") Delivered += Sign;
  else if (E.Notice == "not delivered") NotDelivered += Sign;
  else if (E.Notice == "no notification") NoNotification += Sign;
  else if (E.Notice == "buffered") Buffered += Sign;
}

// Adds field by field, so a new counter has to be added here too or merged totals will miss it.
TResultCounts& TResultCounts::operator+=(const TResultCounts& O) {
  Accepted += O.Accepted;
  Refused += O.Refused;
  Unknown += O.Unknown;
  NotSent += O.NotSent;
  BadInput += O.BadInput;
  Delivered += O.Delivered;
  NotDelivered += O.NotDelivered;
  NoNotification += O.NoNotification;
  Buffered += O.Buffered;
  return *this;
}

TResultCounts CountResults(const std::map<long, TJournalEntry>& Entries) {
  TResultCounts c;
  for (const auto& [line, e] : Entries) c.Add(e);
  return c;
}

std::string CountsText(const TResultCounts& C, bool Notifications) {
  std::string text = "messages sent " + std::to_string(C.Sent()) + ": accepted " + std::to_string(C.Accepted) +
                     ", refused " + std::to_string(C.Refused) + ", unknown or unanswered " +
                     std::to_string(C.Unknown) + ", not sent " + std::to_string(C.NotSent) +
                     "; bad lines skipped " + std::to_string(C.BadInput);
  // The text form folds "no notification" into the not delivered figure and names buffered ones
  // only when there are some; CountsJson keeps them apart and lists zeros.
  if (Notifications)
    text += "; delivered " + std::to_string(C.Delivered) + ", not delivered or no notification " +
            std::to_string(C.NotDelivered + C.NoNotification) +
            (C.Buffered > 0 ? ", buffered (no final notification yet) " + std::to_string(C.Buffered) : "");
  return text;
}

std::string CountsJson(const TResultCounts& C) {
  // "sent" is worked out, not stored: 5 accepted, 1 refused and 2 unknown give 8.
  const std::pair<const char*, long> fields[] = {
      {"sent", C.Sent()},           {"accepted", C.Accepted},         {"refused", C.Refused},
      {"unknown", C.Unknown},       {"not_sent", C.NotSent},          {"bad_input", C.BadInput},
      {"delivered", C.Delivered},   {"not_delivered", C.NotDelivered}, {"no_notification", C.NoNotification},
      {"buffered", C.Buffered}};
  std::string json = "{";
  // A length above 1 means that a field already follows the brace, so a comma is due.
  for (const auto& [name, value] : fields)
    json += std::string(json.size() > 1 ? ", " : "") + "\"" + name + "\": " + std::to_string(value);
  return json + "}";
}

std::string JsonString(std::string_view Text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < Text.size();) {
    const unsigned char c = static_cast<unsigned char>(Text[i]);
    if (c < 0x80) {
      if (c < 0x20 || c == 0x7F) {
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\u%04x", c);
        out += escape;
      } else {
        if (c == '"' || c == '\\') out += '\\';
        out += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    char32_t code;
    const std::size_t size = Utf8Next(Text, i, code);
    // A real U+FFFD in the text decodes to the same code as a malformed octet, so the three source
    // octets tell them apart: the real one is copied, the malformed one escaped.
    if (code == ReplacementChar && Text.substr(i, 3) != "\xEF\xBF\xBD") out += "\\ufffd";
    else out.append(Text.substr(i, size));
    i += size;
  }
  return out + "\"";
}

namespace {

constexpr const char* kNeverAnswered = "written, never answered: the SMSC may or may not have it";

// The note of a line whose last word is a "sent" line: nothing else says what happened to it.
std::string NoteOf(const TJournalEntry& E) {
  return E.Result == "sent" && E.Notice.empty() && E.Note.empty() ? kNeverAnswered : E.Note;
}

} // namespace

int RunReport(const TOptions& O, std::ostream& Out, std::ostream& Err) {
  std::map<long, TJournalEntry> entries;
  // The missing-file handler stands first because the general one would otherwise take that case
  // too.
  try {
    entries = ReadJournal(O.ResultsPath);
  } catch (const EFileMissing&) {
    Err << "error: cannot read the results file '" << VisibleText(O.ResultsPath) << "': it does not exist" << std::endl;
    return kExitUsage;
  } catch (const Exception& e) {
    Err << "error: " << VisibleText(e.Message()) << std::endl;
    return kExitUsage;
  }
  switch (O.ReportFormat) {
    case TReportFormat::Csv:
      Out << "line,recipient,state,detail,note\n";
      for (const auto& [line, e] : entries)
        Out << line << ',' << CsvField(e.Recipient) << ',' << CsvField(FinalState(e)) << ',' << CsvField(e.Detail)
            << ',' << CsvField(NoteOf(e)) << '\n';
      break;
    case TReportFormat::Json: {
      Out << "{\n  \"results\": " << JsonString(O.ResultsPath) << ",\n  \"lines\": [";
      // Changes after the first row, so commas fall between rows and none follows the last, which
      // JSON would not allow.
      const char* separator = "\n";
      for (const auto& [line, e] : entries) {
        Out << separator << "    {\"line\": " << line << ", \"recipient\": " << JsonString(e.Recipient)
            << ", \"state\": " << JsonString(FinalState(e)) << ", \"detail\": " << JsonString(e.Detail)
            << ", \"note\": " << JsonString(NoteOf(e)) << "}";
        separator = ",\n";
      }
      // Without rows the list closes on its own line as [].
      Out << (entries.empty() ? "],\n" : "\n  ],\n") << "  \"counts\": " << CountsJson(CountResults(entries))
          << "\n}\n";
      break;
    }
    case TReportFormat::Text: {
      // What the file holds came from the input and the SMSC: shown with its control characters as
      // escapes, never steering the terminal.
      const auto pad = [](std::string Text, std::size_t Width) {
        // A longer text is kept whole and pushes the rest of its row to the right.
        if (Text.size() < Width) Text.append(Width - Text.size(), ' ');
        return Text;
      };
      char number[24];
      Out << "    line  " << pad("recipient", 22) << "  " << pad("state", 15) << "  detail\n";
      bool notices = false;
      for (const auto& [line, e] : entries) {
        // One entry with a notification is enough to bring the delivery figures into the summary.
        notices = notices || !e.Notice.empty();
        const std::string note = NoteOf(e);
        const std::string detail = e.Detail + (!e.Detail.empty() && !note.empty() ? "; " : "") + note;
        // Eight places match the width of the "    line" heading.
        std::snprintf(number, sizeof number, "%8ld", line);
        Out << number << "  " << pad(VisibleText(e.Recipient), 22) << "  " << pad(VisibleText(FinalState(e)), 15) << "  "
            << VisibleText(detail) << '\n';
      }
      Out << CountsText(CountResults(entries), notices) << '\n';
      break;
    }
  }
  Out.flush();
  return kExitOk;
}

} // namespace tavrel::cli
