/*
 * Walks a web server tab of a logged-in main window through its visible pages for the screenshot
 * tool, handing the main window and a file name to the caller's shoot callback for each one. The
 * given domain is selected in the domain bar first, so every page shows that domain's settings.
 * settle runs the event loop after each switch or selection until the admin client is idle, and
 * fileName turns a tab caption into the picture's name.
 */
#include "tests/gui/screenshots/WebPageShots.h"

#include <QListWidget>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>

#include "gui/pages/AccountTree.h"
#include "gui/pages/AccountUsersPage.h"
#include "gui/pages/HttpDomainBar.h"
#include "gui/pages/HttpPathsPage.h"
#include "gui/pages/THttpServerFrame.h"
#include "gui/shell/AdminClient.h"
#include "gui/shell/TBVGUIMainForm.h"
#include "ui_AccountUsersPage.h"
#include "ui_HttpDomainBar.h"
#include "ui_HttpPathsPage.h"

namespace bv::gui {

namespace {

void settle() {
  // Waits at least 5 steps of 10 ms, then while the client is busy, for at most 500 steps (about 5
  // s).
  for (int i = 0; i < 500 && (i < 5 || TheAdminClient().IsBusy()); ++i) QTest::qWait(10);
}

// Lower-cases the caption and turns spaces into dashes, e.g. "Access Rules" gives
// web-access-rules.png.
QString fileName(const QString& caption) { return QStringLiteral("web-%1.png").arg(caption.toLower().replace(' ', '-')); }

}  // namespace

bool ShootWebPages(TBVGUIMainForm& main, const QString& serverName, const QString& domain,
                   const std::function<bool(QWidget*, const QString&)>& shoot) {
  THttpServerFrame* frame = nullptr;
  // Unlike the FTP search, the loop does not stop, so the last matching tab wins.
  for (int i = main.firstServerTab(); i < main.pageControl()->count(); ++i)
    if (auto* f = qobject_cast<THttpServerFrame*>(main.frameAt(i)); f && f->serverName() == serverName) frame = f;
  if (!frame) return false;
  main.pageControl()->setCurrentWidget(frame);
  settle();
  const int d = frame->domainBar()->domains().indexOf(domain);
  // A domain not in the bar leaves the current one selected.
  if (d >= 0) frame->setSelectedDomainIndex(d);
  settle();
  bool ok = true;
  for (int p = 0; p < THttpServerFrame::PageCount; ++p) {
    // Hidden tabs are skipped, so they get no picture.
    if (!frame->pageControl()->isTabVisible(p)) continue;
    frame->setCurrentPageIndex(p);
    settle();
    if (p == THttpServerFrame::Paths) {  // a folder that requires authentication, its member's rights
      auto& ui = frame->pathsPage()->ui();
      // Every row ending in "/members/" is made current in turn, so the last such row stays
      // selected.
      for (int r = 0; r < ui.ListView->topLevelItemCount(); ++r)
        if (ui.ListView->topLevelItem(r)->text(0).endsWith(QLatin1String("/members/")))
          ui.ListView->setCurrentItem(ui.ListView->topLevelItem(r));
      settle();
      if (QTreeWidgetItem* user = ui.TreeViewPathsUsers->findNode(QStringLiteral("alice")))
        ui.TreeViewPathsUsers->setCurrentItem(user);
      if (ui.ListViewSettings->topLevelItemCount() > 0)
        ui.ListViewSettings->setCurrentItem(ui.ListViewSettings->topLevelItem(0));
      settle();
    }
    if (p == THttpServerFrame::Users) {
      auto& ui = frame->usersPage()->ui();
      if (QTreeWidgetItem* user = ui.TreeViewUsers->findNode(QStringLiteral("alice"))) ui.TreeViewUsers->setCurrentItem(user);
      settle();
    }
    ok &= shoot(&main, fileName(frame->pageControl()->tabText(p)));
  }
  return ok;
}

}  // namespace bv::gui
