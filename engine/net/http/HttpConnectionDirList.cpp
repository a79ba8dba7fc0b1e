// The directory list of an HTTP connection: an HTML table of the folder Document, its
// sub-folders first, then its files, each group sorted by name without regard to case
// (byte order, no locale), with a link to the parent folder and a total line.
//
// Names reach the page escaped: links are built from the decoded request path and the
// entry's name, every segment URL-encoded, and the texts shown are HTML-escaped, so no
// name can add markup or a link of its own. The folder is opened like a document (below
// DocDir unless outside documents are allowed). Sizes and the total are 64-bit; times
// are the local time of each entry's own instant.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

#include "engine/net/http/HttpConnection.h"
#include "engine/shell/TextHelpers.h"

namespace bv::net {
namespace {

THttpDirEntry entryOf(int dirFd, const char* name) {
  THttpDirEntry e;
  e.Name = name;
  struct stat st {};
  if (::fstatat(dirFd, name, &st, 0) != 0) ::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW);
  e.Directory = S_ISDIR(st.st_mode);
  const auto size = static_cast<uint64_t>(e.Directory ? 0 : st.st_size);
  e.SizeLow = static_cast<uint32_t>(size & 0xFFFFFFFFu);
  e.SizeHigh = static_cast<uint32_t>(size >> 32);
  std::tm tm{};
  const std::time_t t = st.st_mtim.tv_sec;
  localtime_r(&t, &tm);
  e.Year = tm.tm_year + 1900;
  e.Month = tm.tm_mon + 1;
  e.Day = tm.tm_mday;
  e.Hour = tm.tm_hour;
  e.Minute = tm.tm_min;
  e.Second = tm.tm_sec;
  e.Hidden = name[0] == '.';
  e.ReadOnly = ::faccessat(dirFd, name, W_OK, AT_EACCESS) != 0;
  return e;
}

bool byName(const THttpDirEntry& a, const THttpDirEntry& b) {
  const int c = shell::CompareText(a.Name, b.Name);
  return c != 0 ? c < 0 : a.Name < b.Name;
}

}  // namespace

void THttpConnectionBase::TriggerFilterDirEntry(THttpDirEntry& DirEntry) {
  if (HttpServer) HttpServer->TriggerFilterDirEntry(this, DirEntry);
}

void THttpConnectionBase::SendDirList(THttpSendType SendType) {
  DocStream.reset();
  std::string body;
  BuildDirList(body);
  std::string h(AnswerVersion());
  h += " 200 OK\r\nContent-Type: ";
  h += Httpsrv::kHtmlPageType;
  h += "\r\nContent-Length: " + std::to_string(body.size()) +
       "\r\nPragma: no-cache\r\n\r\n";
  SendHeader(h);
  DocStream = std::make_unique<TNetMemoryStream>(SendType == httpSendDoc ? std::move(body) : std::string());
  SendStream();
}

void THttpConnectionBase::BuildDirList(std::string& Body) {
  std::vector<THttpDirEntry> folders, files;
  const int fd = OpenForRequest(Document, O_RDONLY | O_DIRECTORY);
  if (DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr) {
    while (const dirent* d = ::readdir(dir)) {
      if (std::string_view(d->d_name) == "." || std::string_view(d->d_name) == "..") continue;
      THttpDirEntry e = entryOf(fd, d->d_name);
      TriggerFilterDirEntry(e);
      if (e.Visible) (e.Directory ? folders : files).push_back(std::move(e));
    }
    ::closedir(dir);
  } else if (fd >= 0) {
    ::close(fd);
  }
  std::sort(folders.begin(), folders.end(), byName);
  std::sort(files.begin(), files.end(), byName);

  Body = "<HTML>\r\n<HEAD>\r\n<STYLE TYPE=\"text/css\">\r\n"
         ".dirline { font-family: arial; font-size: normal; color: black }\r\n"
         "</STYLE>\r\n<TITLE>Directory List</TITLE>\r\n</HEAD>\r\n<BODY><P>Directory of ";
  Body += Httpsrv::TextToHtmlText(Httpsrv::DosPathToUnixPath(Httpsrv::AbsolutisePath(Httpsrv::UnixPathToDosPath(Path))));
  Body += ":</P><P CLASS=dirline>\r\n<TABLE>\r\n";
  if (Path != "/") {
    std::string p = Path;
    if (!p.empty() && p.back() == '/') p.pop_back();
    const std::size_t slash = p.rfind('/');
    std::string parent = slash == std::string::npos ? std::string() : p.substr(0, slash + 1);
    if (parent != "/" && !parent.empty()) parent.pop_back();
    if (!parent.empty())
      Body += "<TR><TD><A HREF=\"" + Httpsrv::UrlEncodePath(Httpsrv::UrlDecode(parent)) +
              "\">[To Parent Directrory]</A></TD></TR>";
  }
  if (folders.empty() && files.empty()) {
    Body += "<TR><TD>No file</TD></TR>";
  } else {
    uint64_t total = 0;
    for (const auto* group : {&folders, &files}) {
      for (const THttpDirEntry& e : *group) {
        Body += "<TR>" + FormatDirEntry(e) + "</TR>\r\n";
        total += e.Size();
      }
    }
    Body += "<TR><TD COLSPAN=\"8\">Total: " + std::to_string(folders.size() + files.size()) + " file(s), " +
            std::to_string(total) + " byte(s)</TD></TR>";
  }
  Body += "</TABLE></P></BODY></HTML>\r\n";
}

std::string THttpConnectionBase::FormatDirEntry(const THttpDirEntry& DirEntry) {
  static constexpr char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
  if (DirEntry.VolumeId || DirEntry.Name == "." || DirEntry.Name == "..") return {};
  std::string attr = "-rw--";
  if (DirEntry.Directory) attr[0] = 'd';
  if (DirEntry.ReadOnly) attr[2] = '-';
  if (DirEntry.SysFile) attr[3] = 's';
  if (DirEntry.Hidden) attr[4] = 'h';
  const std::string size = DirEntry.Directory ? std::string() : std::to_string(DirEntry.Size());
  const std::string base = Httpsrv::UrlEncodePath(Httpsrv::UrlDecode(Path));
  std::string link = Path == "/" ? "/" : (!Path.empty() && Path.back() == '/') ? base : base + "/";
  link += Httpsrv::UrlEncode(DirEntry.Name);
  char date[64], time[32];
  const int month = std::clamp(DirEntry.Month, 1, 12);
  std::snprintf(date, sizeof date, "%.3s %2.2d, %4.4d", kMonths + (month - 1) * 3, DirEntry.Day, DirEntry.Year);
  std::snprintf(time, sizeof time, "%2.2d:%2.2d:%2.2d", DirEntry.Hour, DirEntry.Minute, DirEntry.Second);
  static constexpr char kSpacer[] = "<TD WIDTH=\"10\"></TD>";
  return "<TD>" + attr + "</TD><TD ALIGN=\"right\">" + size + "</TD>" + kSpacer + "<TD>" + date + "</TD>" +
         kSpacer + "<TD>" + time + "</TD>" + kSpacer + "<TD><A HREF=\"" + link + "\">" +
         Httpsrv::TextToHtmlText(DirEntry.Name) + "</A></TD>\r\n";
}

}  // namespace bv::net
