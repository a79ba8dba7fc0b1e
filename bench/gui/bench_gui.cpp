// Benchmarks of the desktop program's shell.
//
//   bench_gui round-trip [N]   N (default 1000) GET_FTP_STATUS calls through the program's
//                              client (envelope, HTTP POST, Qt wait, parse) against the real
//                              engine on loopback, alternating with the same POST sent by
//                              the bare HTTP component; p50 and p99 in microseconds of each
//   bench_gui reload [N]       the main window's full load with 100 FTP and web servers from
//                              a scripted engine, N (default 20) times; median and worst ms
//
// The engine is started from build/bin (BV_BIN_DIR overrides) with a fresh configuration
// folder and a free loopback port, and stopped at the end.
#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTcpServer>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "gui/shell/AdminClient.h"
#include "gui/shell/HttpAdminTransport.h"
#include "gui/shell/QtLoopDriver.h"
#include "gui/shell/TBVGUIMainForm.h"
#include "gui/shell/WindowHelpers.h"
#include "protocol/AdminEnvelope.h"
#include "tests/gui/support/FakePrompts.h"
#include "tests/gui/support/ScriptedTransport.h"
#include "upgrade/ZozHTTP.h"

using namespace bv::gui;
using bv::protocol::BVData;
using bv::protocol::Field;
using bv::protocol::MessageType;

namespace {

// v is taken by value so the caller's order stays as it was, and it must not be empty; nearest
// rank: with 1000 values, p = 0.99 picks index 990, and p = 1.0 is clamped to the last index, the
// largest value.
double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())));
  return v[i];
}

// Listening on port 0 makes the system choose a free loopback port; the server closes when s is
// destroyed on return, so the engine can bind that port.
int freePort() {
  QTcpServer s;
  s.listen(QHostAddress::LocalHost, 0);
  return s.serverPort();
}

// Writes a configuration holding only the administration address and port into a temporary folder,
// starts the engine on it, and waits for "listening on" in its merged output.
int roundTrip(int n) {
  QTemporaryDir config;
  const int port = freePort();
  QFile ini(config.filePath("BrisvelServer.ini"));
  ini.open(QIODevice::WriteOnly);
  ini.write(QStringLiteral("[AdminServer]\nIP=127.0.0.1\nPort=%1\n").arg(port).toUtf8());
  ini.close();
  QString bin = qEnvironmentVariable("BV_BIN_DIR");
  if (bin.isEmpty()) bin = QCoreApplication::applicationDirPath() + "/../bin";
  QProcess engine;
  engine.setProcessChannelMode(QProcess::MergedChannels);
  engine.start(bin + "/BrisvelServerEngine", {"--config-dir", config.path()});
  QByteArray log;
  // Output is polled in 20 ms waits; after about 15 seconds of passes, or if the engine has
  // exited, the start is given up and the log so far is printed.
  for (int waited = 0; !log.contains("listening on"); waited += 20) {
    engine.waitForReadyRead(20);
    log += engine.readAll();
    if (waited > 15000 || engine.state() == QProcess::NotRunning) {
      std::fprintf(stderr, "engine did not start: %s\n", log.constData());
      return 1;
    }
  }

  QtLoopDriver driver;
  test::FakePrompts prompts;
  SetPrompts(&prompts);
  AdminClient client(std::make_unique<HttpAdminTransport>());
  SetTheAdminClient(&client);
  // The client logs in as root with an empty password on the engine's port.
  LoginData login{"127.0.0.1", std::to_string(port), "root", ""};
  client.SetLoginData(&login);

  BVData req(MessageType::GET_FTP_STATUS, true);
  req.set(Field::serverName, "Default");
  // The same envelope is built once for the bare component, so both paths send the same request
  // content to client.Url().
  const std::string body = *bv::protocol::AdminEnvelope::buildRequest("root", "", req);
  zoz::ZozHTTP bare;
  bare.Agent = "Quillmark";
  bare.RequestMethod = zoz::ZozHTTPRequestMethod::rmPOST;
  bare.SetWaitThread(true);
  bare.URL = client.Url();
  bool bareOk = false;
  // OnDone only sets bareOk, so a Read that returns without calling it counts as a failure.
  bare.OnDone = [&](const std::string&, int64_t, const std::string*) { bareOk = true; };

  std::vector<double> viaClient, viaBare;
  int failures = 0;
  QElapsedTimer t;
  // Each pass times one client Execute and then one bare POST, so drift on the machine affects
  // both; the first 20 passes are not recorded, but their failures still count.
  for (int i = 0; i < n + 20; ++i) {  // the first 20 of each warm up
    BVData resp(MessageType::GET_FTP_STATUS, false);
    t.start();
    const bool ok = client.Execute(req, resp);
    const double us = static_cast<double>(t.nsecsElapsed()) / 1000.0;
    failures += !ok;
    if (i >= 20) viaClient.push_back(us);
    bare.POSTData = body;
    bareOk = false;
    t.start();
    bare.Read();
    const double bareUs = static_cast<double>(t.nsecsElapsed()) / 1000.0;
    failures += !bareOk;
    if (i >= 20) viaBare.push_back(bareUs);
  }
  // The engine gets a terminate signal and up to 5 seconds to exit before the results are printed.
  engine.terminate();
  engine.waitForFinished(5000);
  std::printf("admin round trip, %d calls each (GET_FTP_STATUS, loopback engine)\n", n);
  std::printf("  program client : p50 %8.1f us   p99 %8.1f us\n", percentile(viaClient, 0.5), percentile(viaClient, 0.99));
  std::printf("  bare HTTP POST : p50 %8.1f us   p99 %8.1f us\n", percentile(viaBare, 0.5), percentile(viaBare, 0.99));
  std::printf("  ratio p50 client/bare: %.2f   failures: %d\n",
              percentile(viaClient, 0.5) / percentile(viaBare, 0.5), failures);
  // The global client and prompts are cleared before the local objects they point to are destroyed
  // on return.
  SetTheAdminClient(nullptr);
  SetPrompts(nullptr);
  return failures == 0 ? 0 : 1;
}

