#include "engine/web/BuildHTMLFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <climits>
#include <ctime>
#include <unordered_map>

#include "engine/shell/PathHelpers.h"
#include "engine/shell/TextHelpers.h"

namespace bv::web {
namespace {

constexpr size_t kNameWidth = 46;
constexpr const char* kScriptOpen = "<script language=\"javascript\"> ";

// The next UTF-8 character of s at i: its code point, or -1 for a byte that starts
// none (i moves past what was read).
long nextCodePoint(std::string_view s, size_t& i) {
  const auto b = static_cast<unsigned char>(s[i]);
  int extra = 0;
  long cp = 0;
  if (b < 0x80) {
    ++i;
    return b;
  }
  if ((b & 0xE0) == 0xC0) {
    extra = 1;
    cp = b & 0x1F;
  } else if ((b & 0xF0) == 0xE0) {
    extra = 2;
    cp = b & 0x0F;
  } else if ((b & 0xF8) == 0xF0) {
    extra = 3;
    cp = b & 0x07;
  } else {
    ++i;
    return -1;
  }
  if (i + static_cast<size_t>(extra) >= s.size()) {
    ++i;
    return -1;
  }
  for (int k = 1; k <= extra; ++k) {
    const auto c = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
    if ((c & 0xC0) != 0x80) {
      ++i;
      return -1;
    }
    cp = (cp << 6) | (c & 0x3F);
  }
  static constexpr long kMin[] = {0, 0x80, 0x800, 0x10000};
  if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return -1;
  }
  i += static_cast<size_t>(extra) + 1;
  return cp;
}

std::string blanksAsNbsp(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c == ' ')
      out += "&nbsp;";
    else
      out += c;
  }
  return out;
}

std::string trimSeparators(std::string s) {
  while (!s.empty() && (s.back() == '/' || s.back() == '\\')) s.pop_back();
  return s;
}

// A path as the page scripts take it: unchanged when it holds nothing a JavaScript
// string or an attribute could take for its end, else escaped for one.
std::string scriptPath(const std::string& path) {
  const bool plain = std::all_of(path.begin(), path.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || std::string_view("/._-%~").find(c) != std::string_view::npos;
  });
  return plain ? path : HtmlFolderScriptEscape(path);
}

// "%" and two hexadecimal digits give one byte, "+" a blank; up to the first "&".
std::string headingDecode(std::string_view s) {
  s = s.substr(0, s.find('&'));
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else if (s[i] == '+') {
      out += ' ';
    } else {
      out += s[i];
    }
  }
  return out;
}

std::string headingPath(std::string_view requestPath) {
  std::string_view p = requestPath;
  if (const size_t mark = p.find("://"); mark != std::string_view::npos) p = p.substr(mark + 2);
  size_t first = p.find('/');
  if (first == std::string_view::npos) first = p.find('\\');
  if (first != std::string_view::npos) p = p.substr(first);
  return headingDecode(p);
}

std::string colourOr(const std::string& value, const char* unset) {
  return value.empty() || value == "#" ? std::string(unset) : value;
}

std::string pad10(uint64_t n) {
  char b[24];
  std::snprintf(b, sizeof b, "%010llu", static_cast<unsigned long long>(n));
  return b;
}

// Local calendar times of many instants. The zone's offset is looked up once per UTC
// day (twice, its first and last second, to see that it holds all day) instead of once
// per entry: the zone lookup takes a process-wide lock.
class LocalClock {
 public:
  struct Time {
    int64_t year;
    int month, day, hour, minute, second;
  };
  Time At(int64_t seconds) {
    const int64_t day = floorDiv(seconds, 86400);
    long offset = 0;
    auto it = offsets_.find(day);
    if (it == offsets_.end()) {
      const long first = offsetAt(day * 86400), last = offsetAt(day * 86400 + 86399);
      it = offsets_.emplace(day, first == last ? first : kChanges).first;
    }
    offset = it->second == kChanges ? offsetAt(seconds) : it->second;
    const int64_t local = seconds + offset;
    const int64_t days = floorDiv(local, 86400), rest = local - days * 86400;
    Time t{};
    civil(days, t.year, t.month, t.day);
    t.hour = static_cast<int>(rest / 3600);
    t.minute = static_cast<int>(rest / 60 % 60);
    t.second = static_cast<int>(rest % 60);
    return t;
  }

