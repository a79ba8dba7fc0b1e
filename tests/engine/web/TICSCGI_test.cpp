/*
 * Checks three parts of the CGI support. BuildEnvironment merges the engine's own environment with
 * the variables a request gives. SplitCgiOutput cuts a program's output into a header block, a
 * status and a body. ExecuteScript runs real programs in a fresh temporary folder and sorts each
 * run into an outcome. The helpers `request`, `has` and `hasName` build one fixed request and
 * search the resulting `NAME=value` list, so each expected entry can be traced to one request
 * field.
 */
#include "engine/web/TICSCGI.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>

namespace bv::web {
namespace {

// True only for an entry equal to the whole text, name and value alike.
bool has(const std::vector<std::string>& env, const std::string& entry) {
  return std::find(env.begin(), env.end(), entry) != env.end();
}
// A prefix test on `name=`, so "KEEP" matches "KEEP=me" but not "KEEPER=x", and an entry is found
// even when its value is empty.
bool hasName(const std::vector<std::string>& env, const std::string& name) {
  return std::any_of(env.begin(), env.end(), [&](const std::string& e) { return e.rfind(name + "=", 0) == 0; });
}

CgiRequestFields request(const char* method) {
  CgiRequestFields r;
  r.method = method;
  r.path = "/cgi-bin/t.cgi";
  r.query = "a=1";
  r.hostName = "www.example.test";
  r.peerAddress = "10.0.0.9";
  r.peerPort = "5555";
  r.userAgent = "agent";
  r.version = "HTTP/1.1";
  return r;
}

TEST(TICSCGI, EnvironmentNamesAndAbsence) {
  TICSCGI cgi;
  // Asked for variables the request fields do not hold: SERVER_PORT comes only from here, and an
  // empty answer for AUTH_TYPE must leave the name out rather than set it empty.
  cgi.UnknownServerVariable = [](const CgiRequestFields&, const std::string& name, std::string& answer) {
    if (name == "SERVER_PORT") answer = "8080";
    if (name == "AUTH_TYPE") answer = "";  // empty: not set at all
  };
  // The engine's QUERY_STRING and HTTP_REFERER must give way to the request's (or vanish),
  // REDIRECT_STATUS=1 must come out as 200, the nameless "=odd" must be dropped, and PATH and KEEP
  // pass through unchanged.
  const std::vector<std::string> engine = {"PATH=/bin", "QUERY_STRING=engine", "HTTP_REFERER=engine",
                                           "REDIRECT_STATUS=1", "=odd", "KEEP=me"};
  // An interpreter and a script: PATH_TRANSLATED takes the script, not the interpreter.
  auto env = cgi.BuildEnvironment(engine, "/usr/bin/perl", "/srv/t.pl", request("GET"));
  for (const char* e : {"PATH=/bin", "KEEP=me", "QUERY_STRING=a=1", "PATH_INFO=/cgi-bin/t.cgi",
                        "SCRIPT_NAME=/cgi-bin/t.cgi", "PATH_TRANSLATED=/srv/t.pl", "GATEWAY_INTERFACE=CGI/1.1",
                        "REQUEST_METHOD=GET", "REMOTE_HOST=www.example.test", "REMOTE_IDENT=10.0.0.9:5555",
                        "REMOTE_ADDR=10.0.0.9", "HTTP_USER_AGENT=agent", "CONTENT_LENGTH=0", "HTTP_CONTENT_LENGTH=0",
                        "SERVER_PROTOCOL=HTTP/1.1", "SERVER_PORT=8080", "REDIRECT_STATUS=200"})
    EXPECT_TRUE(has(env, e)) << e;
  // Names the request does not give are absent, never empty, and never the engine's.
  for (const char* name : {"HTTP_REFERER", "HTTP_ACCEPT", "CONTENT_TYPE", "AUTH_TYPE"}) EXPECT_FALSE(hasName(env, name)) << name;
  EXPECT_FALSE(has(env, "=odd"));
  // Exactly one QUERY_STRING: the request's value replaces the engine's rather than being added
  // beside it.
  EXPECT_EQ(std::count_if(env.begin(), env.end(), [](const std::string& e) { return e.rfind("QUERY_STRING=", 0) == 0; }), 1);
  // A POST has no query; a CGI program is its own translated path.
  env = cgi.BuildEnvironment(engine, "/srv/cgi-bin/t.cgi", "", request("POST"));
  EXPECT_FALSE(hasName(env, "QUERY_STRING"));
  EXPECT_TRUE(has(env, "PATH_TRANSLATED=/srv/cgi-bin/t.cgi"));
}

// Table of SplitCgiOutput cases. A head is taken only when the lines before the first blank line
// look like fields; the block keeps them with CR LF endings but without the blank line.
TEST(TICSCGI, OutputCut) {
  // own: the program chose the status itself; redirect: it gave a Location; bad: its Status text
  // is not a usable code.
  struct Case {
    const char* what;
    std::string output;
    std::string block, status, body;
    bool own, redirect, bad;
  } cases[] = {
      {"CR LF head", "Content-Type: text/plain\r\nX-A: 1\r\n\r\nbody\r\n\r\nmore", "Content-Type: text/plain\r\nX-A: 1\r\n",
       "", "body\r\n\r\nmore", false, false, false},
      {"LF head", "Content-Type: text/plain\n\nbody\n\n", "Content-Type: text/plain\r\n", "", "body\n\n", false, false,
       false},
      {"no head", "just text", "", "", "just text", false, false, false},
      {"LF lines that are no fields", "hello\n\nworld", "", "", "hello\n\nworld", false, false, false},
      {"status", "Status: 404 Missing\r\nContent-Type: text/plain\r\n\r\nno", "Content-Type: text/plain\r\n",
       "404 Missing", "no", true, false, false},
      {"status without reason", "Status: 204\n\n", "", "204 ", "", true, false, false},
      {"bad status", "Status: later\n\nx", "", "later", "x", true, false, true},
      {"location", "Location: /x\r\n\r\n", "Location: /x\r\n", "", "", true, true, false},
      {"framing is the server's", "Content-Length: 99\nTransfer-Encoding: chunked\nConnection: keep-alive\nX: y\n\nab",
       "X: y\r\n", "", "ab", false, false, false},
      {"status line of its own is dropped", "HTTP/1.1 500 No\r\nX: y\r\n\r\nb", "X: y\r\n", "", "b", false, false, false},
  };
  // Each field is compared separately, so a failure names both the field and the case.
  for (const Case& c : cases) {
    const CgiAnswer a = SplitCgiOutput(c.output);
    EXPECT_EQ(a.headerBlock, c.block) << c.what;
    EXPECT_EQ(a.statusText, c.status) << c.what;
    EXPECT_EQ(a.body, c.body) << c.what;
    EXPECT_EQ(a.ownStatus, c.own) << c.what;
    EXPECT_EQ(a.redirect, c.redirect) << c.what;
    EXPECT_EQ(a.badStatus, c.bad) << c.what;
  }
}

// Each test gets its own folder from mkdtemp, removed with everything in it by TearDown.
class CgiRuns : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the folder name over the XXXXXX in place, so the pattern must be a writable
    // array.
    char pattern[] = "/tmp/cgi-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
  // Mode 0755 makes the file runnable directly; 0644 makes a start attempt fail unless an
  // interpreter is given.
  std::string script(const std::string& name, const std::string& text, bool executable = true) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path) << text;
    ::chmod(path.c_str(), executable ? 0755 : 0644);
    return path;
  }
  std::string dir_;
};