// Times the main window's InitialLoad against a scripted transport that answers INITIALIZE with 50
// FTP and 50 web server names; no engine runs.
int reload(int n) {
  QTemporaryDir settings;
  SetGuiIniFolder(settings.path());
  test::FakePrompts prompts;
  SetPrompts(&prompts);
  auto owned = std::make_unique<test::ScriptedTransport>();
  test::ScriptedTransport* transport = owned.get();
  AdminClient client(std::move(owned));
  SetTheAdminClient(&client);
  LoginData login{"127.0.0.1", "30000", "root", ""};
  client.SetLoginData(&login);

  std::vector<std::string> ftp, http;
  for (int i = 0; i < 50; ++i) {
    ftp.push_back("FTP_Server_" + std::to_string(i));
    http.push_back("Web_Server_" + std::to_string(i));
  }
  BVData init(MessageType::INITIALIZE, false);
  init.setList(Field::ftpServerNameList, ftp);
  init.setList(Field::httpServerNameList, http);
  init.setBool(Field::adminIsSuper, true);
  init.set(Field::IPStatusString, "127.0.0.1");

  TBVGUIMainForm w;
  w.show();
  std::vector<double> ms;
  for (int i = 0; i < n + 2; ++i) {
    // The scripted INITIALIZE answer is queued anew before every load.
    transport->expect("INITIALIZE").answer(init);
    QElapsedTimer t;
    t.start();
    const bool ok = w.InitialLoad();
    QCoreApplication::processEvents();  // layout and paint of the new tabs
    // After a load that named 100 servers, exactly 103 pages are expected; a false result or any
    // other count ends the run with status 1.
    if (!ok || w.pageControl()->count() != 103) {
      std::fprintf(stderr, "reload failed\n");
      return 1;
    }
    // The first two loads are not recorded; nanoseconds divided by 1e6 give milliseconds.
    if (i >= 2) ms.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
  }
  std::printf("main window reload with 100 servers, %d runs: median %.1f ms, worst %.1f ms\n", n,
              percentile(ms, 0.5), percentile(ms, 1.0));
  SetTheAdminClient(nullptr);
  SetPrompts(nullptr);
  SetGuiIniFolder({});
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Uses Qt's offscreen platform unless the caller chose one, so the benchmark runs without a
  // display.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const std::string what = argc > 1 ? argv[1] : "";
  // A missing, zero, negative or non-numeric N (atoi gives 0) falls back to each mode's default.
  const int n = argc > 2 ? std::atoi(argv[2]) : 0;
  if (what == "round-trip") return roundTrip(n > 0 ? n : 1000);
  if (what == "reload") return reload(n > 0 ? n : 20);
  std::fprintf(stderr, "usage: %s round-trip [N] | reload [N]\n", argv[0]);
  return 2;
}