 private:
  static constexpr long kChanges = LONG_MIN;  // the offset changes during that day
  static int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b) < 0 ? 1 : 0); }
  static long offsetAt(int64_t seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    return ::localtime_r(&t, &tm) != nullptr ? tm.tm_gmtoff : 0;
  }
  // Days since 1970-01-01 to a civil date (proleptic Gregorian).
  static void civil(int64_t days, int64_t& y, int& m, int& d) {
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t doe = days - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = yoe + era * 400 + (m <= 2 ? 1 : 0);
  }
  std::unordered_map<int64_t, long> offsets_;
};

// The local date and time packed as a file date: year since 1980, month, day, hour,
// minute, second / 2.
uint32_t packedTime(LocalClock& clock, int64_t seconds) {
  const LocalClock::Time t = clock.At(seconds);
  const auto year = static_cast<uint32_t>(std::clamp<int64_t>(t.year, 1980, 2107) - 1980);
  return (year << 25) | (static_cast<uint32_t>(t.month) << 21) | (static_cast<uint32_t>(t.day) << 16) |
         (static_cast<uint32_t>(t.hour) << 11) | (static_cast<uint32_t>(t.minute) << 5) |
         static_cast<uint32_t>(t.second / 2);
}

template <class... T>
void put(std::string& out, const T&... parts) {
  (out.append(std::string_view(parts)), ...);
}

void putDigits(std::string& out, int64_t n, int width) {
  char b[24];
  const int len = std::snprintf(b, sizeof b, "%0*lld", width, static_cast<long long>(n));
  out.append(b, static_cast<size_t>(len));
}

// "yyyy-mm-dd&nbsp;hh:mm:ss": the local date and time, its blank as "&nbsp;" (never
// shorter than 20 characters, so no padding is due).
void appendDate(std::string& out, LocalClock& clock, int64_t seconds) {
  const LocalClock::Time t = clock.At(seconds);
  auto two = [&out](int v) {
    out += static_cast<char>('0' + v / 10);
    out += static_cast<char>('0' + v % 10);
  };
  if (t.year >= 0 && t.year <= 9999) {
    const int y = static_cast<int>(t.year);
    two(y / 100);
    two(y % 100);
  } else {
    putDigits(out, t.year, 4);
  }
  out += '-';
  two(t.month);
  out += '-';
  two(t.day);
  out += "&nbsp;";
  two(t.hour);
  out += ':';
  two(t.minute);
  out += ':';
  two(t.second);
}

// Text as the page shows it: HTML-escaped (& < > " and every character outside ASCII
// as a numeric reference), blanks as "&nbsp;" when nbsp is set.
void appendEscaped(std::string& out, std::string_view text, bool nbsp) {
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    const char* entity = nullptr;
    switch (c) {
      case '&': entity = "&amp;"; break;
      case '<': entity = "&lt;"; break;
      case '>': entity = "&gt;"; break;
      case '"': entity = "&quot;"; break;
      case ' ': entity = nbsp ? "&nbsp;" : nullptr; break;
      default: break;
    }
    if (entity != nullptr) {
      out += entity;
      ++i;
    } else if (static_cast<unsigned char>(c) < 0x80) {
      out += c;
      ++i;
    } else {
      const long cp = nextCodePoint(text, i);
      out += "&#";
      putDigits(out, cp < 0 ? 0xFFFD : cp, 1);
      out += ';';
    }
  }
}

void appendShown(std::string& out, std::string_view text) { appendEscaped(out, text, true); }

