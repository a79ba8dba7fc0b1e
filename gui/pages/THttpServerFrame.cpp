/*
 * Builds the web server tab: a domain bar across the top and fifteen pages handed to
 * ServerTabFrame, with the bar's selected domain added to every request. The page factory learns
 * of the frame during static initialization. The constructor builds the bar, the pages and their
 * object names, passes them to installPages, and only then lets the bar switch. A switch made in
 * the bar goes through domainChanged, which drops the screen log and reloads the page on display
 * unless that page is server-wide. setDomains from the main window does the same but leaves the
 * reload to the main window. scopeRequest and scopeReady read the bar's selection on each request.
 */
#include "gui/pages/THttpServerFrame.h"

#include <QPointer>
#include <QTabWidget>

#include "gui/pages/AccountUsersPage.h"
#include "gui/pages/CompressionPage.h"
#include "gui/pages/ConnectionsPage.h"
#include "gui/pages/FilterRulesPage.h"
#include "gui/pages/HttpDefaultPagesPage.h"
#include "gui/pages/HttpDomainBar.h"
#include "gui/pages/HttpErrorPagesPage.h"
#include "gui/pages/HttpFolderListingPage.h"
#include "gui/pages/HttpMimeTypesPage.h"
#include "gui/pages/HttpOptionsPage.h"
#include "gui/pages/HttpPathsPage.h"
#include "gui/pages/HttpScriptsPage.h"
#include "gui/pages/LogSettingsPage.h"
#include "gui/pages/ServerStatusPage.h"
#include "gui/shell/TBVGUIMainForm.h"
#include "ui_THttpServerFrame.h"

