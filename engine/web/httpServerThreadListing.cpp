// The answer for a folder without a default page: its listing page, with the file
// manager's message above it. The page here is a plain one: a heading, the message, and
// one link per entry (hidden names and the listing-icons folder left out). Every name
// and message is HTML-escaped and every link URL-encoded.
#include <algorithm>

#include "engine/accounts/httpServerPermissions.h"
#include "engine/net/http/HttpSrvHelpers.h"
#include "engine/shell/PathHelpers.h"
#include "engine/shell/SharedRecords.h"
#include "engine/web/httpAnswerTexts.h"
#include "engine/web/httpServerClientClass.h"
#include "engine/web/httpServerThread.h"

namespace bv::web {

void httpServerThread::SendFolderListing(httpServerClientClass* c,
                                         const std::optional<shell::perDirectoryPermissions>& /*rights*/,
                                         const std::string& message, net::THttpGetFlag& flag) {
  using net::Httpsrv::RemoveHtmlSpecialChars;
  std::vector<std::string> folders, files;
  bool ok = false;
  shell::ListFolderEntries(c->Document, folders, files, true, ok);
  const std::string icons = shell::JoinPath(c->Domain->GetHomeFolder(), "icons");
  auto visible = [&icons](const std::string& path) {
    const std::string name = shell::LastPathComponent(path);
    return !name.empty() && name.front() != '.' && path != icons;
  };
  std::sort(folders.begin(), folders.end());
  std::sort(files.begin(), files.end());
  const std::string title = c->Domain->Parameters().GetHTMLPreferences().Title;
  std::string page = "<HTML><HEAD><TITLE>" + RemoveHtmlSpecialChars(title) + "</TITLE></HEAD><BODY>\r\n<H2>" +
                     RemoveHtmlSpecialChars(net::Httpsrv::UrlDecode(c->Path)) + "</H2>\r\n";
  if (!message.empty()) page += "<P>" + RemoveHtmlSpecialChars(message) + "</P>\r\n";
  page += "<A HREF=\"../\">..</A><BR>\r\n";
  for (const auto* list : {&folders, &files}) {
    for (const std::string& path : *list) {
      if (!visible(path)) continue;
      const std::string name = shell::LastPathComponent(path);
      const bool folder = list == &folders;
      page += "<A HREF=\"" + shell::ConvertLineURL(name) + (folder ? "/" : "") + "\">" +
              RemoveHtmlSpecialChars(name) + (folder ? "/" : "") + "</A><BR>\r\n";
    }
  }
  page += "</BODY></HTML>\r\n";
  c->StatusText = "200";
  c->ScriptKind = skFolderListing;
  flag = net::hgWillSendMySelf;
  const bool head = c->MethodCode == 1;
  const std::string header = std::string(c->VersionText()) + " 200 OK\r\nContent-Length: " +
                             std::to_string(head ? 0 : page.size()) + "\r\nContent-Type: text/html\r\nConnection: " +
                             c->ConnectionValue + "\r\nServer: " + std::string(kServerName) + "\r\n\r\n";
  c->SendAnswer(header, head ? std::string() : std::move(page));
}

}  // namespace bv::web
