// HttpDomainBar: the domain bar across the top of a web server tab: the server's
// domains (virtual hosts), adding and removing one, and the selected domain, which every
// domain-level page of the tab shows and changes (the frame puts it into each request as
// domainName).
//
// The selected domain is only ever one of the listed domains, and the list always
// highlights it. Choosing another one (a click, adding a domain, removing the selected
// one) emits domainSwitched() once the selection has changed; the frame then reloads the
// page on display, so no page keeps one domain's values under another's name.
//
//   bar.setDomains({"Default", "shop"});   // the main window's refill: keeps the selection
//                                          // when still listed, else takes the last domain
//   bar.selectedDomain();                  // "shop"
//
// Owner: the web frame, main thread.
#pragma once

#include <memory>

#include "gui/pages/ServerPage.h"

namespace Ui {
class HttpDomainBar;
}

namespace bv::gui {

class HttpDomainBar : public ServerPage {
  Q_OBJECT

 public:
  explicit HttpDomainBar(ServerPageHost& host, QWidget* parent = nullptr);
  ~HttpDomainBar() override;

  const QString& selectedDomain() const { return m_selected; }
  int selectedIndex() const;
  QStringList domains() const;
  // Refills the list without switching: the caller loads the page on display.
  void setDomains(const QStringList& domains);
  // Chooses the listed domain at index (a switch when it is another one).
  void selectIndex(int index);
  // While blocked or switching, choosing a domain does nothing.
  void setSwitching(bool on) { m_switching = on; }

  void addDomain();
  void removeDomain();

  Ui::HttpDomainBar& ui() const { return *m_ui; }

 signals:
  void domainSwitched();

 private:
  void rowChosen(int row);
  // Makes name the selected domain (highlighted, shown in the label); no signal.
  void take(const QString& name);
  bool mayChangeDomains();

  std::unique_ptr<Ui::HttpDomainBar> m_ui;
  QString m_selected;
  bool m_switching = false;
};

}  // namespace bv::gui
