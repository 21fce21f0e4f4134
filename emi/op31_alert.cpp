/*
 * Fills the alert's data fields by position and joins them: AdC "123" gives "123/0539".
 */
#include "emi/op31_alert.h"

#include <vector>

#include "emi/format.h"

namespace tavrel {

std::string BuildAlertData(std::string_view AdC) {
  std::vector<std::string> fields(op31::Count);
  fields[op31::AdC] = AdC;
  fields[op31::PID] = "0539";
  return JoinFields(fields);
}

} // namespace tavrel
