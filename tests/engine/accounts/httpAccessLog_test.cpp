// The web access log with an injected clock: the W3C header and lines as written,
// escaping of client texts, rotation at the configured age and its file names, the
// plain log, the screen log and the field switches. A Python reader checks the file.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "AccountsTestSupport.h"
#include "engine/accounts/httpDomainPermissions.h"
#include "engine/shell/IniFile.h"
#include "engine/shell/StoreJournal.h"
#include "protocol/CommaText.h"

namespace bv::accounts {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::TempConfigFolder;

constexpr time_t kStart = 1800000000;  // 2027-01-15, a fixed instant
constexpr time_t kHour = 3600;

class AccessLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    d_.SetLogSink([](std::string_view) {});
    d_.SetClock([this] { return now_; });
    ASSERT_TRUE(d_.Load(shell::kNoTakeBack));
    d_.SetScreenLoggingEnabled(true);
  }
  // Mode 2 into logs/<name>, rotating after day/hour.
  void StartW3C(const std::string& name, int day, int hour) {
    d_.SetHTTPLogMode(2);
    ASSERT_TRUE(d_.SetHTTPLogFileELFF(folder_.file("logs/" + name)));
    d_.SetLogFileRotationDay(day);
    d_.SetLogFileRotationHour(hour);
    d_.SetFileLoggingEnabled(true);
    d_.StartLog();
  }
  std::string Header() const {
    return "#Software: Quillmark Brisvel Server\r\n#Version: 1.0\r\n#Date: " + LogDateTime(2, LocalTimeOf(now_)) +
           "\r\n#Fields: time c-ip cs-method cs-uri-stem sc-status \r\n";
  }
  // A request line of the default fields, its values as the web server writes them.
  std::string Request(std::string_view stem, std::string_view status = "200") const {
    W3CFieldValues v;
    v[kW3CTime] = LogTime(LocalTimeOf(now_));
    v[kW3CClientIP] = W3CValue("10.0.0.1");
    v[kW3CMethod] = "GET";
    v[kW3CUriStem] = W3CValue(stem);
    v[kW3CStatus] = W3CValue(status);
    return BuildW3CLine(d_.GetLogFieldFlags(), v);
  }
  std::string Stamp() const { return RotationStamp(2, LocalTimeOf(now_)); }

  TempConfigFolder folder_;
  time_t now_ = kStart;
  httpDomainPermissions d_{"Main", "Default"};
};

