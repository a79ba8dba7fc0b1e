/*
 * Walks an FTP server tab of a logged-in main window through its pages, its password prompt and
 * two message boxes, handing each window to the caller's shoot callback with a file name. Each
 * entry point finds the tab by server name with findFrame, makes it current, and calls settle
 * after every switch or selection so the admin client's requests are answered before a picture is
 * taken. Modal windows block the click that opens them, so a 50 ms QTimer started beforehand finds
 * the window, shoots it and closes or answers it from inside its own event loop.
 * ShootFtpChangeBoxes keeps a HeldPort alive for its whole run so that the port typed into the
 * Options page is already in use when it is applied.
 */
#include "tests/gui/screenshots/FtpPageShots.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "gui/pages/AccountTree.h"
#include "gui/pages/AccountUsersPage.h"
#include "gui/pages/FilterRulesPage.h"
#include "engine/admin/AdminChange.h"
#include "gui/pages/FtpOptionsPage.h"
#include "gui/pages/FtpPathsPage.h"
#include "gui/pages/TFtpServerFrame.h"
#include "gui/pages/TLogFieldsForm.h"
#include "gui/shell/AdminClient.h"
#include "gui/shell/TBVGUIMainForm.h"
#include "gui/shell/TNameForm.h"
#include "gui/shell/WindowHelpers.h"
#include "ui_AccountUsersPage.h"
#include "ui_FilterRulesPage.h"
#include "ui_FtpOptionsPage.h"
#include "ui_FtpPathsPage.h"
#include "ui_RuleListPanel.h"

namespace bv::gui {

namespace {

// Waits at least 5 steps of 10 ms, then keeps waiting while the admin client is busy, stopping
// after 500 steps (about 5 s); qWait runs the event loop, so replies and repaints are handled
// meanwhile.
void settle() {
  for (int i = 0; i < 500 && (i < 5 || TheAdminClient().IsBusy()); ++i) QTest::qWait(10);
}

// Tabs of other frame types fail the qobject_cast and are skipped; the first FTP frame with a
// matching name wins, and nullptr means none matched.
TFtpServerFrame* findFrame(TBVGUIMainForm& main, const QString& serverName) {
  for (int i = main.firstServerTab(); i < main.pageControl()->count(); ++i)
    if (auto* f = qobject_cast<TFtpServerFrame*>(main.frameAt(i)); f && f->serverName() == serverName) return f;
  return nullptr;
}

// Runs show, which brings up a message box (after the requests it sends), shoots the
// box from within its own loop and closes it. The watch only looks now and then: it must
// not hold up the loops that the requests wait in.
bool shootBox(const std::function<bool(QWidget*, const QString&)>& shoot, const QString& name,
              const std::function<void()>& show) {
  // Stays false when show returns without any message box having been active.
  bool shot = false;
  QTimer watch;
  watch.setInterval(50);
  // The timer is stopped before shoot runs, because shoot waits in the event loop and another tick
  // could otherwise re-enter this handler with the same box.
  QObject::connect(&watch, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    // Another modal widget, or none yet, leaves the watch polling.
    if (!box) return;
    watch.stop();
    shot = shoot(box, name);
    // Closing the box ends its modal loop, which is what lets show return.
    box->close();
  });
  watch.start();
  // Blocks in the box's loop until the watch has closed it.
  show();
  return shot;
}

// A loopback port held by a listening socket of ours; 0 when none could be had.
struct HeldPort {
  // Created in the member initializer so the constructor body can test it; a negative value leaves
  // port at 0 and is never closed.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int port = 0;
  HeldPort() {
    // sin_port stays 0 from the zero-initialization, so bind picks any free loopback port and
    // getsockname reads back which one.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // The steps short-circuit in order; any failure leaves port at 0, which callers treat as "no
    // port".
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), len) == 0 && ::listen(fd, 1) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
      port = ntohs(a.sin_port);
  }
  // The port stays occupied until the object leaves scope.
  ~HeldPort() {
    if (fd >= 0) ::close(fd);
  }
  // Copies are deleted so two objects can never close the same descriptor.
  HeldPort(const HeldPort&) = delete;
  HeldPort& operator=(const HeldPort&) = delete;
};

}  // namespace

bool ShootFtpChangeBoxes(TBVGUIMainForm& main, const QString& serverName,
                         const std::function<bool(QWidget*, const QString&)>& shoot) {
  TFtpServerFrame* frame = findFrame(main, serverName);
  // Held until the function returns, so the port stays taken while the options are applied and the
  // box is shown.
  const HeldPort held;
  if (!frame || held.port == 0) return false;
  main.pageControl()->setCurrentWidget(frame);
  frame->setCurrentPageIndex(TFtpServerFrame::Options);
  settle();
  auto& ui = frame->optionsPage()->ui();
  // The listening port becomes the held one, so applying the options brings the box that the
  // server did not start.
  ui.ListeningPortMaskEdit->setText(QString::number(held.port));
  bool ok = shootBox(shoot, QStringLiteral("ftp-options-not-started-box.png"),
                     [&] { ui.ApplyAndSaveFTPOptionsBitBtn->click(); });
  settle();
  // This box is raised directly with the stored-failure text and the login's user name; no engine
  // request is made for it.
  ok &= shootBox(shoot, QStringLiteral("not-stored-box.png"), [] {
    ShowInfoBox(WarningBoxText(TheAdminClient().loginData()->Username, std::string(admin::kNotStoredText)));
  });
  return ok;
}

