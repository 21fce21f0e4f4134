/*
 * Moves whole blocks through an IStream and turns failures and short transfers into EOleSysError.
 */
#include "hosting/com/stream_io.h"

#include "hosting/com/ole_error.h"

namespace tavrel {

ULONG StreamRead(IStream* stream, void* buffer, ULONG size) {
  ULONG total = 0;
  while (total < size) {
    ULONG got = 0;
    // Continues after a short read: with 4 of 10 bytes in, it asks for 6 at offset 4.
    HRESULT hr = stream->Read(static_cast<BYTE*>(buffer) + total, size - total, &got);
    if (FAILED(hr)) OleCheck(hr);
    // Success with no bytes means the end; without this the loop would never finish.
    if (got == 0) break;
    total += got;
  }
  return total;
}

void StreamReadExact(IStream* stream, void* buffer, ULONG size) {
  if (StreamRead(stream, buffer, size) != size) throw EOleSysError("Stream read error", STG_E_READFAULT);
}

void StreamWrite(IStream* stream, const void* buffer, ULONG size) {
  ULONG written = 0;
  OleCheck(stream->Write(buffer, size, &written));
  if (written != size) throw EOleSysError("Stream write error", STG_E_WRITEFAULT);
}

} // namespace tavrel
