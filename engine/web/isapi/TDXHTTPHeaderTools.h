// TDXHTTPHeaderTools: reads and writes a THeaderInfo by header name or by CGI
// server-variable name.
//
// Rules
//   - Names are matched after upper-casing (ASCII). Reading drops a leading "HTTP_"
//     (HTTP_USER_AGENT reads User-Agent); writing turns '-' into '_' (User-Agent
//     writes it). Names of no field go to the unknown headers with the caller's
//     spelling, where lookups are case-sensitive.
//   - URI, REQUEST_URI and URL read the URI with '\' as '/' and a leading '/';
//     HOST and SERVER_NAME read the host without "user@" and ":port"; HTTPS is
//     always "off", SERVER_PORT_SECURE "0", CONTENT_LENGTH a decimal text.
//   - An unknown header is found only as a whole name at the start of a line,
//     followed by ':' ("X-A" never finds "X-AB: 1"); its value is what follows the
//     first blank after the name, up to the line's end.
//   - Query look-ups split the query string at '&' and each piece at its first '=';
//     keys compare without regard to case; several values are joined by CR LF and
//     are not URL-decoded.
//
// Owner: created by its user around one call (the filter host's header callbacks),
// on that thread; the THeaderInfo is borrowed, never owned.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/web/isapi/TDXComponent.h"
#include "engine/web/isapi/THeaderInfo.h"

namespace bv::isapi {

class TDXHTTPHeaderTools : public TDXComponent {
 public:
  // Attaches the record and sets its Content-Length to 0.
  void Init(THeaderInfo* info);
  // Attaches the record as it is (the filter host's callbacks: a filter reading
  // Content-Length must see the request's).
  void Attach(THeaderInfo* info) { info_ = info; }

  std::string HeaderGetString(std::string_view name) const;
  int32_t HeaderGetInteger(std::string_view name) const;  // Content-Length, else 0
  bool HeaderDataExists(std::string_view name) const;

  std::string QueryGetString(std::string_view key) const;
  // -1 when the value is empty or not a whole decimal number.
  int64_t QueryGetInteger(std::string_view key) const;
  bool QueryDataExists(std::string_view key) const;

  // Writes a value; false for an empty name, and for a Content-Length that is not
  // a decimal number (nothing is written then).
  bool AddHeader(std::string_view name, std::string_view value);
  bool SetHeader(std::string_view name, std::string_view value) { return AddHeader(name, value); }

  std::string FindUnknownHeader(std::string_view name) const;
  bool UnknownHeaderExists(std::string_view name) const;
  void ReplaceUnknownHeader(std::string_view name, std::string_view value);

  // "LABEL: value" for every non-empty field in the fixed order, then the whole
  // unknown-header text as one item.
  std::vector<std::string> ToStrings() const;

 private:
  THeaderInfo* info_ = nullptr;
};

}  // namespace bv::isapi
