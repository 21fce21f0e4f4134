/*
 * Clears the process's dumpable flag on Linux, then reports its actual state.
 */
#include "tools/emi_cli/core_dumps.h"

#ifdef __linux__
#include <sys/prctl.h>
#endif

namespace tavrel::cli {

bool KeepOutOfCoreDumps(bool Debug) {
#ifdef __linux__
  if (!Debug) ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  // Asked of the kernel, so a failed clear cannot pass for success.
  return ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 0;
#else
  (void)Debug;
  return false;
#endif
}

} // namespace tavrel::cli
