/*
 * Puts POSIX calls and engine helpers behind the extension-host library's names. The path
 * functions forward to the shell and HTTP path helpers, while the temp-file, write, user, host and
 * browser functions call the system directly. The three UUID functions share newUuid, which fills
 * 16 bytes from the kernel's random source through randomBytes and then stamps the version and
 * variant bits. RawUUID builds its text with HexDump and Filter from the text helpers, and
 * MakeUUID cuts that text into groups. The two size stamps share sizeText and differ only in their
 * unit suffixes.
 */
#include "engine/web/isapi/DXSystem.h"

#include <pwd.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/net/http/HttpSrvHelpers.h"
#include "engine/shell/PathHelpers.h"
#include "engine/web/isapi/DXText.h"
#include "platform/ChildProcess.h"
#include "platform/EventLoop.h"
#include "platform/ServiceLog.h"

namespace bv::isapi {
namespace {

// getrandom can return fewer bytes than asked for, or fail with EINTR when a signal arrives, so
// the loop asks again for the rest and retries on EINTR.
void randomBytes(unsigned char* out, size_t size) {
  size_t got = 0;
  while (got < size) {
    ssize_t n = ::getrandom(out + got, size - got, 0);
    if (n > 0) got += static_cast<size_t>(n);
    else if (errno != EINTR) break;
  }
}

// Version 4 (random) UUID bytes.
void newUuid(unsigned char bytes[16]) {
  randomBytes(bytes, 16);
  // The high nibble of byte 6 becomes 4 (version 4) and the top two bits of byte 8 become 10 (the
  // RFC 4122 variant); the other 122 bits stay random.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
}

std::string sizeText(uint64_t n, const char* unit0, const char* unit1, const char* unit2, const char* unit3) {
  if (n < 1024) return std::to_string(n) + unit0;
  double value;
  const char* unit;
  // The divisors are 1024, then 1 024 000, then 1 024 000 000. For example, 1536 gives "1.50kb"
  // and 1 500 000 gives 1 500 000 / 1 024 000 = "1.46mb".
  if (n <= 1'023'999) value = n / 1024.0, unit = unit1;
  else if (n <= 1'023'999'999) value = n / 1'024'000.0, unit = unit2;
  else value = n / 1'024'000'000.0, unit = unit3;
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.2f%s", value, unit);  // "C" locale: the engine never sets another
  return buf;
}

}  // namespace

std::string ToDOSSlashes(std::string_view text) { return net::Httpsrv::UnixPathToDosPath(text); }
std::string ToOSSlashes(std::string_view text) { return shell::BackslashesToSlashes(text); }

std::string ChangeDir(std::string_view folder, std::string_view relative) {
  return shell::FullPathOf(shell::JoinPath(folder, relative));
}

std::string AddBackSlash(std::string_view path) {
  std::string out(path);
  shell::AddTrailingBackslash(out);
  return out;
}

std::string NoBackSlash(std::string_view path) {
  std::string out(path);
  shell::StripTrailingBackslash(out);
  return out;
}

std::string GetAbsoluteFileName(std::string_view baseFolder, std::string_view path) {
  if (!path.empty() && path.front() == '/') return std::string(path);
  return shell::JoinPath(baseFolder, path);
}

std::string GetTempDirectory() {
  const char* env = std::getenv("TMPDIR");
  return AddBackSlash(env != nullptr && *env != '\0' ? env : "/tmp");
}

std::string GetTempFile(std::string_view prefix) {
  std::string name = GetTempDirectory() + std::string(prefix) + "XXXXXX";
  // mkstemp replaces the six X's in place and creates the file exclusively, so the name never
  // belongs to a file that already existed; the descriptor is closed and only the path is
  // returned.
  int fd = ::mkstemp(name.data());
  if (fd < 0) return {};
  ::close(fd);
  return name;
}

size_t PCharLen(const char* text) { return text == nullptr ? 0 : std::strlen(text); }

bool WindowsWriteFile(int fd, const void* data, size_t size) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    // A write of zero bytes would otherwise loop forever, so it counts as a failure, as does any
    // error other than EINTR.
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

void ShowMessageWindow(std::string_view caption, std::string_view text) {
  std::string line(caption);
  line += ": ";
  line.append(text);
  plat::StandardErrorLine(line, plat::LogLevel::Warning);
}

void ProcessWindowsMessageQueue() {
  if (plat::EventLoop* loop = plat::EventLoop::Current()) loop->ProcessMessages();
}

bool LaunchWebBrowser(std::string_view url, int /*showMode*/) {
  return plat::SpawnDetached("xdg-open", {"xdg-open", std::string(url)});
}

std::string RawUUID() {
  unsigned char b[16];
  newUuid(b);
  // HexDump gives "XX " for each byte; removing the blanks leaves 32 upper-case hex digits.
  return Filter(HexDump(std::string_view(reinterpret_cast<char*>(b), 16)), " ");
}

std::string MakeUUID() {
  std::string raw = RawUUID();
  return raw.substr(0, 8) + "-" + raw.substr(8, 4) + "-" + raw.substr(12, 4) + "-" + raw.substr(16, 4) + "-" +
         raw.substr(20);
}

std::string MakeUUIDPacked() {
  unsigned char b[16];
  newUuid(b);
  return std::string(reinterpret_cast<char*>(b), 16);
}

std::string GetUserName() {
  struct passwd pw {};
  struct passwd* found = nullptr;
  char buf[4096];
  // A failed lookup, a user with no entry, or an entry too large for the 4096-byte buffer all give
  // "".
  if (::getpwuid_r(::geteuid(), &pw, buf, sizeof buf, &found) != 0 || found == nullptr) return {};
  return found->pw_name;
}

std::string GetComputerName() {
  char buf[256] = {};
  // One byte is held back so the zeroed buffer stays terminated even when a long name is cut
  // without its terminating zero.
  if (::gethostname(buf, sizeof buf - 1) != 0) return {};
  return std::string(buf).substr(0, 15);  // a computer name is at most 15 bytes: longer host names are cut
}

std::string SizeStampPrefix(uint64_t bytes) { return sizeText(bytes, "b", "kb", "mb", "gb"); }
std::string SizeStamp(uint64_t bytesPerSecond) { return sizeText(bytesPerSecond, "bps", "kbps", "mbps", "gbps"); }

}  // namespace bv::isapi
