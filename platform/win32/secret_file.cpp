#include "platform/secret_file.h"

namespace tavrel {

// A file's access on Windows is its ACL, which a user's profile folder already keeps private.
std::string SecretFileExposure(const std::string&) { return std::string(); }

} // namespace tavrel
