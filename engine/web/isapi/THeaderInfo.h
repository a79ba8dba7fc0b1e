// THeaderInfo: one parsed request header, field by field, as the header tools
// (TDXHTTPHeaderTools) and the filter host's header callbacks read and write it.
// Every text holds one value as received or set, empty when absent; headers the
// record has no field for are kept in `unknown`, one "Name: value" line each,
// lines joined by CR LF (none after the last).
//
// Owner: the request that parsed it; tools only borrow it.
#pragma once

#include <cstdint>
#include <string>

namespace bv::isapi {

struct THeaderInfo {
  int32_t contentLength = 0;
  std::string protocol, method, uri, allow, authType, authName, authPass, date, pragma;
  std::string cacheControl, connection, transferEncoding, upgrade, via, host, from;
  std::string ifModSince, ifMatch, ifNoneMatch, ifRange, ifUnModSince, maxForwards;
  std::string proxyAuthorization, keepAlive, publicHeader, range, referer, userAgent;
  std::string contentType, accept, acceptCharset, acceptEncoding, acceptLanguage;
  std::string clientName, clientAddr, cookie, queryString, weferer, wserAgent;
  std::string forwarded, forwardedFor, proxyConnection, cacheInfo;
  std::string allRaw, allHttp;  // read-only views of the whole header
  std::string unknown;
};

}  // namespace bv::isapi
