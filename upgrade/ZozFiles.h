// File helpers of the HTTP client: sizes, the attribute set, folders.
// Any thread.
#pragma once

#include <cstdint>
#include <string>

namespace zoz {

enum ZozFileAttribute : uint8_t {
  atrArchive = 1 << 0,
  atrHidden = 1 << 1,
  atrReadOnly = 1 << 2,
  atrSystem = 1 << 3,
  atrTemporary = 1 << 4,
  atrOffline = 1 << 5,
};
using ZozFileAttributes = uint8_t;  // a set of ZozFileAttribute bits

// Size in bytes, or -1 when the file cannot be read.
int64_t ExtractFileSize(const std::string& fileName);

// Only read-only has a counterpart here (no write permission bits); archive
// is always reported, hidden when the name starts with '.'. The other
// attributes are accepted and have no effect.
bool GetFileAttr(const std::string& fileName, ZozFileAttributes& attributes);
bool SetFileAttr(const std::string& fileName, ZozFileAttributes attributes);

// $TMPDIR (or /tmp) with a trailing '/'; the current folder when it is missing.
std::string GetTempDir();
bool DirectoryExists(const std::string& path);

}  // namespace zoz
