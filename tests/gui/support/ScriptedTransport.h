// ScriptedTransport: an AdminTransport that plays a script instead of talking HTTP.
//
//   ScriptedTransport* t = ...;  (owned by the AdminClient under test)
//   t->expect("INITIALIZE").answer(initializeResponse);     // BVData answer
//   t->expect("GET_FTP_STATUS", {{"serverName", "a"}}).fail(AdminReply::Kind::HostUnreachable);
//   t->expect("INITIALIZE").answerBody("not xml");          // raw bytes
//   t->expect("INITIALIZE").hold();                         // answered by t->release()
//
// Each post is checked against the next scripted step: the request type and the listed
// fields must match, otherwise the test fails (QFAIL-like, recorded in failures()).
// Answers arrive from the event loop, never inside post(), as with the real transport.
// requests() keeps every parsed request in order.
#pragma once

#include <QTimer>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "gui/shell/AdminTransport.h"
#include "protocol/AdminEnvelope.h"

namespace bv::gui::test {

struct SentRequest {
  std::string type, user, password, url, body;
  std::map<std::string, std::string> fields;
};

class ScriptedTransport : public AdminTransport {
 public:
  struct Step {
    std::string type;
    std::map<std::string, std::string> fields;
    AdminReply reply{AdminReply::Kind::Done, {}};
    bool held = false;
    Step& answer(const protocol::BVData& response) {
      reply = {AdminReply::Kind::Done, protocol::AdminEnvelope::buildResponse(response)};
      return *this;
    }
    Step& answerBody(std::string body) {
      reply = {AdminReply::Kind::Done, std::move(body)};
      return *this;
    }
    Step& fail(AdminReply::Kind kind) {
      reply = {kind, {}};
      return *this;
    }
    Step& hold() {
      held = true;
      return *this;
    }
  };

  Step& expect(std::string type, std::map<std::string, std::string> fields = {}) {
    m_script.push_back(Step{std::move(type), std::move(fields)});
    return m_script.back();
  }

  bool post(const std::string& url, const std::string& body, std::function<void(AdminReply)> done) override {
    if (m_done) return false;
    const auto parsed = protocol::AdminEnvelope::parseRequest(body);
    SentRequest sent{parsed.requestType, parsed.userName, parsed.password, url, body, {}};
    if (parsed.request)
      for (std::size_t i = 0; i < parsed.request->count(); ++i)
        sent.fields[std::string(parsed.request->declaration().fieldName(i))] = parsed.request->valueAt(i);
    m_requests.push_back(sent);
    if (m_script.empty()) {
      m_failures.push_back("unexpected request " + sent.type);
      m_done = std::move(done);
      deliverLater({AdminReply::Kind::HostUnreachable, {}});
      return true;
    }
    Step step = m_script.front();
    m_script.pop_front();
    if (step.type != sent.type) m_failures.push_back("expected " + step.type + ", got " + sent.type);
    for (const auto& [k, v] : step.fields)
      if (sent.fields[k] != v) m_failures.push_back(sent.type + ": " + k + " = '" + sent.fields[k] + "', expected '" + v + "'");
    m_done = std::move(done);
    if (step.held)
      m_held = step.reply;
    else
      deliverLater(step.reply);
    return true;
  }
  bool busy() const override { return static_cast<bool>(m_done); }
  void cancel() override {
    m_done = nullptr;
    m_held.reset();
  }

  // Answers a held request (from the event loop).
  void release() {
    if (m_held) deliverLater(*std::exchange(m_held, std::nullopt));
  }

  const std::vector<SentRequest>& requests() const { return m_requests; }
  std::vector<std::string> requestTypes() const {
    std::vector<std::string> out;
    for (const auto& r : m_requests) out.push_back(r.type);
    return out;
  }
  void clearRequests() { m_requests.clear(); }
  const std::vector<std::string>& failures() const { return m_failures; }
  std::size_t pending() const { return m_script.size(); }

 private:
  void deliverLater(AdminReply reply) {
    QTimer::singleShot(0, [this, reply = std::move(reply)] {
      auto done = std::move(m_done);
      m_done = nullptr;
      if (done) done(reply);
    });
  }

  std::deque<Step> m_script;
  std::vector<SentRequest> m_requests;
  std::vector<std::string> m_failures;
  std::function<void(AdminReply)> m_done;
  std::optional<AdminReply> m_held;
};

}  // namespace bv::gui::test