TEST_F(AccessLogTest, W3CHeaderAndLinesAsWritten) {
  StartW3C("site.log", 0, 0);
  const std::string header = Header();
  d_.LockLog();  // the web server holds the lock from reading the fields to the write
  const std::string first = Request("/a b/index.htm");
  d_.WriteW3CLogLine(first, "www.example.test");
  d_.UnlockLog();
  now_ += 61;
  const std::string forged = Request("/x\r\n#Fields: forged", "");
  d_.WriteW3CLogLine(forged);
  d_.WriteW3CLogLine("");  // ignored
  d_.FlushLog();
  EXPECT_EQ(first, LogTime(LocalTimeOf(kStart)) + " 10.0.0.1 GET /a+b/index.htm 200 ");
  EXPECT_EQ(forged, LogTime(LocalTimeOf(now_)) + " 10.0.0.1 GET /x%0D%0A#Fields:+forged - ");
  EXPECT_EQ(ReadFile(folder_.file("logs/site.log")), header + first + "\r\n" + forged + "\r\n");

  // Every field, with the free texts a client chooses.
  ASSERT_EQ(W3CFieldsToText(DefaultW3CFields()),
            "false,true,true,false,false,false,false,false,false,true,true,false,true,false,false,false,false,"
            "false,false,false,false,false");
  d_.SetLogFields("true,true,true,true,true,true,true,true,true,true,true,true,true,true,true,true,true,true,"
                  "true,true,true,true");
  d_.WriteW3CLogHeader();
  W3CFieldValues v;
  v[kW3CDate] = LogDate(2, LocalTimeOf(now_));
  v[kW3CTime] = LogTime(LocalTimeOf(now_));
  v[kW3CClientIP] = W3CValue("10.0.0.1");
  v[kW3CClientPort] = "40000";
  v[kW3CUserName] = W3CValue("Bob Smith");
  v[kW3CSiteName] = W3CValue("www.example.test");
  v[kW3CMethod] = "POST";
  v[kW3CUriStem] = W3CValue("/cgi-bin/form.cgi");
  v[kW3CUriQuery] = W3CValue("a=1&b=two words");
  v[kW3CStatus] = "302";
  v[kW3CBytesSent] = "123";
  v[kW3CBytesReceived] = "4567";
  v[kW3CTimeTaken] = "12";
  v[kW3CVersion] = W3CValue("HTTP/1.1");
  v[kW3CHost] = W3CValue("www.example.test:8080");
  v[kW3CUserAgent] = W3CValue("Mozilla/5.0 (X11; Linux)");
  v[kW3CReferer] = W3CValue("http://a/b c\nd");
  const std::string all = BuildW3CLine(d_.GetLogFieldFlags(), v);
  EXPECT_EQ(all.substr(all.find("Bob")),
            "Bob+Smith www.example.test - - - POST /cgi-bin/form.cgi a=1&b=two+words 302 - 123 4567 12 HTTP/1.1 "
            "www.example.test:8080 Mozilla/5.0+(X11;+Linux) - http://a/b+c%0Ad ");
  d_.WriteW3CLogLine(all);
  d_.CloseLogFile();

  const std::string reader = std::string(BV_ACCOUNTS_FIXTURES) + "/../w3c_log_reader.py";
  const std::string command = "python3 '" + reader + "' '" + folder_.file("logs/site.log") + "' >/dev/null";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

TEST_F(AccessLogTest, RotationAtTheConfiguredAgeAndNotAMinuteBefore) {
  StartW3C("site.log", 1, 0);
  const std::string firstHeader = Header();
  now_ = kStart + 24 * kHour - 60;
  const std::string early = Request("/early");
  d_.WriteW3CLogLine(early);
  EXPECT_EQ(d_.GetHTTPLogFileELFF(), folder_.file("logs/site.log"));
  EXPECT_FALSE(d_.IsLogRotationDue());

  now_ = kStart + 24 * kHour;
  EXPECT_TRUE(d_.IsLogRotationDue());
  const std::string late = Request("/late");
  d_.WriteW3CLogLine(late);
  const std::string stamp = Stamp();
  EXPECT_EQ(d_.GetLogCounter(), stamp);
  const std::string rotated = folder_.file("logs/site@" + stamp + ".log");
  EXPECT_EQ(d_.GetHTTPLogFileELFF(), rotated);
  // The old file was written out whole; the new one starts with its own header.
  EXPECT_EQ(ReadFile(folder_.file("logs/site.log")), firstHeader + early + "\r\n");
  d_.FlushLog();
  EXPECT_EQ(ReadFile(rotated), Header() + late + "\r\n");

  // The next rotation replaces the stamp instead of adding one.
  now_ = kStart + 48 * kHour + 5;
  d_.WriteW3CLogHeader();  // a header due with a rotation is written once
  EXPECT_EQ(d_.GetHTTPLogFileELFF(), folder_.file("logs/site@" + Stamp() + ".log"));
  d_.FlushLog();
  EXPECT_EQ(ReadFile(d_.GetHTTPLogFileELFF()), Header());

  // The settings follow the newest file across a restart.
  shell::IniFile ini;
  d_.SaveSettingsTo(ini);
  EXPECT_EQ(ini.ReadString("HTTPServerData", "LogCounter", ""), Stamp());
  EXPECT_EQ(ini.ReadString("HTTPServerData", "HTTPLogFileELFF", ""), d_.GetHTTPLogFileELFF());
}

TEST_F(AccessLogTest, RotatedNames) {
  struct Row {
    int mode;
    const char* path;
    const char* counter;
    const char* next;  // with the stamp S
  } rows[] = {
      {1, "/l/HTTP-Main-Default.log", "", "/l/HTTP-Main-Default.log@S.log"},
      {1, "/l/x.log@OLD.log", "OLD", "/l/x.log@S.log"},
      {1, "/var/log/web@x/site.log", "OLD", "/var/log/web@x/site.log@S.log"},  // '@' of the path stays
      {1, "/l/a@b.log", "b", "/l/a@S.log"},
      {1, "/l/a@b.log", "edited", "/l/a@b.log@S.log"},  // a counter that does not match: appended
      {1, "x", "", "x@S.log"},                              // short names never underflow
      {2, "/Logs/site.txt", "", "/Logs/site@S.txt"},
      {2, "/Logs/site@OLD.txt", "OLD", "/Logs/site@S.txt"},
      {2, "/l.d/site", "", "/l.d/site@S.log"},
      {2, "/l/web@x/site.log", "OLD", "/l/web@x/site@S.log"},
  };
  for (const Row& r : rows) EXPECT_EQ(RotatedLogPath(r.mode, r.path, r.counter, "S"), r.next) << r.path;

  const struct {
    int day, hour;
    time_t age;
    bool due;
  } ages[] = {{1, 0, 24 * kHour - 60, false}, {1, 0, 24 * kHour, true}, {0, 0, 999 * kHour, false},
              {0, 1, kHour, true}, {0, 1, kHour - 1, false}, {2, 3, 51 * kHour, true}, {0, 1, -2 * kHour, true}};
  for (const auto& a : ages) EXPECT_EQ(IsRotationDue(kStart, kStart + a.age, a.day, a.hour), a.due) << a.age;
}

TEST_F(AccessLogTest, PlainLogAndStarsInNames) {
  d_.SetHTTPLogMode(1);
  ASSERT_TRUE(d_.SetHTTPLogFile(folder_.file("logs/web@x/HTTP-Main-*.site.log")));
  d_.SetLogFileRotationHour(1);
  d_.SetFileLoggingEnabled(true);
  const std::string file = folder_.file("logs/web@x/HTTP-Main-_.site.log");
  EXPECT_TRUE(fs::exists(file));
  d_.WriteLogLine("! HTTP server started", "www.site");
  d_.WriteLogLine("GET /a\r\nforged", "www.site");
  d_.WriteW3CLogLine("");  // nothing
  d_.FlushLog();
  EXPECT_EQ(ReadFile(file), "! HTTP server started\r\nGET /a%0D%0Aforged\r\n");
  EXPECT_EQ(d_.GetScreenLogLines(0), "\"www.site - ! HTTP server started\",\"www.site - GET /a%0D%0Aforged\"");
  now_ += kHour;
  d_.WriteLogLine("after", "www.site");
  EXPECT_EQ(d_.GetHTTPLogFile(), file + "@" + Stamp() + ".log");
  shell::IniFile ini;
  d_.SaveSettingsTo(ini);
  EXPECT_EQ(ini.ReadString("HTTPServerData", "HTTPLogFile", ""), file + "@" + Stamp() + ".log");

  d_.SetHTTPLogMode(2);
  d_.WriteLogLine("not in mode 2", "www.site");
  EXPECT_EQ(d_.GetScreenLogLineCount(), 3u);
}

TEST_F(AccessLogTest, ScreenLogKeepsTheNewest2001Lines) {
  for (int i = 0; i < 2500; ++i) d_.AddScreenLogLine("line" + std::to_string(i));
  EXPECT_EQ(d_.GetScreenLogLineCount(), 2001u);
  const std::vector<std::string> all = protocol::CommaText::split(d_.GetScreenLogLines(0));
  ASSERT_EQ(all.size(), 2001u);
  EXPECT_EQ(all.front(), "line499");
  EXPECT_EQ(all.back(), "line2499");
  EXPECT_EQ(d_.GetScreenLogLines(UINT64_MAX), "");
  d_.SetScreenLoggingEnabled(false);
  EXPECT_EQ(d_.GetScreenLogLines(0), "");
  d_.SetScreenLoggingEnabled(true);
  EXPECT_EQ(d_.GetScreenLogLineCount(), 0u);

  d_.SetLogFields(std::string(24, ',') + "true");  // 25 items: the first 22 count
  EXPECT_EQ(d_.GetLogFields(), W3CFieldsToText(W3CFieldFlags{}));
  d_.SetLogFields("true,TRUE,yes");
  W3CFieldFlags expected{};
  expected[0] = expected[1] = true;
  EXPECT_EQ(d_.GetLogFieldFlags(), expected);
}

// The line a web request appends, against the same line made field by field (each
// value in its W3C form): blanks, control characters, empty values, an extension's log
// data after the query, large numbers; with every field and with the default five.
TEST(W3CRequestLine, SameAsTheFieldByFieldForm) {
  struct Case {
    const char* name;
    W3CRequestFacts facts;
  };
  W3CRequestFacts typical;
  typical.clientIP = "127.0.0.1", typical.clientPort = "45416", typical.userName = "Guest";
  typical.siteName = "Default", typical.serverIP = "127.0.0.1", typical.serverPort = "8080";
  typical.method = "GET", typical.uriStem = "/1k", typical.status = "200", typical.version = "HTTP/1.1";
  typical.host = "127.0.0.1", typical.userAgent = "wrk", typical.bytesSent = 1024;
  W3CRequestFacts hostile = typical;
  hostile.uriStem = "/a b\"c\r\n#Fields: x", hostile.uriQuery = "q=1 2\t3", hostile.userAgent = std::string_view("a\0b\x7f", 4);
  hostile.cookie = "k=v; w=\"q r\"", hostile.referer = "http://r/ p", hostile.userName = "", hostile.siteName = "";
  hostile.bytesSent = UINT64_MAX, hostile.bytesReceived = 123456789012345;
  W3CRequestFacts extension = typical;
  extension.method = "POST", extension.uriQuery = "", extension.logData = "ext data\n";
  W3CRequestFacts both = extension;
  both.uriQuery = "a=1", both.method = "-", both.serverPort = "", both.serverIP = "";
  const Case cases[] = {{"typical", typical}, {"hostile", hostile}, {"extension", extension}, {"both", both}};

  LogClockTexts now;
  now.date = "2027-01-15", now.time = "08:00:00", now.dateTime = "2027-01-15 08:00:00";
  for (const W3CFieldFlags& fields : {DefaultW3CFields(), W3CFieldFlags{}, [] {
         W3CFieldFlags all;
         all.fill(true);
         return all;
       }()}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      W3CRequestFacts f = c.facts;
      f.start = std::chrono::steady_clock::now() + std::chrono::hours(1);  // time-taken: 0, never negative
      W3CFieldValues v;
      v[kW3CDate] = "2027-01-15", v[kW3CTime] = "08:00:00";
      v[kW3CClientIP] = W3CValue(f.clientIP), v[kW3CClientPort] = W3CValue(f.clientPort);
      v[kW3CUserName] = W3CValue(f.userName), v[kW3CSiteName] = W3CValue(f.siteName);
      v[kW3CComputerName] = "-", v[kW3CServerIP] = W3CValue(f.serverIP), v[kW3CServerPort] = W3CValue(f.serverPort);
      v[kW3CMethod] = std::string(f.method), v[kW3CUriStem] = W3CValue(f.uriStem);
      v[kW3CUriQuery] = W3CValue(f.logData.empty() ? std::string(f.uriQuery)
                                                   : std::string(f.uriQuery) + "|" + std::string(f.logData));
      v[kW3CStatus] = W3CValue(f.status), v[kW3CWin32Status] = "-";
      v[kW3CBytesSent] = std::to_string(f.bytesSent), v[kW3CBytesReceived] = std::to_string(f.bytesReceived);
      v[kW3CTimeTaken] = "0", v[kW3CVersion] = W3CValue(f.version), v[kW3CHost] = W3CValue(f.host);
      v[kW3CUserAgent] = W3CValue(f.userAgent), v[kW3CCookie] = W3CValue(f.cookie);
      v[kW3CReferer] = W3CValue(f.referer);
      std::string line = "kept ";  // appended to, never replaced
      AppendW3CLine(line, fields, f, now);
      EXPECT_EQ(line, "kept " + BuildW3CLine(fields, v));
    }
  }
  EXPECT_EQ(W3CValue(std::string_view("a \x01\x7f", 4)), "a+%01%7F");
  EXPECT_EQ(EscapeLogText(std::string_view("a \0b", 4)), "a %00b");
}

