// The faults of the matrix: what an SMSC (hostile, broken or unlucky) can do to the host, one row each.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tests/fault_matrix/matrix_run.h"

namespace tavrel::matrix {

struct TFaultCase {
  std::string Name;                         // short, unique: selects the row on the command line
  std::string Fault;                        // what the SMSC does, as the table shows it
  THostTiming Timing;                       // the host's engine timing for this row
  std::function<void(TMatrixRun&)> Play;    // opens the host, applies the fault, drives both sides
};

const std::vector<TFaultCase>& FaultCases();

} // namespace tavrel::matrix
