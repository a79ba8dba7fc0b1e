#include "engine/web/BuildHTMLFolder.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

#include "engine/shell/FolderEntries.h"
#include "engine/shell/PathHelpers.h"
#include "engine/shell/TextHelpers.h"
#include "engine/web/HTMLFolderText.h"

namespace bv::web {
namespace {

using namespace htmlfolder;

constexpr size_t kNameWidth = 46;
constexpr const char* kScriptOpen = "<script language=\"javascript\"> ";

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

// A colour preference as an attribute value: escaped, or the page's own when unset.
std::string colourOr(const std::string& value, const char* unset) {
  return value.empty() || value == "#" ? std::string(unset) : HtmlFolderEscape(value);
}

// Writes n as ten digits with leading zeros (more when it needs more).
void putPad10(std::string& out, uint64_t n) { putDigits(out, static_cast<int64_t>(n), 10); }

// An entry's sort key as the page's sort links expect: virtual folders "0|" and their
// name, size or time; disk entries "0000000000|" for a folder or "0000000001|" for a file,
// then the name, the size's digit count and digits, the packed time or the type text.
void appendSortKey(std::string& out, LocalClock& clock, const HTMLFolderEntry& e, THTMLSortSets sort) {
  if (e.isVirtual) {
    out += "0|";
    if (sort == shtml_FileSize)
      putPad10(out, e.size);
    else if (sort == shtml_FileTime)
      putPad10(out, packedTime(clock, e.modified));
    else
      out += e.name;
    return;
  }
  out += e.isFolder ? "0000000000|" : "0000000001|";
  switch (sort) {
    case shtml_FileSize: {
      char digits[24];
      const int n = std::snprintf(digits, sizeof digits, "%llu", static_cast<unsigned long long>(e.size));
      putDigits(out, n, 1);
      out.append(digits, static_cast<size_t>(n));
      break;
    }
    case shtml_FileTime: putPad10(out, packedTime(clock, e.modified)); break;
    case shtml_FileType: out += HtmlFolderTypeText(e.name, e.isFolder, false); break;
    default: out += e.name; break;
  }
}

// The order the rows are written in: by sort key, then by name, both without regard to
// ASCII case; entries alike in both keep the folder's order. Every key is written once,
// lower-cased, into one text. The keys of a folder mostly begin alike ("0000000001|file-"),
// so each row also carries the eight bytes that follow the beginning all keys share, as
// one number: most comparisons are one compare of numbers, and only rows whose numbers
// are equal compare their keys' texts.
std::vector<uint32_t> rowOrder(const std::vector<HTMLFolderEntry>& entries, THTMLSortSets sort,
                               LocalClock& clock) {
  std::vector<uint32_t> order(entries.size());
  for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  if (sort == shtml_None || entries.size() < 2) return order;
  std::string keys;
  size_t room = 0;
  for (const HTMLFolderEntry& e : entries) room += 2 * e.name.size() + 24;
  keys.reserve(room);
  std::vector<size_t> starts;
  starts.reserve(entries.size() + 1);
  for (const HTMLFolderEntry& e : entries) {
    starts.push_back(keys.size());
    appendSortKey(keys, clock, e, sort);
    keys += '\0';  // below every character: a key that is another's beginning sorts first
    keys += e.name;
  }
  starts.push_back(keys.size());
  for (char& c : keys)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  const std::string_view all(keys);
  auto key = [&](uint32_t i) { return all.substr(starts[i], starts[i + 1] - starts[i]); };
  size_t shared = key(0).size();
  for (uint32_t i = 1; i < entries.size() && shared > 0; ++i) {
    const std::string_view a = key(0), b = key(i);
    size_t n = 0;
    const size_t most = std::min({shared, a.size(), b.size()});
    while (n < most && a[n] == b[n]) ++n;
    shared = n;
  }
  // A key's next eight bytes, the first the highest (a key that ends there goes on with
  // zeros, so it never orders after one that goes on): numbers that differ order as the
  // keys do.
  struct Row {
    uint64_t head;
    uint32_t index;
  };
  std::vector<Row> rows(entries.size());
  for (uint32_t i = 0; i < rows.size(); ++i) {
    const std::string_view k = key(i).substr(shared);
    uint64_t head = 0;
    for (size_t b = 0; b < 8; ++b) head = head << 8 | (b < k.size() ? static_cast<unsigned char>(k[b]) : 0u);
    rows[i] = {head, i};
  }
  std::stable_sort(rows.begin(), rows.end(), [&](const Row& a, const Row& b) {
    if (a.head != b.head) return a.head < b.head;
    return key(a.index).substr(shared) < key(b.index).substr(shared);
  });
  for (size_t i = 0; i < rows.size(); ++i) order[i] = rows[i].index;
  return order;
}

}  // namespace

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
  // The hidden folder, when it lies in this folder: its name.
  std::string hidden;
  if (r.hiddenFolder.size() > folder.size() && r.hiddenFolder.compare(0, folder.size(), folder) == 0 &&
      r.hiddenFolder.find('/', folder.size()) == std::string::npos)
    hidden = r.hiddenFolder.substr(folder.size());
  shell::FolderReadOptions options;
  options.brokenLinks = true;  // a link counts as what it leads to; one that leads nowhere as itself
  // Only names a request reaches are offered: none holding '\' or a control character,
  // none starting with '>' (in a path, the mark of a virtual folder).
  options.accept = [&hidden](const char* name) { return shell::IsReachableName(name) && hidden != name; };
  std::vector<shell::FolderEntry> found = shell::ReadFolderEntries(folder, options);
  entries.reserve(entries.size() + found.size());
  for (shell::FolderEntry& f : found) {
    HTMLFolderEntry& e = entries.emplace_back();
    e.name = std::move(f.name);
    e.isFolder = f.isDir;
    e.size = e.isFolder ? 0 : static_cast<uint64_t>(f.size);
    e.modified = f.mtime;
  }
  return entries;
}

