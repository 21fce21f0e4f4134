/*
 * Fills the login's data fields by position; unset ones stay empty but keep their separators.
 */
#include "emi/op60_login.h"

#include <vector>

#include "emi/format.h"
#include "emi/hex.h"

namespace tavrel {

std::string BuildLoginData(std::string_view User, std::string_view Password) {
  std::vector<std::string> fields(op60::Count);
  fields[op60::OAdC] = User;
  fields[op60::OTON] = "6";
  fields[op60::ONPI] = "5";
  fields[op60::STYP] = "1";
  // As hexadecimal digits, a "/" in Password cannot split the field.
  fields[op60::PWD] = StrToHex(Password);
  fields[op60::VERS] = "0100";
  return JoinFields(fields);
}

} // namespace tavrel