namespace bv::gui {

using protocol::BVData;
using protocol::Field;

namespace {

// The comma expression calls registerServerFrame during static initialization and then yields
// true, so the factory knows the Http kind before any frame is asked for.
const bool kRegistered = (PageFactory::registerServerFrame(ServerKind::Http,
                                                           [](const QString& name, TBVGUIMainForm& main) -> ServerFrame* {
                                                             return new THttpServerFrame(name, main);
                                                           }),
                          true);

// Pages whose content is the server's, not the selected domain's: a domain switch leaves
// them as they are (they load again when shown).
bool serverWide(int page) {
  // IsapiFilters is listed with the server-wide pages as well, so a domain switch never reloads
  // it, even when it is current.
  return page == THttpServerFrame::Status || page == THttpServerFrame::Actions || page == THttpServerFrame::Cgi ||
         page == THttpServerFrame::Isapi || page == THttpServerFrame::IsapiFilters;
}

}  // namespace

THttpServerFrame::THttpServerFrame(const QString& serverName, TBVGUIMainForm& main)
    : ServerTabFrame(ServerKind::Http, serverName, main), m_ui(std::make_unique<Ui::THttpServerFrame>()) {
  (void)kRegistered;
  m_ui->setupUi(this);
  // The bar is created before the pages because the pages take *this as host, and scopeRequest and
  // scopeReady dereference m_bar.
  m_bar = new HttpDomainBar(*this);
  // Switching stays held from here until installPages has run and domainSwitched is connected,
  // which happens at the end of the constructor.
  m_bar->setSwitching(true);  // until the pages are in place
  m_ui->PanelTopBottom->layout()->addWidget(m_bar);
  auto* status = new ServerStatusPage(*this);
  // A delegated administrator manages the accounts, folders, logs and pages of its
  // domains; the server's own settings are a super administrator's.
  const std::vector<PageEntry> pages = {
      {status, "Status", false},
      {new HttpPathsPage(*this), "Paths", true},
      {new AccountUsersPage(*this, AccountPageOptions::web()), "Users", true},
      {new HttpOptionsPage(*this), "Options", false},
      {new FilterRulesPage(*this), "Filter", false},
      {new LogSettingsPage(*this), "Log", true},
      {new ConnectionsPage(*this), "Actions", false},
      {new HttpDefaultPagesPage(*this), "Default Pages", true},
      {new HttpErrorPagesPage(*this), "Error Pages", true},
      {new HttpMimeTypesPage(*this), "MIME Types", false},
      {new CompressionPage(*this), "Compression", false},
      {new HttpScriptsPage(*this, ScriptKind::Cgi), "CGI", false},
      {new HttpScriptsPage(*this, ScriptKind::Isapi), "ISAPI", false},
      {new ServerPage(*this), "ISAPI Filters", false, false},  // the filters are not edited here
      {new HttpFolderListingPage(*this), "Folder Listing", true},
  };
  // Names each page after its title with the spaces removed, so "Default Pages" becomes
  // "TabSheetDefaultPagesHTTP". The entries above follow the order of enum Page, and the accessors
  // below cast page(index) to the type created at that position.
  for (const PageEntry& e : pages)
    e.page->setObjectName(QStringLiteral("TabSheet%1HTTP").arg(QString::fromLatin1(e.title).remove(QLatin1Char(' '))));
  installPages(m_ui->PageControlHTTP, pages, status, Paths);
  // Only a switch made in the bar reloads the page on display. setDomains calls
  // domainChanged(false) instead.
  connect(m_bar, &HttpDomainBar::domainSwitched, this, [this] { domainChanged(true); });
  m_bar->setSwitching(false);
}

THttpServerFrame::~THttpServerFrame() {
  // The bar stays (a child widget) but switches nothing any more.
  m_bar->disconnect(this);
  m_bar->setSwitching(true);
}

// Each accessor static_casts by enum index, so it is correct only while the pages vector keeps the
// enum's order.
HttpPathsPage* THttpServerFrame::pathsPage() const { return static_cast<HttpPathsPage*>(page(Paths)); }
AccountUsersPage* THttpServerFrame::usersPage() const { return static_cast<AccountUsersPage*>(page(Users)); }
HttpOptionsPage* THttpServerFrame::optionsPage() const { return static_cast<HttpOptionsPage*>(page(Options)); }
FilterRulesPage* THttpServerFrame::filterPage() const { return static_cast<FilterRulesPage*>(page(Filter)); }
LogSettingsPage* THttpServerFrame::logPage() const { return static_cast<LogSettingsPage*>(page(Log)); }
ConnectionsPage* THttpServerFrame::actionsPage() const { return static_cast<ConnectionsPage*>(page(Actions)); }
HttpDefaultPagesPage* THttpServerFrame::defaultPagesPage() const {
  return static_cast<HttpDefaultPagesPage*>(page(DefaultPages));
}
HttpErrorPagesPage* THttpServerFrame::errorPagesPage() const { return static_cast<HttpErrorPagesPage*>(page(ErrorPages)); }
HttpMimeTypesPage* THttpServerFrame::mimeTypesPage() const { return static_cast<HttpMimeTypesPage*>(page(MimeTypes)); }
CompressionPage* THttpServerFrame::compressionPage() const { return static_cast<CompressionPage*>(page(Compression)); }
HttpScriptsPage* THttpServerFrame::cgiPage() const { return static_cast<HttpScriptsPage*>(page(Cgi)); }
HttpScriptsPage* THttpServerFrame::isapiPage() const { return static_cast<HttpScriptsPage*>(page(Isapi)); }
HttpFolderListingPage* THttpServerFrame::folderListingPage() const {
  return static_cast<HttpFolderListingPage*>(page(FolderListing));
}

// ---- domains ---------------------------------------------------------------------------------

void THttpServerFrame::blockRequests() {
  ServerTabFrame::blockRequests();
  // Blocking requests also holds the bar, so no domain switch can start a load while requests are
  // blocked.
  m_bar->setSwitching(true);
}

void THttpServerFrame::setDomains(const QStringList& domains) {
  // The selection is read before and after the new list is set. A list that keeps the same domain
  // selected changes nothing, while one that drops it or selects another one counts as a switch.
  const QString before = m_bar->selectedDomain();
  m_bar->setDomains(domains);
  // The main window loads the page on display next.
  if (m_bar->selectedDomain() != before) domainChanged(false);
}

QString THttpServerFrame::selectedDomain() const { return m_bar->selectedDomain(); }

int THttpServerFrame::selectedDomainIndex() const { return m_bar->selectedIndex(); }

void THttpServerFrame::setSelectedDomainIndex(int index) { m_bar->selectIndex(index); }

void THttpServerFrame::domainChanged(bool reload) {
  // While requests are blocked, a switch neither clears the screen log nor reloads the page.
  if (isBlocked()) return;
  // Forgetting the screen log makes the next poll of the Log page start from 0 for the new domain.
  logPage()->forgetScreenLog();
  const int shown = currentPageIndex();
  // A page whose content belongs to a domain is initialized again, so "Apply" sends only values
  // loaded for the domain now selected.
  if (reload && !serverWide(shown))
    if (ServerPage* p = page(shown)) p->initialize();
}

// ---- pages' host ---------------------------------------------------------------------------

void THttpServerFrame::scopeRequest(BVData& req) const {
  ServerTabFrame::scopeRequest(req);
  req.set(Field::domainName, Wire(m_bar->selectedDomain()));  // dropped by types without a domain
}

// Pages of a domain load nothing while no domain is selected, for example when the domain list is
// empty.
bool THttpServerFrame::scopeReady() const { return !m_bar->selectedDomain().isEmpty(); }

}  // namespace bv::gui
