#include "engine/web/BuildHTMLFolder.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <climits>
#include <ctime>
#include <unordered_map>

#include "engine/shell/FolderEntries.h"
#include "engine/shell/PathHelpers.h"
#include "engine/shell/TextHelpers.h"

namespace bv::web {
namespace {

constexpr size_t kNameWidth = 46;
// Where the pictures of the page are served from (the parent link's and each row's).
constexpr std::string_view kIconUrl = "/icons/";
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
    if (!haveLast_ || day != lastDay_) {
      auto it = offsets_.find(day);
      if (it == offsets_.end()) {
        const long first = offsetAt(day * 86400), last = offsetAt(day * 86400 + 86399);
        it = offsets_.emplace(day, first == last ? first : kChanges).first;
      }
      haveLast_ = true;
      lastDay_ = day;
      lastOffset_ = it->second;
    }
    const long offset = lastOffset_ == kChanges ? offsetAt(seconds) : lastOffset_;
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
  bool haveLast_ = false;  // the day asked last, and its offset
  int64_t lastDay_ = 0;
  long lastOffset_ = 0;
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

// Pieces of text: a literal's length is known where it is written (no strlen per row).
inline std::string_view piece(std::string_view s) { return s; }
template <size_t N>
constexpr std::string_view piece(const char (&s)[N]) {
  return {s, N - 1};
}

template <class... T>
void put(std::string& out, const T&... parts) {
  (out.append(piece(parts)), ...);
}

// n in decimal, with leading zeros up to width characters (a sign counts as one).
void putDigits(std::string& out, int64_t n, int width) {
  char b[24];
  const auto magnitude = n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
  const size_t len = static_cast<size_t>(std::to_chars(b, b + sizeof b, magnitude).ptr - b);
  if (n < 0) out += '-';
  const size_t digits = static_cast<size_t>(std::max(width - (n < 0 ? 1 : 0), 0));
  if (len < digits) out.append(digits - len, '0');
  out.append(b, len);
}

// A size as the page shows it: the number, then its unit (integer division).
const char* sizeUnit(uint64_t size, uint64_t& shown) {
  if (size <= 10240) {
    shown = size;
    return "B";
  }
  if (size <= 10485760) {
    shown = size / 1024;
    return "KB";
  }
  if (size <= 10737418240ULL) {
    shown = size / 1048576;
    return "MB";
  }
  shown = size / 1073741824;
  return "GB";
}

void appendSizeText(std::string& out, uint64_t size, bool isFolder) {
  if (isFolder) {
    out += "&lt;folder&gt;";  // "<folder>", escaped
    return;
  }
  uint64_t shown = 0;
  const char* unit = sizeUnit(size, shown);
  char b[24];
  out.append(b, static_cast<size_t>(std::to_chars(b, b + sizeof b, shown).ptr - b));
  out += unit;
}

// The type text of an entry into out: "Virtual Folder", "File Folder", "File" or the
// upper-cased extension and " File".
void typeText(std::string& out, std::string_view name, bool isFolder, bool isVirtual) {
  out.clear();
  if (isVirtual) {
    out = "Virtual Folder";
  } else if (isFolder) {
    out = "File Folder";
  } else {
    const size_t dot = name.rfind('.');
    if (dot != std::string_view::npos && dot + 1 < name.size()) {
      for (const char c : name.substr(dot + 1)) out += c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
      out += ' ';
    }
    out += "File";
  }
}

// "yyyy-mm-dd&nbsp;hh:mm:ss": the local date and time, its blank as "&nbsp;" (never
// shorter than 20 characters, so no padding is due).
void appendDate(std::string& out, LocalClock& clock, int64_t seconds) {
  const LocalClock::Time t = clock.At(seconds);
  if (t.year < 0 || t.year > 9999) {
    putDigits(out, t.year, 4);
  } else {
    const int y = static_cast<int>(t.year);
    const char year[4] = {static_cast<char>('0' + y / 1000), static_cast<char>('0' + y / 100 % 10),
                          static_cast<char>('0' + y / 10 % 10), static_cast<char>('0' + y % 10)};
    out.append(year, 4);
  }
  char text[] = "-mm-dd&nbsp;hh:mm:ss";
  auto two = [&text](size_t at, int v) {
    text[at] = static_cast<char>('0' + v / 10);
    text[at + 1] = static_cast<char>('0' + v % 10);
  };
  two(1, t.month);
  two(4, t.day);
  two(12, t.hour);
  two(15, t.minute);
  two(18, t.second);
  out.append(text, sizeof text - 1);
}

// Text as the page shows it: HTML-escaped (& < > " and every character outside ASCII
// as a numeric reference), blanks as "&nbsp;" when nbsp is set.
void appendEscaped(std::string& out, std::string_view text, bool nbsp) {
  size_t run = 0;  // start of the bytes that go in as they are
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
    if (entity == nullptr && static_cast<unsigned char>(c) < 0x80) {
      ++i;
      continue;
    }
    out.append(text.data() + run, i - run);
    if (entity != nullptr) {
      out += entity;
      ++i;
    } else {
      const long cp = nextCodePoint(text, i);
      out += "&#";
      putDigits(out, cp < 0 ? 0xFFFD : cp, 1);
      out += ';';
    }
    run = i;
  }
  out.append(text.data() + run, text.size() - run);
}

void appendShown(std::string& out, std::string_view text) { appendEscaped(out, text, true); }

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
// lower-cased, into one text, and the sort compares them in place.
std::vector<uint32_t> rowOrder(const std::vector<HTMLFolderEntry>& entries, THTMLSortSets sort,
                               LocalClock& clock) {
  std::vector<uint32_t> order(entries.size());
  for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  if (sort == shtml_None) return order;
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
  std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return key(a) < key(b); });
  return order;
}

