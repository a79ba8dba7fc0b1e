// ServerStatusPage: the Status page of a server tab (FTP and web alike): running or
// stopped, connected clients, bytes moved, and the server actions start, restart, stop
// and remove.
//
// refresh() is the status refresh that the Refresh button, showing the page and the
// main window's 6-second timer run (for every server tab, shown or not). The restart
// step (confirmAndRestart) asks first when clients are connected; it is also what a
// page runs after a change that needs a restart (ServerPageHost::restartAfterChange).
//
// The FTP and web pages differ in data only (StatusSteps in the .cpp): after Start or
// Restart the web page asks whether the server runs, the FTP page shows the restart's
// answer; the web page's stop step ends quietly when an exchange fails, the FTP page's
// takes the failure path; the remove button's hint. A server that does not run after a
// start is reported the same way on both (reportNotStarted).
//
// A start, restart or stop answered with a warning (the engine acted but could not save
// that the server runs or not, or it refused) leaves what runs unknown to the page: after
// the warning's box the page reads the server's status back, as the refresh does.
//
// Owner: the frame's page control, main thread.
#pragma once

#include <memory>

#include "gui/pages/ServerMessages.h"
#include "gui/pages/ServerPage.h"

namespace Ui {
class ServerStatusPage;
}

namespace bv::gui {

class ServerStatusPage : public ServerPage {
  Q_OBJECT

 public:
  // Warned: a warning answered the restart; the page shows the status read back since.
  enum class RestartOutcome { Declined, Failed, Started, NotStarted, Warned };

  explicit ServerStatusPage(ServerPageHost& host, QWidget* parent = nullptr);
  ~ServerStatusPage() override;

  void initialize() override { refresh(); }

  void refresh();
  RestartOutcome confirmAndRestart();
  void showRunning();
  void showStopped();
  // The stopped view, and a box saying that the server could not start and where the
  // engine wrote why (after Start, Restart and a change's restart). stored, when given,
  // leads the box: what the change stored all the same ("The options were stored").
  void reportNotStarted(const QString& stored = {});

  Ui::ServerStatusPage& ui() const { return *m_ui; }

 private:
  void restartClicked();
  void stopClicked();
  void removeClicked();
  void setServerButtonsEnabled(bool enabled);
  // The status exchange and the page filled from it; false when it failed (the page may
  // be gone then).
  bool readStatus(bool quiet);
  // After a server action answered with a warning: the status read back, or when it
  // cannot be, every server button given back.
  void showEngineState(bool quiet);
  int64_t clientCount(bool quiet = false);  // -1: the exchange failed

  std::unique_ptr<Ui::ServerStatusPage> m_ui;
  const ServerMessages& m_messages;
};

// "No user", "1 user", "12 users".
QString ClientCountText(int64_t count);

}  // namespace bv::gui
