// Path, file and system helpers of the extension-host library.
//
// Paths are POSIX: the helpers named after the backslash work on '/', the real
// separator (AddBackSlash("a") is "a/"), except ToDOSSlashes, which turns every '/'
// into '\' for texts meant for other systems.
//
// API summary
//   paths:   ToDOSSlashes, ToOSSlashes, ChangeDir, AddBackSlash, NoBackSlash,
//            GetAbsoluteFileName, GetTempDirectory, GetTempFile
//   files:   PCharLen, WindowsWriteFile
//   desktop: ShowMessageWindow (standard error here), ProcessWindowsMessageQueue,
//            LaunchWebBrowser
//   ids:     MakeUUID, RawUUID, MakeUUIDPacked, GetUserName, GetComputerName
//   sizes:   SizeStampPrefix, SizeStamp
// All functions are thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace bv::isapi {

std::string ToDOSSlashes(std::string_view text);  // every '/' to '\'
std::string ToOSSlashes(std::string_view text);   // every '\' to '/', this system's separator
// The absolute, lexically normalised form of folder joined with relative.
std::string ChangeDir(std::string_view folder, std::string_view relative);
std::string AddBackSlash(std::string_view path);  // ensures one trailing '/'
std::string NoBackSlash(std::string_view path);   // removes one trailing '/'
// path when it is absolute, else path joined to baseFolder.
std::string GetAbsoluteFileName(std::string_view baseFolder, std::string_view path);
std::string GetTempDirectory();  // $TMPDIR or /tmp, with a trailing '/'
// Creates a new empty file there whose name starts with prefix; its path, or "".
std::string GetTempFile(std::string_view prefix);

size_t PCharLen(const char* text);  // 0 for nullptr
// Writes all of data to the descriptor; true when everything was written.
bool WindowsWriteFile(int fd, const void* data, size_t size);

// The caption and text as one warning line on standard error (no desktop here).
void ShowMessageWindow(std::string_view caption, std::string_view text);
// Handles the messages waiting in the calling thread's loop; nothing without one.
void ProcessWindowsMessageQueue();
// Opens url with the desktop's program for web pages (xdg-open), not waiting for
// it; true when it started. showMode is accepted for the callers' sake.
bool LaunchWebBrowser(std::string_view url, int showMode);

std::string MakeUUID();        // new random UUID, "8-4-4-4-12" upper-case hex, no braces
std::string RawUUID();         // the same 32 digits without dashes
std::string MakeUUIDPacked();  // a new UUID's 16 bytes
std::string GetUserName();     // the effective user's login name
std::string GetComputerName(); // host name, at most 15 bytes

// Below 1024 "<n>b"; then n/1024 "0.00kb" up to 1 023 999; n/1 024 000 "mb" up to
// 1 023 999 999; above, n/1 024 000 000 "gb" (decimal thousands of 1024, '.' always).
std::string SizeStampPrefix(uint64_t bytes);
std::string SizeStamp(uint64_t bytesPerSecond);  // the same with "bps", "kbps", "mbps", "gbps"

}  // namespace bv::isapi
