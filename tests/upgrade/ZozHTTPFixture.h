// The HTTP client's test fixture: a component talking to the scripted Python
// server (started per test), and a recorder of every event it fires.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "HttpFixtures.h"
#include "upgrade/ZozHTTP.h"

namespace zoz {

using zoztest::Pattern;
using zoztest::PumpUntil;
using zoztest::ScriptServer;
using zoztest::TempDir;
using zoztest::WriteFile;

// Records every event of a component, in order.
struct Recorder {
  // These are event names in the order they fired; joined() makes them one comma-separated string.
  std::vector<std::string> events;
  std::string body;
  bool bodyWasFile = false;
  int httpError = 0;
  // Each stays -1 until its event fires.
  int64_t doneSize = -1, lostBytes = -1;
  int progressEvents = 0;
  std::vector<std::string> redirects;
  ZozHTTPHeaderInfo header;

  void attach(ZozCustomHTTP& h) {
    // A null body pointer means the answer went to a file, which bodyWasFile records.
    h.OnDone = [this](const std::string&, int64_t size, const std::string* s) {
      events.push_back("done");
      doneSize = size;
      bodyWasFile = s == nullptr;
      if (s) body = *s;
    };
    h.OnHTTPError = [this](int code, const std::string* s) {
      events.push_back("httperror");
      httpError = code;
      if (s) body = *s;
    };
    h.OnConnLost = [this](const std::string&, int64_t, int64_t bytes, const std::string*) {
      events.push_back("connlost");
      lostBytes = bytes;
    };
    h.OnHostUnreachable = [this] { events.push_back("unreachable"); };
    h.OnAnyError = [this] { events.push_back("anyerror"); };
    h.OnAborted = [this] { events.push_back("aborted"); };
    h.OnOutputFileError = [this] { events.push_back("outputfileerror"); };
    // This keeps only the last header seen; the bool out-parameter is left as it is.
    h.OnHeaderInfo = [this](const ZozHTTPHeaderInfo& i, bool&) { header = i; };
    h.OnProgress = [this](const ZozHTTPProgress&, const std::string*) { ++progressEvents; };
    h.OnRedirected = [this](const std::string& url) { redirects.push_back(url); };  // worker thread
  }
  // A request counts as over on "done", "anyerror" or "aborted". A specific error such as
  // "unreachable" comes before its "anyerror".
  bool finished() const {
    for (const auto& e : events)
      if (e == "done" || e == "anyerror" || e == "aborted") return true;
    return false;
  }
  std::string joined() const {
    std::string s;
    for (const auto& e : events) s += (s.empty() ? "" : ",") + e;
    return s;
  }
};

class ZozHTTPTest : public ::testing::Test {
 protected:
  // Each test gets its own Python server and a client with direct access, with no proxy.
  void SetUp() override {
    python_ = std::make_unique<ScriptServer>("http_fixture_server.py");
    ASSERT_TRUE(python_->ok()) << "python test server did not start";
    http_ = std::make_unique<ZozHTTP>();
    http_->Proxy.AccessType = ZozHTTPAccessType::atDirect;
    rec_.attach(*http_);
  }
  void TearDown() override {
    // The client is destroyed before the server it talks to.
    http_.reset();
    python_.reset();
  }
  // Starts nginx serving www_ (skips the test when nginx is missing).
  bool startNginx() {
    ::mkdir(tmp_.file("www").c_str(), 0755);
    ::mkdir(tmp_.file("www/files").c_str(), 0755);
    ::mkdir(tmp_.file("www/secret").c_str(), 0755);
    WriteFile(tmp_.file("www/files/a.bin"), Pattern(100000, 3));
    WriteFile(tmp_.file("www/secret/s.txt"), "classified");
    // This returns false when nginx did not start.
    nginx_ = std::make_unique<ScriptServer>("nginx_fixture.py", tmp_.file("www"));
    return nginx_->ok();
  }
  // This returns false when Read refuses to start. Otherwise it waits until the request is over
  // and the client is no longer started, so the next Read never meets a busy client.
  bool readAndWait() {
    rec_.events.clear();
    if (!http_->Read()) return false;
    return PumpUntil([this] { return rec_.finished() && !http_->Started(); });
  }

  TempDir tmp_;
  std::unique_ptr<ScriptServer> python_, nginx_;
  std::unique_ptr<ZozHTTP> http_;
  Recorder rec_;
};

}  // namespace zoz
