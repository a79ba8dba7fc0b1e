// SHA-256 of a file, for checking downloads against the digest their information file
// names. Any thread.
#pragma once

#include <string>

namespace zoz {

// Lower-case hex digest of the file's bytes; "" when it cannot be read.
std::string FileSha256Hex(const std::string& path);

}  // namespace zoz
