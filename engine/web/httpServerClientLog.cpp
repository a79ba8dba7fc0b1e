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
    // The date and time texts change once a second: made once per second.
    if (const time_t now = ::time(nullptr); now != logSecond_) {
      const struct tm local = LocalTimeOf(now);
      logDate_ = LogDate(2, local);
      logTime_ = LogTime(local);
      logSecond_ = now;
    }
    const auto taken = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                            RequestStart);
    W3CFieldValues v;
    v[kW3CDate] = logDate_;
    v[kW3CTime] = logTime_;
    v[kW3CClientIP] = W3CValue(peerAddr_);
    v[kW3CClientPort] = W3CValue(peerPort_);
    v[kW3CUserName] = W3CValue(AccountName);
    v[kW3CSiteName] = W3CValue(SiteName);
    v[kW3CComputerName] = "-";
    v[kW3CServerIP] = W3CValue(LocalAddress);
    v[kW3CServerPort] = W3CValue(LocalAddress.empty() ? std::string() : LocalPort());
    v[kW3CMethod] = MethodCode == 0 ? "GET" : MethodCode == 1 ? "HEAD" : MethodCode == 2 ? "POST" : "-";
    v[kW3CUriStem] = W3CValue(Path);
    // An extension's log data follows the query, after a '|'.
    v[kW3CUriQuery] = W3CValue(IsapiLogData.empty() ? Params : Params + "|" + IsapiLogData);
    v[kW3CStatus] = W3CValue(StatusText);
    v[kW3CWin32Status] = "-";
    v[kW3CBytesSent] = std::to_string(BytesSent);
    v[kW3CBytesReceived] = std::to_string(BytesReceived);
    v[kW3CTimeTaken] = std::to_string(std::max<int64_t>(taken.count(), 0));
    v[kW3CVersion] = W3CValue(Version);
    v[kW3CHost] = W3CValue(HostValue);
    v[kW3CUserAgent] = W3CValue(RequestUserAgent);
    v[kW3CCookie] = W3CValue(Cookie);
    v[kW3CReferer] = W3CValue(RequestReferer);
    // Built before the domain's log lock is taken: the lock covers the write only.
    const std::string line = BuildW3CLine(logFields_, v);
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
