// Files that hold a secret (a password) must be their owner's alone: anyone else who can read one can
// use the secret, and anyone who can write one can plant a secret of their own.
#pragma once

#include <string>

namespace tavrel {

// "" when Path is private to its owner (or the system keeps access by ACLs, as Windows does);
// otherwise what is wrong, for a message: "other users can read it (mode 0644)".
std::string SecretFileExposure(const std::string& Path);

} // namespace tavrel
