// Fuzz target: the codec's receive side with no engine around it. The input is a byte stream from an
// SMSC; it is cut into frames whole and again in pieces whose sizes the input itself chooses, each
// frame is validated and parsed, and operations 52 and 53 go through their decoders. The input is also
// given to both decoders as a data string, so that they are reached without a valid checksum.
//
// What must hold: no crash and no sanitizer report; the cutter returns the same frames however the
// stream is split; every frame starts with STX and ends with ETX, holds no other STX or ETX and is no
// longer than the longest valid frame; what waits in the cutter stays bounded; a frame that validates
// parses or raises EConvertError, and nothing else escapes the decoders.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "emi/delivery_items.h"
#include "emi/format.h"
#include "emi/frame_reader.h"
#include "platform/exceptions.h"

using namespace tavrel;

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

void Decode(std::uint8_t ot, const std::string& data) {
  try {
    if (ot == 52) DecodeDeliverySM(data);
    if (ot == 53) DecodeDeliveryNotification(data);
  } catch (const EConvertError&) {
    // an SMSC's malformed number: the engine drops the item
  }
}

// Pieces of up to 97 bytes, or up to 97 x 64 in a stream repeated past the longest valid frame.
std::vector<std::string> Cut(std::string_view stream, std::string_view steps, std::size_t scale) {
  TFrameCutter cutter;
  std::vector<std::string> frames;
  std::string frame;
  std::size_t at = 0, step = 0;
  while (at < stream.size()) {
    std::size_t n = stream.size() - at;
    if (!steps.empty()) n = (1 + static_cast<unsigned char>(steps[step++ % steps.size()]) % 97) * scale;
    if (n > stream.size() - at) n = stream.size() - at;
    cutter.Feed(stream.substr(at, n));
    at += n;
    while (cutter.Next(frame)) frames.push_back(frame);
    // What waits is bounded by the longest valid frame plus the last piece.
    Check(cutter.Pending() <= TFrameCutter::MaxFrameSize + n);
  }
  return frames;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // The first bytes choose the piece sizes of the split run; the whole input is the stream, or, when
  // it starts with 'L', the input repeated past the longest valid frame.
  const std::string_view steps = input.substr(0, input.size() < 8 ? input.size() : 8);
  std::string stream(input);
  const bool repeated = !input.empty() && input[0] == 'L';
  if (repeated)
    while (stream.size() <= TFrameCutter::MaxFrameSize + 64) stream += input;

  const std::vector<std::string> whole = Cut(stream, {}, 1);
  const std::vector<std::string> split = Cut(stream, steps, repeated ? 64 : 1);
  Check(whole == split);

  // A repeated stream holds the same frames many times over: the first few say all there is.
  std::size_t checked = 0;
  for (const std::string& frame : whole) {
    if (repeated && ++checked > 16) break;
    Check(frame.size() >= 2 && frame.front() == STX && frame.back() == ETX);
    Check(frame.find(ETX) == frame.size() - 1);
    Check(frame.find(STX, 1) == std::string::npos);
    Check(frame.size() <= TFrameCutter::MaxFrameSize);
    std::string body;
    if (ValidateFrame(frame, body) != TFrameVerdict::Ok) continue;
    Check(body.size() + 4 == frame.size());
    std::uint8_t ot = 0, trn = 0;
    bool result = false;
    std::string fields;
    try {
      ParseFrame(body, ot, trn, result, fields);
    } catch (const EConvertError&) {
      continue;
    }
    if (!result) Decode(ot, fields);
  }

  const std::string asData(input);
  Decode(52, asData);
  Decode(53, asData);
  return 0;
}
