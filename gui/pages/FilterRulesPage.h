// FilterRulesPage: the Filter page of a server tab: the IP, host-name and country rule
// lists (RuleListPanel each) and the two switches that turn the engine's host-name and
// country resolution on and off. The Domain and Country tabs are shown only while their
// resolution is on; turning one on shows its tab and makes it the active one.
//
// Showing the page asks for both switches and loads the active rule tab (Country when
// its resolution is on, else Domain when on, else IP); choosing another tab loads it.
// The switches and added rules take effect at once; see RuleListPanel for the rest. The
// FTP and web pages differ in their texts only (FilterTexts in the .cpp).
//
// Owner: the frame's page control, main thread.
#pragma once

#include <memory>

#include "gui/pages/RuleListPanel.h"
#include "gui/pages/ServerMessages.h"
#include "gui/pages/ServerPage.h"

namespace Ui {
class FilterRulesPage;
}

namespace bv::gui {

class FilterRulesPage : public ServerPage {
  Q_OBJECT

 public:
  explicit FilterRulesPage(ServerPageHost& host, QWidget* parent = nullptr);
  ~FilterRulesPage() override;

  void initialize() override;

  Ui::FilterRulesPage& ui() const { return *m_ui; }
  RuleListPanel* panel(RuleKind kind) const;

 private:
  enum Tab { IpTab, DomainTab, CountryTab };
  // Shows or hides a tab without loading anything.
  void showTab(int tab, bool shown);
  void resolutionClicked(bool country);
  void tabChanged(int index);

  std::unique_ptr<Ui::FilterRulesPage> m_ui;
  const ServerMessages& m_messages;
  RuleListPanel* m_panels[3];
  int m_silent = 0;
};

}  // namespace bv::gui