struct Record {
  std::string key;  // sort key + NUL + entry text
  HTMLFolderEntry entry;
};

std::string sortKey(LocalClock& clock, const HTMLFolderEntry& e, THTMLSortSets sort) {
  if (sort == shtml_None) return "0";
  if (e.isVirtual) {
    switch (sort) {
      case shtml_FileSize: return "0|" + pad10(e.size);
      case shtml_FileTime: return "0|" + pad10(packedTime(clock, e.modified));
      default: return "0|" + e.name;
    }
  }
  std::string key = pad10(e.isFolder ? 0 : 1) + "|";
  switch (sort) {
    case shtml_FileSize: {
      const std::string digits = std::to_string(e.size);
      return key + std::to_string(digits.size()) + digits;
    }
    case shtml_FileTime: return key + pad10(packedTime(clock, e.modified));
    case shtml_FileType: return key + HtmlFolderTypeText(e.name, e.isFolder, false);
    default: return key + e.name;
  }
}

int compareNoCase(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    const char x = lower(a[i]), y = lower(b[i]);
    if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y) ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

}  // namespace

// ---- pieces --------------------------------------------------------------------------------

std::string HtmlFolderEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 16);
  appendEscaped(out, text, false);
  return out;
}

std::string HtmlFolderScriptEscape(std::string_view text) {
  std::string escaped;
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (!(std::isalnum(c) || c == ' ' || c == '(' || c == ')' || c == '.')) {
        if (c < 0x20 || c == 0x7F) {
          char b[8];
          std::snprintf(b, sizeof b, "\\x%02x", c);
          escaped += b;
          ++i;
          continue;
        }
        escaped += '\\';
      }
      escaped += static_cast<char>(c);
      ++i;
      continue;
    }
    long cp = nextCodePoint(text, i);
    if (cp < 0) cp = 0xFFFD;
    char b[32];
    if (cp > 0xFFFF) {
      cp -= 0x10000;
      std::snprintf(b, sizeof b, "\\u%04lx\\u%04lx", 0xD800 + (cp >> 10), 0xDC00 + (cp & 0x3FF));
    } else {
      std::snprintf(b, sizeof b, "\\u%04lx", cp);
    }
    escaped += b;
  }
  return shell::ConvertLineURL(escaped);
}

std::string HtmlFolderSizeText(uint64_t size, bool isFolder) {
  if (isFolder) return "<folder>";
  if (size <= 10240) return std::to_string(size) + "B";
  if (size <= 10485760) return std::to_string(size / 1024) + "KB";
  if (size <= 10737418240ULL) return std::to_string(size / 1048576) + "MB";
  return std::to_string(size / 1073741824) + "GB";
}

std::string HtmlFolderShorten(std::string_view text, size_t width) {
  if (text.size() <= width) return std::string(text);  // no more characters than bytes
  // Counted in characters, so a cut never splits one.
  std::vector<size_t> starts;
  for (size_t i = 0; i < text.size();) {
    starts.push_back(i);
    nextCodePoint(text, i);
  }
  if (width >= starts.size()) return std::string(text);
  const size_t head = width / 2 >= 1 ? width / 2 - 1 : 0;
  const size_t tail = head + (width % 2);
  std::string out(text.substr(0, starts[head]));
  out += "..";
  out += text.substr(starts[starts.size() - tail]);
  return out;
}

