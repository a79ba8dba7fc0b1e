// FrameFixture: a main window loaded from a scripted engine with one FTP server "Alpha",
// its real TFtpServerFrame, and helpers to script the frame's requests (serverName is
// added to every expectation) and to read what was sent. WebFrameFixture is the same
// with one web server "Web" and its THttpServerFrame (setDomains fills its domain bar
// as the main window does; domainName is left in what sent() reports).
//
//   FrameFixture t;
//   if (!t.open()) return;                                   // super administrator
//   t.expect("GET_FTP_OPTIONS").answer(t.reply(MessageType::GET_FTP_OPTIONS, {{Field::ip, "0.0.0.0"}}));
//   t.frame->setCurrentPageIndex(TFtpServerFrame::Options);
//   QCOMPARE(t.sent(), (Sent{{"GET_FTP_OPTIONS", {}}}));
//   t.f.verifyScript();
#pragma once

#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "gui/pages/TFtpServerFrame.h"
#include "gui/pages/THttpServerFrame.h"
#include "gui/shell/TBVGUIMainForm.h"
#include "tests/gui/support/GuiFixture.h"

namespace bv::gui::test {

using protocol::BVData;
using protocol::Field;
using protocol::MessageType;
using Fields = std::map<std::string, std::string>;

template <class Frame>
struct BasicFrameFixture {
  static constexpr bool kWeb = std::is_same_v<Frame, THttpServerFrame>;
  inline static const std::string kServer = kWeb ? "Web" : "Alpha";

  GuiFixture f;
  std::unique_ptr<TBVGUIMainForm> main;
  Frame* frame = nullptr;

  // The window as after its first paint, with requests sent so far forgotten.
  bool open(bool super = true) {
    const std::vector<std::string> servers{kServer};
    f.transport->expect("INITIALIZE").answer(kWeb ? GuiFixture::initialize({}, servers, super)
                                                  : GuiFixture::initialize(servers, {}, super));
    main = std::make_unique<TBVGUIMainForm>();
    if (!main->InitialLoad()) return false;
    main->pageSyncBusy = false;
    frame = qobject_cast<Frame*>(main->frameAt(main->firstServerTab()));
    f.transport->clearRequests();
    return frame != nullptr;
  }

  ScriptedTransport::Step& expect(const std::string& type, Fields fields = {}) {
    fields["serverName"] = kServer;
    return f.transport->expect(type, std::move(fields));
  }
  // expect(type, fields).answer(reply(...)) in one go.
  void script(const std::string& type, Fields fields, const BVData& answer) { expect(type, std::move(fields)).answer(answer); }

  static BVData reply(MessageType type, std::initializer_list<std::pair<Field, std::string>> values = {}) {
    BVData r(type, false);
    for (const auto& [field, value] : values) r.set(field, value);
    return r;
  }
  // Expected fields of a request of a web domain.
  static Fields withDomain(const std::string& domain, Fields fields = {}) {
    fields["domainName"] = domain;
    return fields;
  }
  // The texts of a tree node's children (a server node's page nodes).
  static QStringList childTexts(const QTreeWidgetItem* node) {
    QStringList out;
    for (int i = 0; i < node->childCount(); ++i) out << node->child(i)->text(0);
    return out;
  }
  // An account tree as "group(user,user)" per top-level node.
  static QStringList treeShape(const QTreeWidget* tree) {
    QStringList out;
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
      out << tree->topLevelItem(i)->text(0) + "(" + childTexts(tree->topLevelItem(i)).join(',') + ")";
    return out;
  }
  // An answer with list fields (comma texts).
  static BVData lists(MessageType type, std::initializer_list<std::pair<Field, std::vector<std::string>>> values) {
    BVData r(type, false);
    for (const auto& [field, items] : values) r.setList(field, items);
    return r;
  }
  static BVData result(MessageType type, bool value) { return GuiFixture::result(type, value); }
  static BVData warning(const std::string& text) {
    BVData r("WARNING_TYPE", false);
    r.setValue("warningMessage", text);
    return r;
  }

  // The requests sent since open() (or the last forget()), as type and fields without
  // serverName.
  std::vector<std::pair<std::string, Fields>> sent() const {
    std::vector<std::pair<std::string, Fields>> out;
    for (const SentRequest& r : f.transport->requests()) {
      Fields fields = r.fields;
      fields.erase("serverName");
      out.emplace_back(r.type, std::move(fields));
    }
    return out;
  }
  std::vector<std::string> sentTypes() const { return f.transport->requestTypes(); }
  void forget() {
    f.transport->clearRequests();
    f.prompts.boxes.clear();
  }
  // Shows a page without loading it (its loads are then driven by the test).
  void showQuietly(int page) {
    const QSignalBlocker block(frame->pageControl());
    frame->pageControl()->setCurrentIndex(page);
  }
  // The captions of the tabs on show.
  static QStringList visibleTabs(const QTabWidget* tabs) {
    QStringList out;
    for (int i = 0; i < tabs->count(); ++i)
      if (tabs->isTabVisible(i)) out << tabs->tabText(i);
    return out;
  }
  // The box of a server that did not start (its port taken); stored: what a change that
  // restarted it stored all the same ("The options were stored").
  static QString notStartedBox(const QString& stored = {}) {
    const QString word = kWeb ? "HTTP" : "FTP";
    const QString what = stored.isEmpty() ? QStringLiteral("The %1 server could not start.").arg(word)
                                          : QStringLiteral("%1, but the %2 server could not start.").arg(stored, word);
    return "info: " + what +
           QStringLiteral(" Possibly the port is allocated by another server. Please select another port from "
                          "Options.\n\nThe engine writes the reason to its standard error and to the system log (run "
                          "as a service: the system journal, journalctl -u BVService).");
  }
  QStringList boxTexts() const {
    QStringList out;
    for (const auto& b : f.prompts.boxes) out << b.kind + ": " + b.text;
    return out;
  }

  // Web: the domain list as the main window fills it (no request; the selection is kept
  // while listed, else the last domain is taken), requests sent so far forgotten.
  void setDomains(const QStringList& domains) {
    frame->setDomains(domains);
    forget();
  }
};

using FrameFixture = BasicFrameFixture<TFtpServerFrame>;
using WebFrameFixture = BasicFrameFixture<THttpServerFrame>;

}  // namespace bv::gui::test
