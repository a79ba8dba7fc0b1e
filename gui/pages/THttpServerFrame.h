// THttpServerFrame: the page of one web server tab of the main window: the domain bar
// (HttpDomainBar) across the top and fifteen pages on the frame's own page control
// (Status, Paths, Users, Options, Filter, Log, Actions, Default Pages, Error Pages, MIME
// Types, Compression, CGI, ISAPI, ISAPI Filters, Folder Listing), with their nodes under
// the server's node in the main tree. The ISAPI Filters page is never shown (no tab, no
// node). A delegated administrator gets Paths, Users, Log, Default Pages, Error Pages and
// Folder Listing. The frame opens on Paths.
//
// Requests carry serverName and, when their type declares it, domainName = the domain
// selected in the bar; page switching, the tree, the failure path and the flags are
// ServerTabFrame's. Pages of a domain load nothing until a domain is selected.
//
// Choosing another domain empties the screen log (the next poll starts from 0) and
// reloads the page on display when it shows anything of a domain (every page but
// Status, Actions, CGI and ISAPI, whose content is the server's), so "Apply" on any page
// only ever sends the values loaded for the domain it names.
//
// Lifecycle: made by the main window through the page factory (see ServerTabFrame); the
// main window fills the domain list (setDomains) each time the tab becomes current.
//
// Owner: the main window's page control, main thread.
#pragma once

#include <memory>

#include "gui/pages/ServerTabFrame.h"

namespace Ui {
class THttpServerFrame;
}

namespace bv::gui {

class AccountUsersPage;
class CompressionPage;
class ConnectionsPage;
class FilterRulesPage;
class HttpDefaultPagesPage;
class HttpDomainBar;
class HttpErrorPagesPage;
class HttpFolderListingPage;
class HttpMimeTypesPage;
class HttpOptionsPage;
class HttpPathsPage;
class HttpScriptsPage;
class LogSettingsPage;

class THttpServerFrame : public ServerTabFrame {
  Q_OBJECT

 public:
  enum Page {
    Status,
    Paths,
    Users,
    Options,
    Filter,
    Log,
    Actions,
    DefaultPages,
    ErrorPages,
    MimeTypes,
    Compression,
    Cgi,
    Isapi,
    IsapiFilters,
    FolderListing,
    PageCount
  };

  THttpServerFrame(const QString& serverName, TBVGUIMainForm& main);
  ~THttpServerFrame() override;

  // ServerFrame: the domain list
  void blockRequests() override;
  void setDomains(const QStringList& domains) override;
  QString selectedDomain() const override;
  int selectedDomainIndex() const override;
  void setSelectedDomainIndex(int index) override;

  // ServerPageHost
  void scopeRequest(protocol::BVData& req) const override;
  bool scopeReady() const override;

  HttpDomainBar* domainBar() const { return m_bar; }
  HttpPathsPage* pathsPage() const;
  AccountUsersPage* usersPage() const;
  HttpOptionsPage* optionsPage() const;
  FilterRulesPage* filterPage() const;
  LogSettingsPage* logPage() const;
  ConnectionsPage* actionsPage() const;
  HttpDefaultPagesPage* defaultPagesPage() const;
  HttpErrorPagesPage* errorPagesPage() const;
  HttpMimeTypesPage* mimeTypesPage() const;
  CompressionPage* compressionPage() const;
  HttpScriptsPage* cgiPage() const;
  HttpScriptsPage* isapiPage() const;
  HttpFolderListingPage* folderListingPage() const;

 private:
  // The selected domain changed; reload: load the page on display for it.
  void domainChanged(bool reload);

  std::unique_ptr<Ui::THttpServerFrame> m_ui;
  HttpDomainBar* m_bar = nullptr;
};

}  // namespace bv::gui