std::string HtmlFolderIcon(std::string_view name, bool isFolder) {
  if (isFolder) return "/icons/folder.gif";
  const std::string ext = shell::UpperCase(shell::FileExtensionOf(name));
  static constexpr std::pair<const char*, const char*> kIcons[] = {
      {".DOC", "text"},   {".INI", "text"},   {".TXT", "text"},   {".ASP", "text"},   {".HTM", "text"},
      {".HTML", "text"},  {".DHTML", "text"}, {".PHP", "text"},   {".PL", "text"},    {".PY", "text"},
      {".PS", "text"},    {".PHP3", "text"},  {".TEXT", "text"},  {".MPG", "movie"},  {".MPEG", "movie"},
      {".MOV", "movie"},  {".FLI", "movie"},  {".FLC", "movie"},  {".PPT", "movie"},  {".WMV", "movie"},
      {".AVI", "movie"},  {".WAV", "sound"},  {".MP2", "sound"},  {".MP3", "sound"},  {".WMA", "sound"},
      {".MID", "sound"},  {".AU", "sound"},   {".MIDI", "sound"}, {".JPG", "image"},  {".JPEG", "image"},
      {".BMP", "image"},  {".GIF", "image"},  {".PCX", "image"},  {".PIC", "image"},  {".TGA", "image"},
      {".TIF", "image"},  {".TIFF", "image"}, {".PNG", "image"}};
  for (const auto& [e, picture] : kIcons) {
    if (ext == e) return std::string("/icons/") + picture + ".gif";
  }
  return "/icons/binary.gif";
}

std::string HtmlFolderTypeText(std::string_view name, bool isFolder, bool isVirtual) {
  if (isVirtual) return "Virtual Folder";
  if (isFolder) return "File Folder";
  std::string ext = shell::FileExtensionOf(name);
  if (ext.size() <= 1) return "File";
  return shell::UpperCase(ext.substr(1)) + " File";
}

std::string HtmlFolderDisplayName(const std::string& name, bool quota, const std::vector<std::string>& userNames) {
  if (!quota) return name;
  const size_t at = name.rfind('@');
  if (at == std::string::npos) return name;
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot < at) return name.substr(0, at);
  const std::string owner = name.substr(at + 1, dot - at - 1);
  for (const std::string& user : userNames) {
    if (shell::SameText(user, owner)) return name.substr(0, at) + name.substr(dot);
  }
  return name;
}

// ---- entries --------------------------------------------------------------------------------