// ---- the page -----------------------------------------------------------------------------------

namespace {

// A page larger than this goes to its sink in blocks of about this size: the block stays
// in the processor's cache, and the page is written once, where the sink keeps it.
constexpr size_t kPageBlock = 256 * 1024;

// Where writePage puts the text: into a page of its own, whole, or through a block that
// goes to a sink whenever a row has filled it, and once more at the end.
class PageWriter {
 public:
  explicit PageWriter(std::string& page) : text_(page) { text_.clear(); }
  PageWriter(std::string& block, const HTMLPageSink& sink) : text_(block), sink_(&sink) { text_.clear(); }
  std::string& Text() { return text_; }
  bool Whole() const { return sink_ == nullptr; }
  void RowDone() {
    if (sink_ && text_.size() >= kPageBlock) {
      (*sink_)(text_, false);
      text_.clear();
    }
  }
  void Finish() {
    if (!sink_) return;
    (*sink_)(text_, true);
    text_.clear();
  }

 private:
  std::string& text_;
  const HTMLPageSink* sink_ = nullptr;
};

void writePage(PageWriter& w, const HTMLFolderRequest& r, const std::vector<HTMLFolderEntry>& entries) {
  std::string& page = w.Text();
  auto line = [&page](std::string_view text) {
    page.append(text);
    page += "\r\n";
  };
  const shell::HTMLPreferences& p = r.preferences;
  // Every attribute value is quoted; a preference's text goes in escaped, so that no value
  // ends its attribute early.
  const std::string face = HtmlFolderEscape(p.FontFace), size = std::to_string(p.FontSize);
  const std::string heading = HtmlFolderEscape(r.requestPath);
  // The folder's URL: each byte a path does not carry as it is percent-encoded, so that
  // the page is the same whatever form of the path the request used.
  const std::string folderUrl = shell::ConvertLineURL(r.requestPath);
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
  if (p.LinkColor.size() > 1) linkAttributes += "link=\"" + HtmlFolderEscape(p.LinkColor) + "\" ";
  if (p.ActiveLinkColor.size() > 1) linkAttributes += "alink=\"" + HtmlFolderEscape(p.ActiveLinkColor) + "\" ";
  if (p.VisitedLinkColor.size() > 1) linkAttributes += "vlink=\"" + HtmlFolderEscape(p.VisitedLinkColor) + "\"";
  const std::string textColour = HtmlFolderEscape(p.PlainTextColor);
  const std::string bodyFont = "<FONT face=\"" + (face.empty() ? std::string("Courier New") : face) + "\" size=\"" +
                               (p.FontSize < 1 ? std::string("2") : size) + "\" color=\"" +
                               (p.PlainTextColor.size() < 2 ? std::string("#000000") : textColour) + "\">";
  line("<BODY bgcolor=\"" + colourOr(p.BackgroundColor, "#C0C0C0") + "\" " + linkAttributes + ">" + bodyFont);
  line("<TABLE border=\"0\" width=\"100%\">");

  // The panel.
  const std::string panelColour = colourOr(p.TopPanelColor, "#C0C0C0");
  const std::string formTarget = HtmlFolderEscape(folderUrl);
  const std::string cellStyle = "<TD style=\"WIDTH: 50%; HEIGHT: 29px\" vAlign=\"top\" align=\"left\"> ";
  const std::string uploadForm =
      "<FORM style=\"LEFT: 1px; FLOAT: left; POSITION: relative; TOP: 1px; HEIGHT: 0em\"  METHOD=\"POST\" "
      "ENCTYPE=\"multipart/form-data\" action=\"" + formTarget + "\"><TABLE cellSpacing=\"0\" cellPadding=\"0\" "
      "bgColor=\"" + panelColour + "\"><TR><TD><INPUT TYPE=\"FILE\" NAME=\"upfile\" "
      "STYLE=\"WIDTH: 224px; HEIGHT: 23px\" SIZE=\"18\" ></TD><TD><INPUT TYPE=\"SUBMIT\" VALUE=\"Upload\"> "
      "</TD></TR></TABLE></FORM>";
  const std::string folderButton =
      "<FORM><TABLE cellSpacing=\"0\" cellPadding=\"0\" bgColor=\"" + panelColour +
      "\"><TR><TD><INPUT onclick=\"javascript:createDirectoryWindow('" + HtmlFolderEscape(scriptPath(folderUrl)) +
      "?command=mkdir&filename=')\" type=\"button\" value=\"Create Folder\" style=\"WIDTH: 126px; HEIGHT: 24px\">"
      "</TD></TR></TABLE></FORM>";
  std::string panel;
  if (rights.CreateFolder || rights.Upload) {
    panel = "<TABLE height=\"18\" cellSpacing=\"0\" cellPadding=\"0\" width=\"100%\" align=\"left\" bgColor=\"" +
            panelColour + "\"> <TR>";
    if (rights.Upload) panel += cellStyle + uploadForm + "</TD>";
    if (rights.CreateFolder) panel += cellStyle + folderButton + "</TD>";
    panel += "</TR></TABLE><br>";
  }

  std::string linkPath = folderUrl;
  if (linkPath.empty() || linkPath.back() != '/') linkPath += '/';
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
    line(bodyFont + "<A HREF=\"" + trimmed + "/..\"><IMG ALIGN=\"absbottom\" BORDER=\"0\" SRC=\"" + iconUrl("", true) +
         "\">Parent Folder</A></FONT>");
    line("</TD></TR>");
  }
  line("<TR><TD>");
  line("<TABLE border=\"0\" width=\"100%\" id=\"folderListingTable\" cellspacing=\"0\" cellpadding=\"0\" "
       "align=\"left\">");
  const std::string n = blanksAsNbsp(linkPath);
  const std::string headFont = "<FONT face=\"" + face + "\" size=\"" + size + "\">";
  line("<tr><td width=\"16\"></td><td><A HREF=\"" + n + "?sortType=name\">" + headFont + "Name</FONT></A></td>");
  line("<td width=\"40\"></td>");
  line("<td width=\"100\"><A HREF=\"" + n + "?sortType=size\">" + headFont + "Size</FONT></A></td><td width=\"220\">"
       "<A HREF=\"" + n + "?sortType=dateTime\">" + headFont + "Date/Time</FONT></A></td>");
  line("<td width=\"150\"><A HREF=\"" + n + "?sortType=type\">" + headFont + "Type</FONT></A></td></tr>");

