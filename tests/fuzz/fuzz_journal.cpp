// Fuzz target: the results journal of submit-file, which --resume reads back. The input is read as a
// results file as it is, its lines as the time stamps of a split message's parts, and as a script
// that writes a journal through TResultsJournal: lines with chosen numbers, results, recipients,
// details and texts, and possibly a crash that cuts the file at a chosen byte followed by a resumed
// run that appends to it (a line break first, as submit-file's resume does).
//
// What must hold: ReadJournal raises nothing but tavrel::Exception and gives line numbers above 0;
// the stamps of an accepted split message's text come back as written (any stamps without ", " or
// ";"); in a journal the writer wrote, every line written after the last resume is read back, with
// its last result, the time stamp of an acceptance and each part's stamp.
#include <fuzzer/FuzzedDataProvider.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/exceptions.h"
#include "tools/emi_cli/durable_file.h"
#include "tools/emi_cli/results_journal.h"

using namespace tavrel;
using namespace tavrel::cli;

namespace {

void Check(bool ok, int line = __builtin_LINE()) {
  if (ok) return;
  std::fprintf(stderr, "check failed at line %d\n", line);
  std::abort();
}

const char* const kResults[] = {"sent",      "accepted",      "refused",  "no answer",       "not sent", "unknown",
                                "delivered", "not delivered", "buffered", "no notification", "bad input"};

bool IsNotification(const std::string& r) {
  return r == "delivered" || r == "not delivered" || r == "buffered" || r == "no notification";
}

// A text field as the reader gives it back: the writer keeps each record on its line, a line break
// in a field written as a blank.
std::string AsRead(std::string s) {
  for (char& c : s)
    if (c == '\r' || c == '\n') c = ' ';
  return s;
}

bool StampFree(const std::string& s) {
  return s.find(", ") == std::string::npos && s.find(';') == std::string::npos && s.find_first_of("\r\n") == std::string::npos;
}

// A descriptor whose writes go to the file's end, wherever a cut left it, as a resumed run's do.
int Appending(int Fd) {
  Check(Fd >= 0 && ::fcntl(Fd, F_SETFL, O_APPEND) == 0);
  return Fd;
}

// A results file in memory, written through a real TDurableFile (no syncing thread is needed for
// it, but the file is regular, as a results file is).
struct TMemoryFile {
  int Fd = Appending(::memfd_create("journal", 0));
  std::unique_ptr<TDurableFile> File{std::make_unique<TDurableFile>(Fd, "results.csv")};

  std::string Text() const {
    std::string text(static_cast<std::size_t>(::lseek(Fd, 0, SEEK_END)), '\0');
    Check(::pread(Fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size()));
    return text;
  }
  void Cut(std::size_t size) { Check(::ftruncate(Fd, static_cast<off_t>(size)) == 0); }
};

// What a line number's lines written since the last resume say.
struct TExpected {
  std::string Result;  // the last submission result; "" when only notifications came
  std::string Stamp;
  std::vector<std::string> PartStamps;
  bool PartStampsKnown = true;
};

void WriteAndReadBack(FuzzedDataProvider& in) {
  static TMemoryFile file;
  file.Cut(0);
  std::map<long, TExpected> expected;
  {
    TResultsJournal journal(*file.File);
    journal.AddRaw(std::string(kResultsHeader) + "\n");
    const std::size_t header = std::string(kResultsHeader).size() + 1;
    while (in.remaining_bytes() > 0) {
      if (in.ConsumeIntegralInRange(0, 15) == 0) {
        // A crash cuts the file anywhere after its header; the next run appends after a line break.
        journal.Finish();
        const std::string text = file.Text();
        const std::size_t at = in.ConsumeIntegralInRange<std::size_t>(header, text.size());
        file.Cut(at);
        if (text[at - 1] != '\n') journal.AddRaw("\n");
        expected.clear();
        continue;
      }
      const long line = in.ConsumeIntegralInRange<long>(1, 20);
      const std::string result = kResults[in.ConsumeIntegralInRange<std::size_t>(0, std::size(kResults) - 1)];
      const std::string recipient = in.ConsumeRandomLengthString(32);
      const std::string detail = in.ConsumeRandomLengthString(64);
      std::string text;
      std::vector<std::string> stamps;
      if (result == "accepted" && in.ConsumeBool()) {
        for (std::size_t n = in.ConsumeIntegralInRange<std::size_t>(0, 8); n > 0; --n) {
          const std::string stamp = in.ConsumeRandomLengthString(16);
          if (StampFree(stamp)) stamps.push_back(stamp);
        }
        text = PartStampsText(stamps);
        if (stamps.size() < 2) stamps.clear();  // "1 parts accepted" is no split message
      } else {
        text = in.ConsumeRandomLengthString(in.ConsumeBool() ? 64 : 9000);
        stamps = ReadPartStamps(AsRead(text));
      }
      // A longer text is cut where it is written: what is left of it says nothing known here.
      const bool cut = text.size() > kMaxJournalTextOctets;
      journal.Add(line, recipient, result, detail, text);
      TExpected& e = expected[line];
      if (IsNotification(result)) continue;
      e.Result = result;
      if (result == "accepted") {
        e.Stamp = AsRead(detail);
        e.PartStamps = stamps;
        e.PartStampsKnown = !cut;
      }
    }
    journal.Finish();
  }

  std::istringstream back(file.Text());
  const std::map<long, TJournalEntry> entries = ReadJournal(back, "results.csv");
  for (const auto& [line, e] : expected) {
    const auto it = entries.find(line);
    Check(it != entries.end());
    if (e.Result.empty()) continue;
    Check(it->second.Result == e.Result);
    if (e.Result == "accepted") {
      Check(it->second.Stamp == e.Stamp);
      if (e.PartStampsKnown) Check(it->second.PartStamps == e.PartStamps);
    }
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);

  try {
    std::istringstream in(input);
    for (const auto& [line, entry] : ReadJournal(in, "results.csv")) Check(line > 0);
  } catch (const Exception&) {
    // not a results file: refused with a message
  }

  // The input's lines as stamps, those with ", " or ";" left out.
  std::vector<std::string> stamps;
  for (std::size_t at = 0; at <= input.size() && stamps.size() < 300;) {
    const std::size_t end = std::min(input.find('\n', at), input.size());
    const std::string stamp = input.substr(at, end - at);
    if (stamp.find(", ") == std::string::npos && stamp.find(';') == std::string::npos) stamps.push_back(stamp);
    at = end + 1;
  }
  const std::vector<std::string> back = ReadPartStamps(PartStampsText(stamps));
  Check(stamps.size() >= 2 && stamps.size() <= 255 ? back == stamps : back.empty());
  const std::vector<std::string> read = ReadPartStamps(input);
  Check(read.empty() || ReadPartStamps(PartStampsText(read)) == read);

  FuzzedDataProvider script(data, size);
  WriteAndReadBack(script);
  return 0;
}
