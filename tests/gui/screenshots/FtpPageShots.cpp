#include "tests/gui/screenshots/FtpPageShots.h"

#include <QComboBox>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>

#include "gui/pages/AccountTree.h"
#include "gui/pages/AccountUsersPage.h"
#include "gui/pages/FilterRulesPage.h"
#include "gui/pages/FtpPathsPage.h"
#include "gui/pages/TFtpServerFrame.h"
#include "gui/pages/TLogFieldsForm.h"
#include "gui/shell/AdminClient.h"
#include "gui/shell/TBVGUIMainForm.h"
#include "ui_AccountUsersPage.h"
#include "ui_FilterRulesPage.h"
#include "ui_FtpPathsPage.h"
#include "ui_RuleListPanel.h"

namespace bv::gui {

namespace {

void settle() {
  for (int i = 0; i < 500 && (i < 5 || TheAdminClient().IsBusy()); ++i) QTest::qWait(10);
}

}  // namespace

bool ShootFtpPages(TBVGUIMainForm& main, const QString& serverName,
                   const std::function<bool(QWidget*, const QString&)>& shoot) {
  TFtpServerFrame* frame = nullptr;
  for (int i = main.firstServerTab(); i < main.pageControl()->count(); ++i)
    if (auto* f = qobject_cast<TFtpServerFrame*>(main.frameAt(i)); f && f->serverName() == serverName) frame = f;
  if (!frame) return false;
  main.pageControl()->setCurrentWidget(frame);
  settle();
  bool ok = true;
  for (int p = 0; p < TFtpServerFrame::PageCount; ++p) {
    frame->setCurrentPageIndex(p);
    settle();
    if (p == TFtpServerFrame::Paths) {  // a user with a folder, its rights on show
      auto& ui = frame->pathsPage()->ui();
      if (QTreeWidgetItem* user = ui.TreeViewSettings->findNode(QStringLiteral("alice")))
        ui.TreeViewSettings->setCurrentItem(user);
      settle();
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
      panel->ui().RuleComboBox->setCurrentIndex(panel->ui().RuleComboBox->findText(QStringLiteral("NORWAY")));
    }
    const QString name = frame->pageControl()->tabText(p).toLower();
    ok &= shoot(&main, QStringLiteral("ftp-%1.png").arg(name));
  }
  TLogFieldsForm fields(&main);
  fields.SetFieldsText("true,true,true,false,true,false,false,true,true,true,true");
  fields.show();
  ok &= shoot(&fields, QStringLiteral("log-fields.png"));
  fields.close();
  return ok;
}

}  // namespace bv::gui