// Writers on several threads share the file: every line arrives whole, once, each
// writer's lines in the order it wrote them, in the 32-line batches (a full batch is
// written outside the log lock, behind the batches before it).
TEST_F(AccessLogTest, WritersOnManyThreadsKeepEveryLineWholeAndInOrder) {
  d_.SetScreenLoggingEnabled(false);
  StartW3C("threads.log", 0, 0);
  constexpr int kThreads = 4, kLines = 5000;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t)
    writers.emplace_back([this, t] {
      for (int i = 0; i < kLines; ++i)
        d_.WriteW3CLogLine("w" + std::to_string(t) + " " + std::to_string(i) + std::string(static_cast<size_t>(i % 50), 'x'));
    });
  for (std::thread& w : writers) w.join();
  d_.CloseLogFile();
  const std::string text = ReadFile(folder_.file("logs/threads.log"));
  ASSERT_EQ(text.compare(0, Header().size(), Header()), 0);
  std::istringstream in(text.substr(Header().size()));
  std::map<int, int> next;
  std::string line;
  int count = 0;
  while (std::getline(in, line)) {
    ASSERT_FALSE(line.empty());
    ASSERT_EQ(line.back(), '\r');
    int t = -1, i = -1;
    ASSERT_EQ(std::sscanf(line.c_str(), "w%d %d", &t, &i), 2) << line;
    EXPECT_EQ(i, next[t]++) << line;
    EXPECT_EQ(line, "w" + std::to_string(t) + " " + std::to_string(i) + std::string(static_cast<size_t>(i % 50), 'x') + "\r");
    ++count;
  }
  EXPECT_EQ(count, kThreads * kLines);
}

