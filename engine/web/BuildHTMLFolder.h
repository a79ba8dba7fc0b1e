// BuildHTMLFolder: the HTML page of a folder that has no default document: the
// domain's header, an upload form and a create-folder button when the rights allow
// them, a link to the parent folder, a sortable table of the virtual folders,
// subfolders and files (icon, name, size, date, type) and per-row rename and delete
// links that call the web file manager through small scripts in the page.
//
//   HTMLFolderRequest r;  r.requestPath = "/docs/";  r.folder = "/srv/www/docs/";
//   r.sort = shtml_FileSize;  r.rights = ...;  r.preferences = domain prefs;
//   std::string page;  BuildHTMLFolder(page, r);
//   BuildHTMLFolder([&](std::string_view block, bool last) { ... }, r);  (large pages in blocks)
//
// Rules of the page:
//   - every piece is one line ending CR LF;
//   - every attribute value is quoted ("..."), so that a value holding "=" or "/" (the
//     sort links' "?sortType=name") is never a parse error for a strict reader; a
//     preference's text in an attribute (colours, font face) is HTML-escaped as well;
//   - the heading shows the folder's decoded URL path, and every link of the page is
//     built from it, each byte a path does not carry as it is percent-encoded
//     (shell::ConvertLineURL, as the names of the rows): the page is the same whatever
//     form of the path the request used ("/a&b/" or "/a%26b/"), and a link followed
//     as written leads to the item it names;
//   - every text that comes from a name or a request (names, the heading, the message
//     part a caller escaped, paths in attributes) is HTML-escaped: & < > and '"', and
//     every character outside ASCII becomes a numeric character reference (so the page
//     reads the same whatever encoding a browser assumes); a path or name handed to a
//     page script is escaped for a JavaScript string and then percent-encoded;
//     ordinary names (letters, digits, '.', '-', '_', blanks) give the page as the
//     templates stand;
//   - entries whose name starts with '.', the hidden folder (when one is given) and names
//     no request reaches (shell::IsReachableName: '\' or a control character in them,
//     or a leading '>', the mark of a virtual folder) are left out; a link is followed
//     for its size, date and kind (one that leads nowhere shows as itself);
//   - sizes: "<folder>", up to 10240 bytes "nB", then "nKB", "nMB", "nGB" (integer
//     division); dates: the local date and time "yyyy-mm-dd hh:mm:ss";
//   - sort keys as the page's sort links expect (folders before files, sizes by their
//     digit count first); records compare without regard to ASCII case.
// How it is built: the folder is read once (engine/shell/FolderEntries.h: one look-up
// per entry on the open folder), every sort key is written once into one text and the
// rows are sorted in place, and each row is written straight into the page's reserved
// room (or into a block the sink takes whenever it is full), no text of a row made apart
// and copied in. The pictures' URLs are made in one place (kListingIconUrl, ListingIcons.h).
// No state: any thread (the block form keeps one block per thread between pages).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/shell/SharedRecords.h"

namespace bv::web {

enum THTMLSortSets { shtml_None, shtml_FileName, shtml_FileSize, shtml_FileTime, shtml_FileType };
enum THTMLDisplaySets : unsigned { dhtml_Parent = 1, dhtml_SubFolders = 2, dhtml_LongDate = 4, dhtml_HideSpecialFiles = 8 };
using THTMLDisplaySet = unsigned;

struct HTMLFolderRequest {
  std::string requestPath;  // the folder's URL path, decoded and normalised (DecodedUrlPath)
  std::string folder;       // the local folder, ending with '/'
  THTMLDisplaySet display = dhtml_Parent | dhtml_SubFolders | dhtml_LongDate;
  THTMLSortSets sort = shtml_FileName;
  std::vector<shell::aliasData> virtualFolders;
  shell::perDirectoryPermissions rights;
  std::string message;      // HTML, shown under the header
  std::vector<std::string> userNames;
  bool quota = false;       // owner tags hidden in names
  shell::HTMLPreferences preferences;
  std::string hiddenFolder;  // a folder never listed (no trailing '/')
};

// One entry of the table, as read from the disk (or given by a test).
struct HTMLFolderEntry {
  std::string name;      // the entry text: a name, or ">" alias for a virtual folder
  bool isFolder = false;
  bool isVirtual = false;
  uint64_t size = 0;
  int64_t modified = 0;  // seconds since 1970 (UTC)
};

void BuildHTMLFolder(std::string& page, const HTMLFolderRequest& r);
// Where a page goes while it is written: its text in blocks, in order, the last one
// marked (a small page comes as one block, marked last). A sink that keeps the page
// elsewhere (a cache entry) never holds it whole in memory of the builder's.
using HTMLPageSink = std::function<void(std::string_view block, bool last)>;
void BuildHTMLFolder(const HTMLPageSink& sink, const HTMLFolderRequest& r);
// The same with the entries given instead of read.
void BuildHTMLFolder(std::string& page, const HTMLFolderRequest& r, std::vector<HTMLFolderEntry> entries);
// The entries of r: its virtual folders, then the folder's visible entries.
std::vector<HTMLFolderEntry> ReadHTMLFolderEntries(const HTMLFolderRequest& r);

// Pieces of the page, for tests.
std::string HtmlFolderSizeText(uint64_t size, bool isFolder);
std::string HtmlFolderShorten(std::string_view text, size_t width);
std::string HtmlFolderEscape(std::string_view text);
std::string HtmlFolderScriptEscape(std::string_view text);
std::string HtmlFolderIcon(std::string_view name, bool isFolder);
std::string HtmlFolderTypeText(std::string_view name, bool isFolder, bool isVirtual);
// The name shown for an entry: a quota domain hides the owner tag of a user's file.
std::string HtmlFolderDisplayName(const std::string& name, bool quota, const std::vector<std::string>& userNames);

}  // namespace bv::web
