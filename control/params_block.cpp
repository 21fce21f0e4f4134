#include "control/params_block.h"

#include <cstdint>
#include <string>

#include "hosting/stream_io.h"
#include "platform/exceptions.h"

namespace tavrel {

void WriteParamsBlock(IStream* stream, const TStringList& params) {
  const std::string text = params.Text();
  if (text.size() > 0xFFFF) throw Exception("Parameter list too long to save");
  const std::uint8_t length[2] = {static_cast<std::uint8_t>(text.size() & 0xFF),
                                  static_cast<std::uint8_t>(text.size() >> 8)};
  StreamWrite(stream, length, 2);
  if (!text.empty()) StreamWrite(stream, text.data(), static_cast<ULONG>(text.size()));
}

TStringList ReadParamsBlock(IStream* stream) {
  std::uint8_t length[2];
  StreamReadExact(stream, length, 2);
  std::string text(static_cast<std::size_t>(length[0] | (length[1] << 8)), '\0');
  if (!text.empty()) StreamReadExact(stream, text.data(), static_cast<ULONG>(text.size()));
  if (const auto nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
  TStringList params;
  params.SetText(text);
  return params;
}

} // namespace tavrel