// The pictures of the rows, by upper-cased extension; any other file is "binary".
const std::string& iconUrl(std::string_view name, bool isFolder) {
  static const std::string folder = std::string(kIconUrl) + "folder.gif", text = std::string(kIconUrl) + "text.gif",
                           movie = std::string(kIconUrl) + "movie.gif", sound = std::string(kIconUrl) + "sound.gif",
                           image = std::string(kIconUrl) + "image.gif", binary = std::string(kIconUrl) + "binary.gif";
  if (isFolder) return folder;
  static const std::pair<std::string_view, const std::string*> kIcons[] = {
      {"DOC", &text},   {"INI", &text},   {"TXT", &text},   {"ASP", &text},   {"HTM", &text},   {"HTML", &text},
      {"DHTML", &text}, {"PHP", &text},   {"PL", &text},    {"PY", &text},    {"PS", &text},    {"PHP3", &text},
      {"TEXT", &text},  {"MPG", &movie},  {"MPEG", &movie}, {"MOV", &movie},  {"FLI", &movie},  {"FLC", &movie},
      {"PPT", &movie},  {"WMV", &movie},  {"AVI", &movie},  {"WAV", &sound},  {"MP2", &sound},  {"MP3", &sound},
      {"WMA", &sound},  {"MID", &sound},  {"AU", &sound},   {"MIDI", &sound}, {"JPG", &image},  {"JPEG", &image},
      {"BMP", &image},  {"GIF", &image},  {"PCX", &image},  {"PIC", &image},  {"TGA", &image},  {"TIF", &image},
      {"TIFF", &image}, {"PNG", &image}};
  // An extension of up to 8 characters, upper-cased, as one number: one compare a picture.
  auto packed = [](std::string_view ext) {
    uint64_t n = 0;
    for (const char c : ext)
      n = n << 8 | static_cast<unsigned char>(c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c);
    return n;
  };
  static const auto kPacked = [&] {
    std::array<uint64_t, std::size(kIcons)> keys{};
    for (size_t i = 0; i < keys.size(); ++i) keys[i] = packed(kIcons[i].first);
    return keys;
  }();
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == name.size() || name.size() - dot - 1 > 8) return binary;
  const uint64_t key = packed(name.substr(dot + 1));
  for (size_t i = 0; i < kPacked.size(); ++i)
    if (kPacked[i] == key) return *kIcons[i].second;
  return binary;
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
  uint64_t shown = 0;
  const char* unit = sizeUnit(size, shown);
  return std::to_string(shown) + unit;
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

std::string HtmlFolderIcon(std::string_view name, bool isFolder) { return iconUrl(name, isFolder); }

std::string HtmlFolderTypeText(std::string_view name, bool isFolder, bool isVirtual) {
  std::string out;
  typeText(out, name, isFolder, isVirtual);
  return out;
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
  // The hidden folder, when it lies in this folder: its name.
  std::string hidden;
  if (r.hiddenFolder.size() > folder.size() && r.hiddenFolder.compare(0, folder.size(), folder) == 0 &&
      r.hiddenFolder.find('/', folder.size()) == std::string::npos)
    hidden = r.hiddenFolder.substr(folder.size());
  shell::FolderReadOptions options;
  options.brokenLinks = true;  // a link counts as what it leads to; one that leads nowhere as itself
  if (!hidden.empty()) options.accept = [&hidden](const char* name) { return hidden != name; };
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
    line(bodyFont + "<A HREF=\"" + trimmed + "/..\"><IMG ALIGN=absbottom BORDER=0 SRC=\"" + iconUrl("", true) +
         "\">Parent Folder</A></FONT>");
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
  const std::vector<uint32_t> order = rowOrder(entries, r.sort, clock);
  const std::string trimmedRaw = trimSeparators(rawLinkPath);
  const std::string url = HtmlFolderScriptEscape(rawLinkPath), url2 = HtmlFolderScriptEscape(trimmedRaw);
  const std::string folderLinkPath = HtmlFolderEscape(scriptPath(rawLinkPath));
  const std::string font = "<FONT size=\"" + size + "\" face=\"" + face + "\" color=\"" + p.PlainTextColor + "\">";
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
    put(page, "<IMG ALIGN=absbottom BORDER=0 SRC=\"", iconUrl(shown, e.isFolder), linked ? "\"></A></td>"sv : "\"></td>"sv,
        cell, ">");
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
