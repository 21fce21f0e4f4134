// Whole reads and writes on an IStream, raising EOleSysError on failure.
#pragma once

#include <windows.h>
#include <objidl.h>

namespace tavrel {

// Raises when the stream fails or ends before size bytes.
void StreamReadExact(IStream* stream, void* buffer, ULONG size);
// The number of bytes read: fewer than size only at the end of the stream.
ULONG StreamRead(IStream* stream, void* buffer, ULONG size);
void StreamWrite(IStream* stream, const void* buffer, ULONG size);

} // namespace tavrel
