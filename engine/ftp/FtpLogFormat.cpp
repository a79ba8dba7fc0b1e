/*
 * Builds the client tag of FTP log lines, naming the escaped host, or the address when the host is
 * empty or "-".
 */
#include "engine/ftp/FtpLogFormat.h"

namespace bv::ftp {

std::string ClientTag(std::string_view host, std::string_view address, std::string_view port) {
  const std::string_view shown = (host.empty() || host == "-") ? address : host;
  return " (" + EscapeLogText(shown) + ") : " + std::string(port == "error" ? std::string_view() : port);
}

}  // namespace bv::ftp
