/*
 * Moves the parameter block between a stream and the encoder and decoder of params_format.cpp,
 * handing them the current user's protection as callbacks.
 */
#include "control/params_block.h"

#include "control/protected_secret.h"
#include "hosting/com/stream_io.h"

namespace tavrel {

void WriteParamsBlock(IStream* stream, const TStringList& params) {
  // Encoded in full before the first write, so a refused save leaves the stream untouched.
  const std::string block = EncodeParamsBlock(params, ProtectForCurrentUser);
  StreamWrite(stream, block.data(), static_cast<ULONG>(block.size()));
}

TDecodedParams ReadParamsBlock(IStream* stream) {
  std::uint8_t length[2];
  StreamReadExact(stream, length, 2);
  // Only the counted bytes are read, which leaves the stream at whatever follows the block.
  std::string text(ParamsTextLength(length), '\0');
  if (!text.empty()) StreamReadExact(stream, text.data(), static_cast<ULONG>(text.size()));
  return DecodeParamsText(text, UnprotectForCurrentUser);
}

} // namespace tavrel
