/*
 * Builds the FTP server's tab frame. Its registration with PageFactory runs during static
 * initialization, so the factory can create FTP frames by ServerKind. The constructor makes the
 * nine pages in a fixed order, names each one, and hands them to ServerTabFrame::installPages,
 * which opens on Paths. The typed accessors cast the page at each enum index, so the order of the
 * list and the enum values must agree.
 */
#include "gui/pages/TFtpServerFrame.h"

#include "gui/pages/AccountUsersPage.h"
#include "gui/pages/CompressionPage.h"
#include "gui/pages/ConnectionsPage.h"
#include "gui/pages/FilterRulesPage.h"
#include "gui/pages/FtpMessagesPage.h"
#include "gui/pages/FtpOptionsPage.h"
#include "gui/pages/FtpPathsPage.h"
#include "gui/pages/LogSettingsPage.h"
#include "gui/pages/ServerStatusPage.h"
#include "gui/shell/TBVGUIMainForm.h"
#include "ui_TFtpServerFrame.h"

namespace bv::gui {

namespace {

// The comma expression registers the creator and stores true; the constructor refers to this
// value.
const bool kRegistered = (PageFactory::registerServerFrame(ServerKind::Ftp,
                                                           [](const QString& name, TBVGUIMainForm& main) -> ServerFrame* {
                                                             return new TFtpServerFrame(name, main);
                                                           }),
                          true);

}  // namespace

TFtpServerFrame::TFtpServerFrame(const QString& serverName, TBVGUIMainForm& main)
    : ServerTabFrame(ServerKind::Ftp, serverName, main), m_ui(std::make_unique<Ui::TFtpServerFrame>()) {
  (void)kRegistered;
  m_ui->setupUi(this);
  auto* status = new ServerStatusPage(*this);
  // A delegated administrator manages only the accounts and their folders.
  std::vector<PageEntry> pages = {
      {status, "Status", false},
      {new FtpPathsPage(*this), "Paths", true},
      {new AccountUsersPage(*this, AccountPageOptions{}), "Users", true},
      {new FtpOptionsPage(*this), "Options", false},
      {new FilterRulesPage(*this), "Filter", false},
      {new LogSettingsPage(*this), "Log", false},
      {new ConnectionsPage(*this), "Actions", false},
      {new FtpMessagesPage(*this), "Messages", false},
      {new CompressionPage(*this), "Compression", false},
  };
  for (const PageEntry& e : pages)
    e.page->setObjectName(QStringLiteral("TabSheet%1FTP").arg(QString::fromLatin1(e.title)));
  installPages(m_ui->PageControlFTP, pages, status, Paths);
}

TFtpServerFrame::~TFtpServerFrame() = default;

// static_cast assumes that the page at each index has the type built for that entry above.
FtpPathsPage* TFtpServerFrame::pathsPage() const { return static_cast<FtpPathsPage*>(page(Paths)); }
AccountUsersPage* TFtpServerFrame::usersPage() const { return static_cast<AccountUsersPage*>(page(Users)); }
FtpOptionsPage* TFtpServerFrame::optionsPage() const { return static_cast<FtpOptionsPage*>(page(Options)); }
FilterRulesPage* TFtpServerFrame::filterPage() const { return static_cast<FilterRulesPage*>(page(Filter)); }
LogSettingsPage* TFtpServerFrame::logPage() const { return static_cast<LogSettingsPage*>(page(Log)); }
ConnectionsPage* TFtpServerFrame::actionsPage() const { return static_cast<ConnectionsPage*>(page(Actions)); }
FtpMessagesPage* TFtpServerFrame::messagesPage() const { return static_cast<FtpMessagesPage*>(page(Messages)); }
CompressionPage* TFtpServerFrame::compressionPage() const { return static_cast<CompressionPage*>(page(Compression)); }

void TFtpServerFrame::serverStopped() {
  // A stopped server has its connection list cleared on the Actions page, if that page is present.
  if (actionsPage()) actionsPage()->clearConnections();
}

}  // namespace bv::gui
