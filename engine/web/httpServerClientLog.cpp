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
    // The date and time texts change once a second: made once per second on this thread
    // (for all of its connections).
    struct Stamp {
      time_t second = -1;
      std::string date, time;
    };
    thread_local Stamp stamp;
    if (const time_t now = ::time(nullptr); now != stamp.second) {
      const struct tm local = LocalTimeOf(now);
      stamp.date = LogDate(2, local);
      stamp.time = LogTime(local);
      stamp.second = now;
    }
    // Only the fields the domain writes are made (by default five of the 22).
    W3CFieldValues v;
    auto put = [&](W3CField field, auto&& make) {
      if (logFields_[field]) v[field] = make();
    };
    put(kW3CDate, [&] { return stamp.date; });
    put(kW3CTime, [&] { return stamp.time; });
    put(kW3CClientIP, [&] { return W3CValue(peerAddr_); });
    put(kW3CClientPort, [&] { return W3CValue(peerPort_); });
    put(kW3CUserName, [&] { return W3CValue(AccountName); });
    put(kW3CSiteName, [&] { return W3CValue(SiteName); });
    put(kW3CComputerName, [] { return std::string("-"); });
    put(kW3CServerIP, [&] { return W3CValue(LocalAddress); });
    put(kW3CServerPort, [&] { return W3CValue(LocalAddress.empty() ? std::string() : LocalPort()); });
    put(kW3CMethod, [&] {
      return std::string(MethodCode == 0 ? "GET" : MethodCode == 1 ? "HEAD" : MethodCode == 2 ? "POST" : "-");
    });
    put(kW3CUriStem, [&] { return W3CValue(Path); });
    // An extension's log data follows the query, after a '|'.
    put(kW3CUriQuery, [&] { return W3CValue(IsapiLogData.empty() ? Params : Params + "|" + IsapiLogData); });
    put(kW3CStatus, [&] { return W3CValue(StatusText); });
    put(kW3CWin32Status, [] { return std::string("-"); });
    put(kW3CBytesSent, [&] { return std::to_string(BytesSent); });
    put(kW3CBytesReceived, [&] { return std::to_string(BytesReceived); });
    put(kW3CTimeTaken, [&] {
      const auto taken = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                              RequestStart);
      return std::to_string(std::max<int64_t>(taken.count(), 0));
    });
    put(kW3CVersion, [&] { return W3CValue(Version); });
    put(kW3CHost, [&] { return W3CValue(HostValue); });
    put(kW3CUserAgent, [&] { return W3CValue(RequestUserAgent); });
    put(kW3CCookie, [&] { return W3CValue(Cookie); });
    put(kW3CReferer, [&] { return W3CValue(RequestReferer); });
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
