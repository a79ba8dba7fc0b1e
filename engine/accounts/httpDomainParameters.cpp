/*
 * Holds one domain's web page and content settings behind a single mutex; the POST limit and the
 * compression size cap sit in atomics outside it. Error pages live in a five-slot array addressed
 * through ErrorIndex. The MIME and compression tables are vectors of "extensions*value" strings
 * that Lookup scans in stored order, so the first matching entry decides. Setters check their
 * whole input before taking the lock and change nothing when they refuse it. Replacement tables
 * are built outside the lock and moved in whole, and the two built-in tables are function-local
 * statics used to seed a domain.
 */
#include "engine/accounts/httpDomainParameters.h"

#include "engine/accounts/AccountInput.h"
#include "engine/accounts/ftpAccessRules.h"
#include "engine/shell/IniFile.h"

namespace bv::accounts {
namespace {

// Maps the five supported codes to slots 0 to 4 of errorAnswers_. Any other code gives -1, which
// callers turn into an empty read or a refused write.
int ErrorIndex(int status) {
  switch (status) {
    case 401: return 0;
    case 403: return 1;
    case 404: return 2;
    case 500: return 3;
    case 501: return 4;
    default: return -1;
  }
}

// Returns the text after the '*' of the first entry whose extension list holds the extension, so
// stored order settles overlaps: "mp2" appears in "mp3 mp2*audio/mpeg" and in a later video/mpeg
// entry, and yields audio/mpeg. For "jpeg jpg jpe*image/jpeg" the star is at index 12, the list is
// "jpeg jpg jpe" and the result is "image/jpeg".
std::string Lookup(const std::vector<std::string>& table, std::string_view extension, std::string_view none) {
  for (const std::string& entry : table) {
    const size_t star = entry.find('*');
    // Entries with no star, or with an empty list before it, are skipped. An entry ending in '*'
    // matches with an empty value.
    if (star == std::string::npos || star == 0) continue;
    if (ExtensionListHas(std::string_view(entry).substr(0, star), extension)) return entry.substr(star + 1);
  }
  // Reached when nothing matched, including on an empty table.
  return std::string(none);
}

}  // namespace

std::string httpDomainParameters::GetErrorAnswer(int status) const {
  // The code is checked before locking, so an unknown status returns empty without touching the
  // mutex.
  const int i = ErrorIndex(status);
  if (i < 0) return {};
  std::lock_guard<std::mutex> guard(lock_);
  return errorAnswers_[i];
}

bool httpDomainParameters::SetErrorAnswer(int status, std::string_view file) {
  const int i = ErrorIndex(status);
  // Text that IsStorableListText rejects is refused before the lock is taken, and the slot keeps
  // its old file.
  if (i < 0 || !IsStorableListText(file)) return false;
  std::lock_guard<std::mutex> guard(lock_);
  errorAnswers_[i] = std::string(file);
  return true;
}

shell::HTMLPreferences httpDomainParameters::GetHTMLPreferences() const {
  std::lock_guard<std::mutex> guard(lock_);
  return preferences_;
}

bool httpDomainParameters::SetHTMLPreferences(const shell::HTMLPreferences& p) {
  // Each text field passes through IniFile::IsStorableValue first. One bad field refuses the whole
  // set and the stored preferences stay as they were.
  for (const std::string* text : {&p.HtmlHeader, &p.HtmlFooter, &p.Title, &p.BackgroundColor, &p.TopPanelColor,
                                  &p.OddRowColor, &p.EvenRowColor, &p.LinkColor, &p.ActiveLinkColor,
                                  &p.VisitedLinkColor, &p.PlainTextColor, &p.FontFace}) {
    if (!shell::IniFile::IsStorableValue(*text)) return false;
  }
  std::lock_guard<std::mutex> guard(lock_);
  preferences_ = p;
  return true;
}

// The two numbers stand alone (no table goes with them): read on every request, they
// take no lock.
int32_t httpDomainParameters::GetMaxPOSTSize() const {
  return maxPOSTSize_.load(std::memory_order_relaxed);
}

void httpDomainParameters::SetMaxPOSTSize(int32_t megabytes) {
  maxPOSTSize_.store(megabytes, std::memory_order_relaxed);
}

int64_t httpDomainParameters::GetCompressionMaxSize() const {
  return compressionMaxSize_.load(std::memory_order_relaxed);
}

void httpDomainParameters::SetCompressionMaxSize(int64_t bytes) {
  compressionMaxSize_.store(bytes, std::memory_order_relaxed);
}

std::string httpDomainParameters::GetMIMEType(std::string_view extension) const {
  std::lock_guard<std::mutex> guard(lock_);
  // The lock is held across the whole scan, so SetMIMETypes cannot swap the vector mid-lookup. An
  // unmatched extension gives kUnknownMIMEType.
  return Lookup(mimeTypes_, extension, kUnknownMIMEType);
}

std::string httpDomainParameters::GetCompressionLevel(std::string_view extension) const {
  std::lock_guard<std::mutex> guard(lock_);
  return Lookup(compressionTypes_, extension, "0");
}

int httpDomainParameters::GetCompressionLevelNumber(std::string_view extension) const {
  // Only GetCompressionLevel takes the lock; the text is converted after the lock is released.
  return CompressionLevelNumber(GetCompressionLevel(extension));
}

bool httpDomainParameters::AddMIMEType(std::string_view entry) {
  if (!IsStorableListText(entry)) return false;
  std::lock_guard<std::mutex> guard(lock_);
  // Appended at the end with no duplicate check, so an earlier entry for the same extension keeps
  // winning lookups.
  mimeTypes_.emplace_back(entry);
  return true;
}

bool httpDomainParameters::AddCompressionType(std::string_view entry) {
  if (!IsStorableListText(entry)) return false;
  std::lock_guard<std::mutex> guard(lock_);
  compressionTypes_.emplace_back(entry);
  return true;
}

std::vector<std::string> httpDomainParameters::GetMIMETable() const {
  std::lock_guard<std::mutex> guard(lock_);
  // Returns a copy, so the caller can walk it without holding the lock.
  return mimeTypes_;
}

std::vector<std::string> httpDomainParameters::GetCompressionTable() const {
  std::lock_guard<std::mutex> guard(lock_);
  return compressionTypes_;
}

size_t httpDomainParameters::GetMIMETypeCount() const {
  std::lock_guard<std::mutex> guard(lock_);
  return mimeTypes_.size();
}

// Each count and indexed read locks on its own, so a loop of GetMIMETypeAt calls can see the table
// replaced between calls; GetMIMETable gives one consistent copy. An index past the end yields an
// empty string.
std::string httpDomainParameters::GetMIMETypeAt(size_t index) const {
  std::lock_guard<std::mutex> guard(lock_);
  return index < mimeTypes_.size() ? mimeTypes_[index] : std::string();
}

size_t httpDomainParameters::GetCompressionTypeCount() const {
  std::lock_guard<std::mutex> guard(lock_);
  return compressionTypes_.size();
}

std::string httpDomainParameters::GetCompressionTypeAt(size_t index) const {
  std::lock_guard<std::mutex> guard(lock_);
  return index < compressionTypes_.size() ? compressionTypes_[index] : std::string();
}

void httpDomainParameters::GetMIMETypes(std::vector<std::string>& extensions, std::vector<std::string>& types) const {
  std::lock_guard<std::mutex> guard(lock_);
  SplitTableEntries(mimeTypes_, extensions, types);
}

void httpDomainParameters::GetCompressionTypes(std::vector<std::string>& extensions,
                                               std::vector<std::string>& levels) const {
  std::lock_guard<std::mutex> guard(lock_);
  SplitTableEntries(compressionTypes_, extensions, levels);
}

bool httpDomainParameters::SetMIMETypes(const std::vector<std::string>& extensions,
                                        const std::vector<std::string>& types) {
  // The new table is joined outside the lock. If JoinTableEntries refuses, the current table is
  // kept; on success it is replaced in one move.
  std::vector<std::string> table;
  if (!JoinTableEntries(extensions, types, table)) return false;
  std::lock_guard<std::mutex> guard(lock_);
  mimeTypes_ = std::move(table);
  return true;
}

bool httpDomainParameters::SetCompressionTypes(const std::vector<std::string>& extensions,
                                               const std::vector<std::string>& levels) {
  std::vector<std::string> table;
  if (!JoinTableEntries(extensions, levels, table)) return false;
  std::lock_guard<std::mutex> guard(lock_);
  compressionTypes_ = std::move(table);
  return true;
}

// Empties only the two tables. Error answers, preferences and the two numbers keep their values.
void httpDomainParameters::ClearTables() {
  std::lock_guard<std::mutex> guard(lock_);
  mimeTypes_.clear();
  compressionTypes_.clear();
}

const std::vector<std::string>& BuiltInMIMETypes() {
  // Built once, on the first call, and returned by reference, so every caller shares the same
  // vector.
  static const std::vector<std::string> kTable = {
      "bmp dib*image/bmp",
      "png*image/png",
      "gif*image/gif",
      "ief*image/ief",
      "jpeg jpg jpe*image/jpeg",
      "tiff tif*image/tiff",
      "xwd*image/x-xwindowdump",
      "ico*image/x-icon",
      "html htm shtm shtml php php3 php4 pl*text/html",
      "css*text/css",
      "txt c cc h asc text*text/plain",
      "xml dtd xsl*text/xml",
      "js*application/x-javascript",
      "mp3 mp2*audio/mpeg",
      "au snd*audio/basic",
      "mid midi*audio/mid",
      "aif aiff*audio/x-aiff",
      "wav*audio/x-wav",
      "wma*audio/x-ms-wma",
      "wax*audio/x-ms-wax",
      "swf*application/x-shockwave-flash",
      "qt mov*video/quicktime",
      "avi*video/x-msvideo",
      "movie*video/x-sgi-movie",
      "mpga m1v mp2 mpg mpeg enc*video/mpeg",
      "wrl vrml*model/vrml",
      "wmv*video/x-ms-wmv",
      "wmx*video/x-ms-wmx",
      "asf asx*video/x-ms-asf",
      "wm*video/x-ms-wm",
      "asf asx*video/x-ms-asf",
      "wmp*video/x-ms-wmp",
      "tar*application/x-tar",
      "tcl*application/x-tcl",
      "tex*application/x-tex",
      "xls*application/vnd.ms-excel",
      "ppt*application/vnd.ms-powerpoint",
      "pdf*application/pdf",
      "doc*application/msword",
      "ai eps ps*application/postscript",
      "class*application/x-java-vm",
      "ra rm ram*audio/x-pn-realaudio",
      "rpm*application/x-pn-realaudio-plugin",
      "rp*application/x-pn-realmedia",
      "smi smil*application/smil",
      "sdp*application/sdp",
      "zip*application/x-zip-compressed",
      "wml*text/vnd.wap.wml",
      "wbmp*image/vnd.wap.wbmp",
      "wmlc*application/vnd.wap.wmlc",
      "wmlscript*text/vnd.wap.wmlscript",
      "wmlscriptc*application/vnd.wap.wmlscriptc",
  };
  return kTable;
}

const std::vector<std::string>& BuiltInGzipTypes() {
  // Each entry ends in a level after the star: 3 for the text group, 2 for the second group and 0
  // for the third. 0 is also what GetCompressionLevel returns for an extension no entry lists.
  static const std::vector<std::string> kTable = {
      "html htm shtm shtml css txt c cc h asc text xml dtd xsl js php php3 php4 pl*3",
      "bmp dib doc ppt xls ico wrl vrml tar class*2",
      "asf asx ra rm ram mpga m1v mp2 mpg mpeg enc avi png gif jpeg jpg jpe mp3 mp2 qt mov pdf zip*0",
  };
  return kTable;
}

}  // namespace bv::accounts
