// A process that holds the SMSC password keeps it out of core dumps: a dump lands in a file (or a
// crash collector) that others may read, with the password in it in clear.
#pragma once

namespace tavrel::cli {

// Makes the process non-dumpable (Linux: no core file, no ptrace by other processes of the user)
// unless Debug asks for dumps. True when the process is non-dumpable afterwards; a system without
// the switch returns false and changes nothing.
bool KeepOutOfCoreDumps(bool Debug);

} // namespace tavrel::cli
