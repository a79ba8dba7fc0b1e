// Control-line path of the FTP component: line assembly (with the overflow
// substitute), Telnet IAC removal, keyword and parameter split, the PORT
// parser, the path resolver's containment and the MDTM time parser.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/net/ftp/FtpLineBuffer.h"
#include "engine/net/ftp/FtpParse.h"
#include "engine/net/ftp/FtpSrvHelpers.h"

using namespace bv::net;

static void checkLine(const std::string& raw) {
  std::string keyword, params;
  FtpSplitCommand(FtpStripTelnet(raw), keyword, params);
  for (char c : keyword)
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) std::abort();
  try {
    FtpPortArg a = FtpParsePort(params);
    if (a.port < 0 || a.port > 65535) std::abort();
  } catch (const FtpServerException&) {
  }
  static const std::string root = "/srv/root/";
  try {
    const std::string p = FtpResolvePath(root, root + "sub/", params, keyword == "CWD");
    if (p.compare(0, root.size(), root) != 0) std::abort();
    if (p.find("/../") != std::string::npos || p.find("/./") != std::string::npos) std::abort();
  } catch (const FtpBadParam&) {
  }
  (void)Ftpsrvt::MDTM2Date(params);
  (void)FtpParseZoneMinutes(params);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // First byte: receive chunk size, so every split of the stream is tried.
  const size_t chunk = 1 + data[0] % 64;
  ++data;
  --size;
  FtpLineBuffer buffer(256);
  std::string line;
  size_t i = 0;
  while (i < size) {
    const size_t n = std::min({chunk, size - i, buffer.writable()});
    std::memcpy(buffer.writePtr(), data + i, n);
    buffer.commit(n);
    i += n;
    while (buffer.next(line)) {
      if (line.size() > buffer.size()) std::abort();
      checkLine(line);
    }
  }
  return 0;
}