// With the file as the only place lines go, each thread stages its lines apart from the
// others: two writers taking turns line by line still find the file in turn order, and
// lines written once the screen log is back on come after them.
TEST_F(AccessLogTest, StagedLinesReachTheFileInTheOrderWritten) {
  d_.SetScreenLoggingEnabled(false);
  StartW3C("turns.log", 0, 0);
  constexpr int kLines = 400;
  std::mutex m;
  std::condition_variable turned;
  int next = 0;
  auto writer = [&](int parity) {
    for (;;) {
      std::unique_lock<std::mutex> lock(m);
      turned.wait(lock, [&] { return next >= kLines || next % 2 == parity; });
      if (next >= kLines) return;
      d_.WriteW3CLogLine("line " + std::to_string(next));
      ++next;
      turned.notify_all();
    }
  };
  std::thread even(writer, 0), odd(writer, 1);
  even.join();
  odd.join();
  d_.SetScreenLoggingEnabled(true);
  d_.WriteW3CLogLine("after");
  d_.FlushLog();
  std::string expected = Header();
  for (int i = 0; i < kLines; ++i) expected += "line " + std::to_string(i) + "\r\n";
  EXPECT_EQ(ReadFile(folder_.file("logs/turns.log")), expected + "after\r\n");
}

// Lines staged before the file fell due stay in it; the first line after rotates it.
TEST_F(AccessLogTest, StagedLinesAndRotation) {
  d_.SetScreenLoggingEnabled(false);
  StartW3C("site.log", 0, 2);
  const std::string firstHeader = Header();
  now_ = kStart + 2 * kHour - 1;
  const std::string early = Request("/early");
  d_.WriteW3CLogLine(early);
  now_ = kStart + 2 * kHour;
  const std::string late = Request("/late");
  d_.WriteW3CLogLine(late);
  const std::string rotated = folder_.file("logs/site@" + Stamp() + ".log");
  EXPECT_EQ(d_.GetHTTPLogFileELFF(), rotated);
  EXPECT_EQ(ReadFile(folder_.file("logs/site.log")), firstHeader + early + "\r\n");
  d_.FlushLog();
  EXPECT_EQ(ReadFile(rotated), Header() + late + "\r\n");
  // A shorter period set afterwards makes the file due at once.
  now_ += kHour;
  d_.SetLogFileRotationHour(1);
  d_.WriteW3CLogLine(Request("/again"));
  EXPECT_NE(d_.GetHTTPLogFileELFF(), rotated);
}

}  // namespace
}  // namespace bv::accounts
