// GuiFixture: what every shell test starts from: a private settings folder, fake
// prompts, an administration client on a scripted transport, logged in as root.
//
//   GuiFixture f;
//   f.transport->expect("INITIALIZE").answer(f.initialize({"a", "b"}, {"w"}));
//   ...
//   f.verifyScript();     // every scripted step used, every request as expected
#pragma once

#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "gui/shell/AdminClient.h"
#include "gui/shell/WindowHelpers.h"
#include "protocol/BVData.h"
#include "protocol/CommaText.h"
#include "tests/gui/support/FakePrompts.h"
#include "tests/gui/support/ScriptedTransport.h"

namespace bv::gui::test {

struct GuiFixture {
  QTemporaryDir dir;
  FakePrompts prompts;
  // Not owned: the AdminClient owns the transport, so this pointer is valid only while `client`
  // lives.
  ScriptedTransport* transport = nullptr;
  std::unique_ptr<AdminClient> client;
  LoginData login{"127.0.0.1", "30000", "root", "secret"};

  // Takes the raw transport pointer before ownership moves into the AdminClient, then publishes
  // the client and gives it the login data, so tests can script `transport` and use the
  // program-wide client from their first line.
  GuiFixture() {
    SetGuiIniFolder(dir.path());
    SetPrompts(&prompts);
    auto t = std::make_unique<ScriptedTransport>();
    transport = t.get();
    client = std::make_unique<AdminClient>(std::move(t));
    SetTheAdminClient(client.get());
    client->SetLoginData(&login);
    // Clears the program-wide flag so a box shown by an earlier test is not seen by this one.
    MessageBoxShown = false;
  }
  // The body runs before the members are destroyed, so the program-wide pointers are cleared while
  // the client and prompts still exist.
  ~GuiFixture() {
    SetTheAdminClient(nullptr);
    SetPrompts(nullptr);
    SetGuiIniFolder({});
  }

  static protocol::BVData initialize(const std::vector<std::string>& ftp, const std::vector<std::string>& http,
                                     bool super = true, const std::string& ipStatus = "127.0.0.1") {
    protocol::BVData r(protocol::MessageType::INITIALIZE, false);
    r.setList(protocol::Field::ftpServerNameList, ftp);
    r.setList(protocol::Field::httpServerNameList, http);
    r.set(protocol::Field::engineVersion, "8.2.7");
    r.set(protocol::Field::adminServerIP, "127.0.0.1");
    r.set(protocol::Field::adminServerPort, "30000");
    r.set(protocol::Field::IPStatusString, ipStatus);
    r.setBool(protocol::Field::adminIsSuper, super);
    return r;
  }
  // Both byte counters are zero, so only the client count and the running flag vary between
  // replies.
  static protocol::BVData status(protocol::MessageType type, int clients, bool running = true) {
    protocol::BVData r(type, false);
    r.setBool(protocol::Field::serverRunning, running);
    r.setNumber(protocol::Field::clientCount, clients);
    r.setNumber(protocol::Field::downloadBytes, 0);
    r.setNumber(protocol::Field::uploadBytes, 0);
    return r;
  }
  static protocol::BVData error(const std::string& text) {
    protocol::BVData r(protocol::MessageType::ERROR, false);
    r.set(protocol::Field::errorMessage, text);
    return r;
  }
  static protocol::BVData result(protocol::MessageType type, bool value) {
    protocol::BVData r(type, false);
    r.setBool(protocol::Field::result, value);
    return r;
  }

  // Runs the event loop until no request is running and posted work is done.
  void settle() {
    // Waits at least five 1 ms turns, then keeps going while the client is busy, and stops after
    // about 5000 turns so a stuck request cannot hang the test.
    for (int i = 0; i < 5 || client->IsBusy(); ++i) {
      QTest::qWait(1);
      if (i > 5000) break;
    }
  }
  void verifyScript() const {
    // Each recorded mismatch fails the test, and a non-zero pending count shows that scripted
    // steps were never used.
    for (const std::string& f : transport->failures()) QTest::qFail(f.c_str(), __FILE__, __LINE__);
    QCOMPARE(transport->pending(), std::size_t{0});
  }
};

}  // namespace bv::gui::test
