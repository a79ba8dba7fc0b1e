// The access-log line of a finished request (W3C extended format, when the request's
// domain keeps that log) and the booking of its bytes on the server's totals and on
// the account: GET answers as sent bytes, POST bodies as received bytes; HEAD and other
// methods book nothing. A value never holds a blank or a control character (written
// '+' and %XX), so no request can shift the fields of a line or forge one.
#include "engine/accounts/AccessLogFormat.h"
#include "engine/web/httpServerClientClass.h"
#include "engine/web/httpServerThread.h"

namespace bv::web {

void httpServerClientClass::WriteAccessLog() {
  using namespace accounts;
  if (Domain && LogMode == 2) {
    // Made in this thread's own buffer (for all of its connections), straight from the
    // request's texts; the date and time texts change once a second. The domain's log
    // lock covers only the append of the finished line.
    thread_local std::string line;
    line.clear();
    W3CRequestFacts facts;
    facts.clientIP = peerAddr_;
    facts.clientPort = peerPort_;
    facts.userName = AccountName;
    facts.siteName = SiteName;
    facts.serverIP = LocalAddress;
    if (logFields_[kW3CServerPort] && !LocalAddress.empty()) facts.serverPort = LocalPort();
    facts.method = MethodCode == 0 ? "GET" : MethodCode == 1 ? "HEAD" : MethodCode == 2 ? "POST" : "-";
    facts.uriStem = Path;
    facts.uriQuery = Params;
    facts.logData = IsapiLogData;
    facts.status = StatusText;
    facts.version = Version;
    facts.host = HostValue;
    facts.userAgent = RequestUserAgent;
    facts.cookie = Cookie;
    facts.referer = RequestReferer;
    facts.bytesSent = BytesSent;
    facts.bytesReceived = BytesReceived;
    facts.start = RequestStart;
    AppendW3CLine(line, logFields_, facts, LogClockAt(::time(nullptr)));
    Domain->WriteW3CLogLine(line, SiteName);
  }
  if (MethodCode == 0 && BytesSent != 0) {
    ServerThread.AddBytesSent(BytesSent);
    if (Domain) Domain->AddDownloadBytes(AccountName, static_cast<int64_t>(BytesSent));
    BytesSent = 0;
  }
  if (MethodCode == 2 && BytesReceived != 0) {
    ServerThread.AddBytesReceived(BytesReceived);
    if (Domain) Domain->AddUploadBytes(AccountName, static_cast<int64_t>(BytesReceived));
    BytesReceived = 0;
  }
}

}  // namespace bv::web
