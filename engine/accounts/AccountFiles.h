// Whole-file reading and atomic writing for the account's folder-permission files.
#pragma once

#include <string>
#include <string_view>

namespace bv::accounts {

inline constexpr size_t kMaxPathsFileBytes = 16u << 20;

enum class ReadResult { Ok, Missing, Failed };

// Reads the whole file; Missing when it does not exist, Failed when it exists but
// cannot be read or is larger than the cap.
ReadResult ReadWholeFile(const std::string& path, std::string& text, size_t cap = kMaxPathsFileBytes);

// Writes text to a temporary file beside path, syncs it and renames it over path,
// so readers see the old or the new file, never a part. False when any step fails
// (the old file then stays).
bool WriteFileAtomically(const std::string& path, std::string_view text, unsigned mode = 0600);

// Removes the file; a missing file is not an error.
bool RemoveFile(const std::string& path);

}  // namespace bv::accounts