  // The rows.
  LocalClock clock;
  const std::vector<uint32_t> order = rowOrder(entries, r.sort, clock);
  const std::string trimmedRaw = trimSeparators(rawLinkPath);
  const std::string url = HtmlFolderScriptEscape(rawLinkPath), url2 = HtmlFolderScriptEscape(trimmedRaw);
  const std::string folderLinkPath = HtmlFolderEscape(scriptPath(rawLinkPath));
  const std::string font = "<FONT size=\"" + size + "\" face=\"" + face + "\" color=\"" + textColour + "\">";
  const std::string oddColour = colourOr(p.OddRowColor, "#D6DEF6"), evenColour = colourOr(p.EvenRowColor, "#C6D6EF");
  const std::string cells[2] = {"<td bgcolor=\"" + oddColour + "\"", "<td bgcolor=\"" + evenColour + "\""};
  // Room for every row at once (a row's fixed text, and its name about three times
  // over); only a name full of characters to escape makes a row longer.
  const bool links = rights.Delete || rights.RemoveFolder;
  const size_t rowFixed = 6 * cells[0].size() + 3 * font.size() + (links ? 3 : 1) * headFont.size() + 2 * trimmed.size() +
                          (links ? 2 * url.size() + 300 : 0) + 320;
  if (w.Whole()) {
    size_t room = page.size() + 64;
    for (const HTMLFolderEntry& e : entries) room += rowFixed + (links ? 5 : 3) * e.name.size();
    page.reserve(room);
  } else {
    page.reserve(kPageBlock + rowFixed + 1024);
  }
  using namespace std::string_view_literals;
  std::string display, target, raw, type;
  bool odd = true;
  for (const uint32_t i : order) {
    const HTMLFolderEntry& e = entries[i];
    const std::string& cell = cells[odd ? 0 : 1];
    odd = !odd;
    const bool quotaName = !e.isVirtual && r.quota;
    if (quotaName) display = HtmlFolderDisplayName(e.name, r.quota, r.userNames);
    const std::string_view shown = quotaName ? std::string_view(display) : std::string_view(e.name);
    target.assign(trimmed);
    target += '/';
    shell::AppendLineURL(target, shown);
    if (e.isFolder) target += '/';
    const bool fileLinks = !e.isVirtual && !e.isFolder && rights.Delete;
    const bool folderLinks = !e.isVirtual && e.isFolder && rights.RemoveFolder;
    const bool linked = e.isVirtual || e.isFolder || rights.Download;
    if (fileLinks || folderLinks) raw = HtmlFolderScriptEscape(shown);
    put(page, "<tr>", cell, " width=\"16\">");
    if (linked) put(page, "<A HREF=\"", target, "\">");
    put(page, "<IMG ALIGN=\"absbottom\" BORDER=\"0\" SRC=\"", iconUrl(shown, e.isFolder),
        linked ? "\"></A></td>"sv : "\"></td>"sv, cell, ">");
    if (linked) put(page, "<A HREF=\"", target, "\">");
    page += headFont;
    if (shown.size() > kNameWidth)
      appendShown(page, HtmlFolderShorten(shown, kNameWidth));
    else
      appendShown(page, shown);
    put(page, linked ? "</FONT></A></td>"sv : "</FONT></td>"sv, cell, " width=\"40\">");
    bool action = true;
    if (e.isVirtual) {
      if (rights.Delete) page += ' ';
      if (links) page += ' ';
      action = links;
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
    appendSizeText(page, e.size, e.isFolder);
    put(page, "</FONT></td>", cell, " width=\"220\">", font);
    appendDate(page, clock, e.modified);
    put(page, "</FONT></td>", cell, action ? " width=\"150\">"sv : " width=\"190\">"sv, font);
    typeText(type, shown, e.isFolder, e.isVirtual);
    const size_t typeWidth = action ? 14 : 18;
    if (type.size() > typeWidth)
      appendShown(page, HtmlFolderShorten(type, typeWidth));
    else
      appendShown(page, type);
    page += "</FONT></td></tr>\r\n"sv;
    w.RowDone();
  }
  line("</TABLE>");
  line("</TD></TR>");
  if (!p.HtmlFooter.empty()) {
    line("<TR><TD><BR>");
    line(p.HtmlFooter);
    line("</TD></TR>");
  }
  line("</TABLE></FONT></BODY></HTML>");
  w.Finish();
}

}  // namespace

// ---- the page -----------------------------------------------------------------------------------

void BuildHTMLFolder(std::string& page, const HTMLFolderRequest& r) {
  BuildHTMLFolder(page, r, ReadHTMLFolderEntries(r));
}

void BuildHTMLFolder(std::string& page, const HTMLFolderRequest& r, std::vector<HTMLFolderEntry> entries) {
  PageWriter w(page);
  writePage(w, r, entries);
}

void BuildHTMLFolder(const HTMLPageSink& sink, const HTMLFolderRequest& r) {
  thread_local std::string block;  // keeps its room from page to page
  PageWriter w(block, sink);
  writePage(w, r, ReadHTMLFolderEntries(r));
}

}  // namespace bv::web