bool ShootPasswordBoxes(TBVGUIMainForm& main, const QString& serverName,
                        const std::function<bool(QWidget*, const QString&)>& shoot) {
  TFtpServerFrame* frame = findFrame(main, serverName);
  if (!frame) return false;
  main.pageControl()->setCurrentWidget(frame);
  frame->setCurrentPageIndex(TFtpServerFrame::Users);
  settle();
  auto& ui = frame->usersPage()->ui();
  // Without "alice" the page keeps whatever was selected.
  if (QTreeWidgetItem* user = ui.TreeViewUsers->findNode(QStringLiteral("alice"))) ui.TreeViewUsers->setCurrentItem(user);
  settle();
  // The prompt, typed into as a person would (a blank at the end), shot, then Enter: the
  // box that says why the password is not sent.
  bool prompted = false;
  // Polls for the name prompt the password button opens; it runs beside shootBox's own watch,
  // which only sees the refusal box once the prompt has closed.
  QTimer typing;
  typing.setInterval(50);
  QObject::connect(&typing, &QTimer::timeout, [&] {
    // Null until the prompt has been created.
    TNameForm* form = NameForm.data();
    if (!form || !form->isVisible()) return;
    typing.stop();
    // Key clicks go in one character at a time, trailing blank included, as a person typing would.
    QTest::keyClicks(form->nameEdit(), QStringLiteral("new pw "));
    prompted = shoot(form, QStringLiteral("password-prompt.png"));
    // Return accepts the prompt; the refusal box that follows is caught by the shootBox watch.
    QTest::keyClick(form->nameEdit(), Qt::Key_Return);
  });
  typing.start();
  const bool refused =
      shootBox(shoot, QStringLiteral("password-refused-box.png"), [&] { ui.SetPasswordBitBtn->click(); });
  // Both pictures have to succeed; a prompt that never appeared leaves prompted false.
  return prompted && refused;
}

bool ShootFtpPages(TBVGUIMainForm& main, const QString& serverName,
                   const std::function<bool(QWidget*, const QString&)>& shoot) {
  TFtpServerFrame* frame = findFrame(main, serverName);
  if (!frame) return false;
  main.pageControl()->setCurrentWidget(frame);
  settle();
  bool ok = true;
  // Pages are visited in index order 0 to PageCount - 1, with settle after every switch.
  for (int p = 0; p < TFtpServerFrame::PageCount; ++p) {
    frame->setCurrentPageIndex(p);
    settle();
    if (p == TFtpServerFrame::Paths) {  // a user with a folder, its rights on show
      auto& ui = frame->pathsPage()->ui();
      if (QTreeWidgetItem* user = ui.TreeViewSettings->findNode(QStringLiteral("alice")))
        ui.TreeViewSettings->setCurrentItem(user);
      settle();
      // Selecting the first settings row puts its rights on show; an empty list is left
      // unselected.
      if (ui.ListViewSettings->topLevelItemCount() > 0)
        ui.ListViewSettings->setCurrentItem(ui.ListViewSettings->topLevelItem(0));
      settle();
    }
    if (p == TFtpServerFrame::Users) {
      auto& ui = frame->usersPage()->ui();
      if (QTreeWidgetItem* user = ui.TreeViewUsers->findNode(QStringLiteral("alice")))
        ui.TreeViewUsers->setCurrentItem(user);
      settle();
    }
    if (p == TFtpServerFrame::Filter) {  // a country picked, ready to add
      RuleListPanel* panel = frame->filterPage()->panel(RuleKind::Country);
      // When the text is absent, findText gives -1 and the combo box is left with no current item.
      panel->ui().RuleComboBox->setCurrentIndex(panel->ui().RuleComboBox->findText(QStringLiteral("NORWAY")));
    }
    // The file name comes from the tab caption, e.g. a caption "Options" gives ftp-options.png.
    const QString name = frame->pageControl()->tabText(p).toLower();
    ok &= shoot(&main, QStringLiteral("ftp-%1.png").arg(name));
  }
  TLogFieldsForm fields(&main);
  // Fills the picker from eleven comma-separated true/false values before it is shown.
  fields.SetFieldsText("true,true,true,false,true,false,false,true,true,true,true");
  fields.show();
  ok &= shoot(&fields, QStringLiteral("log-fields.png"));
  // The form is closed before the stack object is destroyed on return.
  fields.close();
  return ok;
}

}  // namespace bv::gui
