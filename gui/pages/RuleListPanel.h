// RuleListPanel: one rule list of the Filter page (IP rules, host-name rules or
// countries): its mode ("permit only" or "block only"), its rules, an input for a new
// rule and the buttons around them.
//
// An added rule goes to the engine at once; deleting rules and changing the mode only
// change the page until "Apply & Save Now" sends the mode and the whole list, which
// replace the engine's. Loading (showing the tab) drops such unapplied edits.
//
// Checked on the page: a host-name rule must be a host pattern the engine stores
// (letters, digits, '.', '-', '_' and '*'), a country must be picked; a rule already in
// the list (ignoring case) is not added again. IP rules are judged by the engine, whose
// refusal is shown.
//
// Owner: the Filter page's tab widget, main thread.
#pragma once

#include <memory>

#include "gui/pages/ServerMessages.h"
#include "gui/pages/ServerPage.h"

namespace Ui {
class RuleListPanel;
}

namespace bv::gui {

enum class RuleKind { Ip, HostName, Country };

class RuleListPanel : public ServerPage {
  Q_OBJECT

 public:
  // hints: the controls get their hints (the FTP page's lists have them, the web's not).
  RuleListPanel(ServerPageHost& host, RuleKind kind, bool hints, QWidget* parent = nullptr);
  ~RuleListPanel() override;

  // Loads mode and list (not gated by the frame's Suspended flag, as the tabs' loads).
  void initialize() override;
  // "Apply & Save Now".
  bool saveSettings() override;

  RuleKind kind() const { return m_kind; }
  QStringList rules() const;
  Ui::RuleListPanel& ui() const { return *m_ui; }

  void addRule();

 private:
  void addIpRule();
  bool listHolds(const QString& rule) const;
  void appendRule(const QString& rule);

  std::unique_ptr<Ui::RuleListPanel> m_ui;
  const RuleKind m_kind;
  const RuleMessages m_messages;
};

}  // namespace bv::gui
