// AdminPage: the interface every page of the main window offers it; ServerManagerPage
// adds what the main window asks of the Server Manager page.
//
// A page loads from the engine in initialize(), sends what the user changed in
// saveSettings() and forgets unsent edits in discard(). The main window calls
//   initialize()        when it shows a fixed page (not the Server Manager page),
//   refreshActivePage() from its timer every 6 s while the page is on display,
//   confirmLeave()      before the page is left or the window closes; false keeps it.
// Pages talk to the engine only through TheAdminClient() and show boxes only through
// WindowHelpers.h. A page may be freed during any request it makes (a reload rebuilds
// the server tabs): hold a QPointer to yourself across TheAdminClient().Execute.
//
// Owner: the main window's page control (Qt parent), main thread.
#pragma once

#include <QString>
#include <QWidget>

namespace bv::gui {

class AdminPage : public QWidget {
  Q_OBJECT

 public:
  using QWidget::QWidget;

  virtual void initialize() {}
  virtual bool saveSettings() { return true; }
  virtual void discard() {}
  virtual void refreshActivePage() {}
  virtual bool confirmLeave() { return true; }
};

class ServerManagerPage : public AdminPage {
  Q_OBJECT

 public:
  using AdminPage::AdminPage;

  // The endpoint as INITIALIZE reported it.
  virtual void setAdminEndpoint(const QString& ip, const QString& port) = 0;
  // After every full load: which of the page's own tabs the administrator gets.
  virtual void setSuperAdmin(bool super) = 0;
  // After a server was added or the page's tree node was chosen: refresh the view of the
  // selected administrator.
  virtual void refreshAdminView() {}
  // The timer's reload while the page is on display (super administrators): reload the
  // administrator list and select the same administrator again.
  virtual void reloadAdminsKeepingSelection() {}
  // The endpoint as shown on the page (the address other pages compare with).
  virtual QString adminServerIP() const = 0;
};

}  // namespace bv::gui