TEST_F(CgiRuns, Outcomes) {
  TICSCGI cgi;
  // Short enough that the script sleeping 20 s below ends as TimedOut.
  cgi.SetMaxCGIWait(300);
  const std::string echo = script("echo.cgi", "#!/bin/sh\nprintf 'X: 1\\n\\n'\npwd\ncat\n");
  // The echo script proves the working folder is dir_ (from pwd) and that the posted body arrives
  // on standard input (from cat).
  CgiRun r = cgi.ExecuteScript(echo, dir_, "", request("POST"), "posted");
  EXPECT_EQ(r.outcome, CgiOutcome::Output);
  EXPECT_EQ(r.output, "X: 1\n\n" + dir_ + "\nposted");
  // Through an interpreter: argv is {interpreter, script}.
  const std::string plain = script("args.sh", "echo \"$0 $1\"\n", false);
  // The script file is not executable, so /bin/sh runs it: $0 is its path and $1 is empty, giving
  // the path, a space and a newline.
  r = cgi.ExecuteScript("/bin/sh", dir_, plain, request("GET"), "");
  EXPECT_EQ(r.output, plain + " \n");
  struct Case {
    const char* what;
    std::string program;
    const char* method;
    std::string posted;
    CgiOutcome outcome;
  } cases[] = {
      {"POST without a body", echo, "POST", " \r\n", CgiOutcome::PostRefused},
      {"not executable", script("plain.cgi", "#!/bin/sh\necho x\n", false), "GET", "", CgiOutcome::StartFailed},
      {"missing", dir_ + "/none.cgi", "GET", "", CgiOutcome::StartFailed},
      {"silent", script("silent.cgi", "#!/bin/sh\nexit 3\n"), "GET", "", CgiOutcome::Nothing},
      {"sleeps past the wait", script("sleep.cgi", "#!/bin/sh\necho start\nsleep 20\n"), "GET", "", CgiOutcome::TimedOut},
      {"floods", script("flood.cgi", "#!/bin/sh\nexec yes\n"), "GET", "", CgiOutcome::Overflow},
  };
  // Used only for the flood case, so that run can end only by the output bound and never be taken
  // for a time-out.
  TICSCGI patient;  // an output bound is met long before this wait
  patient.SetMaxCGIWait(20000);
  for (const Case& c : cases) {
    r = (c.outcome == CgiOutcome::Overflow ? patient : cgi).ExecuteScript(c.program, dir_, "", request(c.method), c.posted);
    EXPECT_EQ(r.outcome, c.outcome) << c.what;
    // Every outcome other than Output must carry a reason text.
    if (c.outcome != CgiOutcome::Output) {
      EXPECT_FALSE(r.reason.empty()) << c.what;
    }
  }
  // Only the error stream: that is the output.
  r = cgi.ExecuteScript(script("err.cgi", "#!/bin/sh\necho oops >&2\n"), dir_, "", request("GET"), "");
  EXPECT_EQ(r.outcome, CgiOutcome::Output);
  // Nothing was written to standard output, so the run is still Output and carries the error text.
  EXPECT_EQ(r.output, "oops\n");
}

}  // namespace
}  // namespace bv::web