std::vector<HTMLFolderEntry> ReadHTMLFolderEntries(const HTMLFolderRequest& r) {
  std::vector<HTMLFolderEntry> entries;
  for (const shell::aliasData& v : r.virtualFolders) {
    HTMLFolderEntry e;
    e.isVirtual = true;
    e.name = ">" + v.Alias + (v.Number > 1 ? ":" + std::to_string(v.Number) : std::string());
    std::string target = v.TargetPath;
    while (target.size() > 1 && target.back() == '/') target.pop_back();
    struct stat st {};
    // A missing target shows as a folder, as one without any attribute does.
    e.isFolder = ::stat(target.c_str(), &st) != 0 || S_ISDIR(st.st_mode);
    if (e.isFolder && ::stat(target.c_str(), &st) == 0) e.modified = st.st_mtim.tv_sec;
    entries.push_back(std::move(e));
  }
  std::string folder = r.folder;
  shell::AddTrailingSlash(folder);
  DIR* d = ::opendir(folder.c_str());
  if (d == nullptr) return entries;
  while (const dirent* de = ::readdir(d)) {
    const std::string name = de->d_name;
    if (name.empty() || name.front() == '.') continue;  // ".", ".." and hidden names
    if (!r.hiddenFolder.empty() && r.hiddenFolder.size() == folder.size() + name.size() &&
        r.hiddenFolder.compare(0, folder.size(), folder) == 0 && r.hiddenFolder.compare(folder.size(), name.size(), name) == 0)
      continue;
    struct stat st {};
    // A link counts as what it leads to; one that leads nowhere as itself.
    if (::fstatat(::dirfd(d), name.c_str(), &st, 0) != 0 && ::fstatat(::dirfd(d), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
      continue;
    HTMLFolderEntry e;
    e.name = name;
    e.isFolder = S_ISDIR(st.st_mode);
    e.size = e.isFolder ? 0 : static_cast<uint64_t>(st.st_size);
    e.modified = st.st_mtim.tv_sec;
    entries.push_back(std::move(e));
  }
  ::closedir(d);
  return entries;
}

// ---- the page -----------------------------------------------------------------------------------

void BuildHTMLFolder(std::string& page, const HTMLFolderRequest& r) {
  BuildHTMLFolder(page, r, ReadHTMLFolderEntries(r));
}

void BuildHTMLFolder(std::string& page, const HTMLFolderRequest& r, std::vector<HTMLFolderEntry> entries) {
  page.clear();
  auto line = [&page](std::string_view text) {
    page.append(text);
    page += "\r\n";
  };
  const shell::HTMLPreferences& p = r.preferences;
  const std::string face = p.FontFace, size = std::to_string(p.FontSize);
  const std::string heading = HtmlFolderEscape(headingPath(r.requestPath));
  const std::string pageTitle = p.Title + " : " + heading;
  const shell::perDirectoryPermissions& rights = r.rights;

  // Head and body.
  line("<HTML><HEAD><TITLE>" + pageTitle + "</TITLE>" + kScriptOpen +
       "function confirmDelete(delurl, filename) { if (confirm(\"Are you sure you want to remove \" + filename)) "
       "{ document.location.replace(delurl + encodeURIComponent(filename)); } } </script> " +
       kScriptOpen +
       "function createDirectoryWindow(mainurl) { var name = prompt(\"Enter new folder name\", \"New Folder\"); "
       "if (name != null && name != \"\") { document.location.replace(mainurl + encodeURIComponent(name)); } } "
       "</script> " +
       kScriptOpen +
       "function renameFileDirectoryWindow(mainurl, mainurl2, type, filename) { var name; if (type == 1) "
       "{ name = prompt(\"Enter new file name\", filename); } else { name = prompt(\"Enter new folder name\", "
       "filename); } if (name != null && name != \"\") { document.location.replace(mainurl + "
       "encodeURIComponent(filename) + mainurl2 + encodeURIComponent(name)); } } </script></HEAD>");
  std::string linkAttributes;
  if (p.LinkColor.size() > 1) linkAttributes += "link=\"" + p.LinkColor + "\" ";
  if (p.ActiveLinkColor.size() > 1) linkAttributes += "alink=\"" + p.ActiveLinkColor + "\" ";
  if (p.VisitedLinkColor.size() > 1) linkAttributes += "vlink=\"" + p.VisitedLinkColor + "\"";
  const std::string bodyFont = "<FONT face=\"" + (face.empty() ? std::string("Courier New") : face) + "\" size=\"" +
                               (p.FontSize < 1 ? std::string("2") : size) + "\" color=\"" +
                               (p.PlainTextColor.size() < 2 ? std::string("#000000") : p.PlainTextColor) + "\">";
  line("<BODY bgcolor=" + colourOr(p.BackgroundColor, "#C0C0C0") + " " + linkAttributes + ">" + bodyFont);
  line("<TABLE border=\"0\" width=\"100%\">");

  // The panel.
  const std::string panelColour = colourOr(p.TopPanelColor, "#C0C0C0");
  const std::string formTarget = HtmlFolderEscape(r.requestPath);
  const std::string cellStyle = "<TD style=\"WIDTH: 50%; HEIGHT: 29px\" vAlign=top align=left> ";
  const std::string uploadForm =
      "<FORM style=\"LEFT: 1px; FLOAT: left; POSITION: relative; TOP: 1px; HEIGHT: 0em\"  METHOD=POST "
      "ENCTYPE=\"multipart/form-data\" action=\"" + formTarget + "\"><TABLE cellSpacing=0 cellPadding=0 bgColor=" +
      panelColour + "><TR><TD><INPUT TYPE=FILE NAME=\"upfile\" STYLE=\"WIDTH: 224px; HEIGHT: 23px\" SIZE=18 >"
      "</TD><TD><INPUT TYPE=SUBMIT VALUE=\"Upload\"> </TD></TR></TABLE></FORM>";
  const std::string folderButton =
      "<FORM><TABLE cellSpacing=0 cellPadding=0 bgColor=" + panelColour +
      "><TR><TD><INPUT onclick=\"javascript:createDirectoryWindow('" + HtmlFolderEscape(scriptPath(r.requestPath)) +
      "?command=mkdir&filename=')\" type=button value=\"Create Folder\" style=\"WIDTH: 126px; HEIGHT: 24px\">"
      "</TD></TR></TABLE></FORM>";
  std::string panel;
  if (rights.CreateFolder || rights.Upload) {
    panel = "<TABLE height=18 cellSpacing=0 cellPadding=0 width=\"100%\" align=left bgColor=" + panelColour + "> <TR>";
    if (rights.Upload) panel += cellStyle + uploadForm + "</TD>";
    if (rights.CreateFolder) panel += cellStyle + folderButton + "</TD>";
    panel += "</TR></TABLE><br>";
  }

  std::string linkPath = r.requestPath;
  if (linkPath.empty() || (linkPath.back() != '/' && linkPath.back() != '\\')) linkPath += '/';
  line("<TR><TD>");
  if (!p.HtmlHeader.empty()) line(p.HtmlHeader);
  if (!r.message.empty()) line("<BR>" + r.message);
  line("</TD></TR>");
  line("<TR><TD>");
  line("<H2>" + p.Title + " : " + heading + "</H2>");
  const std::string rawLinkPath = linkPath;
  linkPath = HtmlFolderEscape(linkPath);
  line("</TD></TR>");
  const std::string trimmed = trimSeparators(linkPath);
  if (!panel.empty()) {
    line("<TR><TD>");
    line(panel);
    line("</TD></TR>");
  }
  if ((r.display & dhtml_Parent) && !linkPath.empty() && linkPath != "/") {
    line("<TR><TD>");
    line(bodyFont + "<A HREF=\"" + trimmed + "/..\"><IMG ALIGN=absbottom BORDER=0 SRC=\"/icons/folder.gif\">"
         "Parent Folder</A></FONT>");
    line("</TD></TR>");
  }
  line("<TR><TD>");
  line("<TABLE border=\"0\" width=\"100%\" id=\"folderListingTable\" cellspacing=\"0\" cellpadding=\"0\" "
       "align=\"left\">");
  const std::string n = blanksAsNbsp(linkPath);
  const std::string headFont = "<FONT face=\"" + face + "\" size=\"" + size + "\">";
  line("<tr><td width=\"16\"></td><td><A HREF=" + n + "?sortType=name>" + headFont + "Name</FONT></A></td>");
  line("<td width=\"40\"></td>");
  line("<td width=\"100\"><A HREF=" + n + "?sortType=size>" + headFont + "Size</FONT></A></td><td width=\"220\">"
       "<A HREF=" + n + "?sortType=dateTime>" + headFont + "Date/Time</FONT></A></td>");
  line("<td width=\"150\"><A HREF=" + n + "?sortType=type>" + headFont + "Type</FONT></A></td></tr>");

  // The rows.
  LocalClock clock;
  std::vector<Record> records;
  records.reserve(entries.size());
  for (HTMLFolderEntry& e : entries) {
    Record rec;
    rec.key = sortKey(clock, e, r.sort);
    rec.key += '\0';
    rec.key += e.isVirtual ? e.name : r.folder + e.name;
    rec.entry = std::move(e);
    records.push_back(std::move(rec));
  }
  std::vector<const Record*> order;
  order.reserve(records.size());
  for (const Record& rec : records) order.push_back(&rec);
  if (r.sort != shtml_None)
    std::stable_sort(order.begin(), order.end(),
                     [](const Record* a, const Record* b) { return compareNoCase(a->key, b->key) < 0; });

  const std::string trimmedRaw = trimSeparators(rawLinkPath);
  const std::string url = HtmlFolderScriptEscape(rawLinkPath), url2 = HtmlFolderScriptEscape(trimmedRaw);
  const std::string folderLinkPath = HtmlFolderEscape(scriptPath(rawLinkPath));
  const std::string font = "<FONT size=\"" + size + "\" face=\"" + face + "\" color=\"" + p.PlainTextColor + "\">";
  const std::string oddColour = colourOr(p.OddRowColor, "#D6DEF6"), evenColour = colourOr(p.EvenRowColor, "#C6D6EF");
  const std::string cells[2] = {"<td bgcolor=\"" + oddColour + "\"", "<td bgcolor=\"" + evenColour + "\""};
  page.reserve(page.size() + records.size() * (rights.Delete || rights.RemoveFolder ? 900 : 620));
  std::string display, raw;
  bool odd = true;
  for (const Record* rec : order) {
    const HTMLFolderEntry& e = rec->entry;
    const std::string& cell = cells[odd ? 0 : 1];
    odd = !odd;
    display = e.isVirtual ? e.name : HtmlFolderDisplayName(e.name, r.quota, r.userNames);
    const std::string target = trimmed + "/" + shell::ConvertLineURL(display) + (e.isFolder ? "/" : "");
    const std::string icon = HtmlFolderIcon(display, e.isFolder);
    const bool fileLinks = !e.isVirtual && !e.isFolder && rights.Delete;
    const bool folderLinks = !e.isVirtual && e.isFolder && rights.RemoveFolder;
    const bool linked = e.isVirtual || e.isFolder || rights.Download;
    if (fileLinks || folderLinks) raw = HtmlFolderScriptEscape(display);
    put(page, "<tr>", cell, " width=\"16\">");
    if (linked) put(page, "<A HREF=\"", target, "\">");
    put(page, "<IMG ALIGN=absbottom BORDER=0 SRC=\"", icon, linked ? "\"></A></td>" : "\"></td>", cell, ">");
    if (linked) put(page, "<A HREF=\"", target, "\">");
    page += headFont;
    appendShown(page, HtmlFolderShorten(display, kNameWidth));
    put(page, linked ? "</FONT></A></td>" : "</FONT></td>", cell, " width=\"40\">");
    bool action = true;
    if (e.isVirtual) {
      if (rights.Delete) page += ' ';
      if (rights.Delete || rights.RemoveFolder) page += ' ';
      action = rights.Delete || rights.RemoveFolder;
    } else if (fileLinks) {
      put(page, "<A HREF=\"javascript:renameFileDirectoryWindow('", url, "?command=rename&filename=','&newfilename=',1,'",
          raw, "')\">", headFont, "R</FONT></A>&nbsp;<A HREF=\"javascript:confirmDelete('", url2,
          "/?command=delete&filename=','", raw, "')\">", headFont, "X</FONT></A>");
    } else if (folderLinks) {
      put(page, "<A HREF=\"javascript:renameFileDirectoryWindow('", folderLinkPath,
          "?command=rename&filename=','&newfilename=',2,'", raw, "')\">", headFont,
          "R</FONT></A>&nbsp;<A HREF=\"javascript:confirmDelete('", url2, "/?command=rmdir&filename=','", raw, "')\">",
          headFont, "X</FONT></A>");
    } else {
      action = false;
    }
    put(page, "</td>", cell, " width=\"100\">", font);
    appendShown(page, HtmlFolderSizeText(e.size, e.isFolder));
    put(page, "</FONT></td>", cell, " width=\"220\">", font);
    appendDate(page, clock, e.modified);
    put(page, "</FONT></td>", cell, action ? " width=\"150\">" : " width=\"190\">", font);
    appendShown(page, HtmlFolderShorten(HtmlFolderTypeText(display, e.isFolder, e.isVirtual), action ? 14 : 18));
    page += "</FONT></td></tr>\r\n";
  }
  line("</TABLE>");
  line("</TD></TR>");
  if (!p.HtmlFooter.empty()) {
    line("<TR><TD><BR>");
    line(p.HtmlFooter);
    line("</TD></TR>");
  }
  line("</TABLE></FONT></BODY></HTML>");
}

}  // namespace bv::web
