/*
 * Refills the stream's buffer through ReadSome, turning both its end and its failure into eof;
 * FFailed tells them apart.
 */
#include "platform/input_stream.h"

namespace tavrel {

TInterruptibleInput::int_type TInterruptibleInput::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  const long got = ReadSome();
  if (got <= 0) {
    FFailed = FFailed || got < 0;
    return traits_type::eof();
  }
  setg(FBuffer, FBuffer, FBuffer + got);
  return traits_type::to_int_type(*gptr());
}

} // namespace tavrel
