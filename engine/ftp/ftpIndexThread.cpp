/*
 * Runs one pass of the MD5 index. RunPass reloads the previous index file into a set, then walks
 * each folder-list entry breadth-first. Each folder and file becomes a record (regular files are
 * hashed), and each record goes to the sink as soon as it is made. At the end the pass publishes
 * all records to Result and rewrites the index file through a temporary file. visited_, previous_,
 * newRecords_, foundRecords_ and buffer_ are per-pass state used only by the thread running the
 * pass. result_ is guarded by resultLock_, and stop_ is polled between folders, entries and hash
 * blocks. ftpIndexLines is the receiving side: it keeps the lines and the first digest per path
 * under its own mutex.
 */
#include "engine/ftp/ftpIndexThread.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <deque>
#include <fstream>
#include <thread>

#include "engine/net/codecs/Icsmd5.h"
#include "engine/shell/FolderJail.h"

namespace bv::ftp {
namespace {

const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::string withSlash(std::string s) {
  if (s.empty() || s.back() != '/') s += '/';
  return s;
}

// A lone "/" is kept so the root stays a path that stat accepts.
std::string withoutSlash(std::string s) {
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// Case-insensitive ordering of folder-list entries; each byte is compared through tolower.
bool lessNoCase(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
  });
}

// The record without its digest: everything before the last '?'.
std::string_view withoutDigest(std::string_view line) {
  // rfind is used because a path may itself hold '?'. A line with no '?' is kept whole.
  const size_t q = line.rfind('?');
  return q == std::string_view::npos ? line : line.substr(0, q);
}

}  // namespace

std::string IndexThread::IndexFileName(const std::string& programFolder, const std::string& serverName) {
  return withSlash(programFolder) + "Index.diz-" + serverName;
}

IndexThread::IndexThread(std::string serverName, std::vector<std::string> folderList, std::string indexFile,
                         RecordSink sink, Options options)
    : plat::LoopThread({}, "ftp-index"),
      serverName_(std::move(serverName)),
      folderList_(std::move(folderList)),
      indexFile_(std::move(indexFile)),
      sink_(std::move(sink)),
      options_(std::move(options)) {
  SetPriority(plat::ThreadPriority::Idle);
}

IndexThread::IndexThread(std::string serverName, std::vector<std::string> folderList, std::string indexFile,
                         RecordSink sink)
    : IndexThread(std::move(serverName), std::move(folderList), std::move(indexFile), std::move(sink),
                  Options{}) {}

IndexThread::~IndexThread() {
  // The body uses this object's members: end it before they go.
  RequestStop();
  if (Started()) Join();
}

// The flag is what IsStopping reports. walk and hashFile poll it, so the pass ends within one
// entry or one hash block.
void IndexThread::RequestStop() {
  stop_.store(true);
  Terminate();
}

void IndexThread::Execute() { RunPass(); }

std::vector<std::string> IndexThread::Result() const {
  std::lock_guard<std::mutex> g(resultLock_);
  return result_;
}

std::string IndexThread::DateText(int64_t mtime, const Options& options) {
  // options.now and options.localTime let the clock and the zone be pinned; now 0 means the system
  // clock.
  const int64_t now = options.now != 0 ? options.now : static_cast<int64_t>(::time(nullptr));
  const struct tm t = options.localTime(mtime);
  const struct tm n = options.localTime(now);
  char text[32];
  // The time-of-day form is chosen when the two tm_year values agree modulo 100. Otherwise the
  // year is printed after two blanks.
  if (t.tm_year % 100 == n.tm_year % 100)
    std::snprintf(text, sizeof text, "%s %02d %02d:%02d", kMonths[t.tm_mon % 12], t.tm_mday, t.tm_hour,
                  t.tm_min);
  else
    std::snprintf(text, sizeof text, "%s %02d  %04d", kMonths[t.tm_mon % 12], t.tm_mday, t.tm_year + 1900);
  return text;
}

void IndexThread::pause() {
  if (options_.pause.count() > 0) std::this_thread::sleep_for(options_.pause);
}

// A missing or unreadable index file leaves previous_ empty, so every record of the pass counts as
// new.
void IndexThread::loadPrevious() {
  std::ifstream in(indexFile_, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    // The file is written with CR LF, so the CR that getline leaves is stripped before the digest
    // is cut off.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) previous_.emplace(withoutDigest(line));
  }
}

bool IndexThread::RunPass() {
  visited_.clear();
  previous_.clear();
  newRecords_.clear();
  foundRecords_.clear();
  // The hash buffer is at least 4096 bytes whatever blockSize says. It is released again once the
  // pass has finished walking.
  buffer_.resize(std::max<size_t>(options_.blockSize, 4096));
  loadPrevious();

  std::vector<std::string> folders = folderList_;
  std::sort(folders.begin(), folders.end(), lessNoCase);
  // From the last entry back: 'i' entries with their subfolders until the first plain
  // entry; that one and all before it without.
  bool plainSeen = false;
  // Once plainSeen is set it stays set. For example, sorted ["-/a", "i/b", "i/c"] walks c and b
  // with subfolders, then a alone. Entries shorter than two characters are skipped.
  for (size_t i = folders.size(); i-- > 0 && !IsStopping();) {
    const std::string& entry = folders[i];
    if (entry.size() < 2) continue;
    if (entry[0] != 'i') plainSeen = true;
    // substr(1) drops the leading 'i' or '-' kind letter.
    walk(entry.substr(1), !plainSeen);
  }

  // New records come first, then those whose record without digest matched a line of the old file.
  std::vector<std::string> lines = newRecords_;
  lines.insert(lines.end(), foundRecords_.begin(), foundRecords_.end());
  {
    std::lock_guard<std::mutex> g(resultLock_);
    result_ = lines;
  }
  buffer_.clear();
  buffer_.shrink_to_fit();
  // result_ is published before the write, so Result shows this pass even when the index file
  // cannot be written.
  return writeIndexFile(lines);
}

void IndexThread::walk(const std::string& folder, bool withSubfolders) {
  std::deque<std::string> queue{withSlash(folder)};
  const shell::FolderJail jail({folder});  // a link that leads out of the folder is not indexed
  while (!queue.empty() && !IsStopping()) {
    const std::string f = withSlash(queue.front());
    queue.pop_front();
    pause();
    // Only folders walked with subfolders are added to visited_. A folder reached again under
    // another 'i' entry is therefore recorded once, but a '-' entry's folder is never marked.
    if (visited_.count(f)) continue;
    struct stat st {};
    // The folder gets its own 'd' record before its entries. One that vanished or is not a folder
    // is skipped silently.
    if (::stat(withoutSlash(f).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    makeRecord('d', f, 0, st.st_mtim.tv_sec, false);
    if (withSubfolders) visited_.insert(f);

    DIR* d = ::opendir(f.c_str());
    if (!d) continue;  // a folder that cannot be searched gives no records
    std::vector<std::string> names;
    while (const dirent* de = ::readdir(d)) {
      const std::string name = de->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(d);
    // Names are sorted bytewise, so the records within a folder come in a fixed order.
    std::sort(names.begin(), names.end());
    bool first = true;
    for (const std::string& name : names) {
      if (IsStopping()) return;
      if (!first) pause();
      first = false;
      const std::string full = f + name;
      struct stat ls {};
      // lstat shows a link as a link. For a link, the stat below replaces es with the target's
      // type, size and time.
      if (::lstat(full.c_str(), &ls) != 0) continue;  // gone meanwhile
      const bool link = S_ISLNK(ls.st_mode);
      struct stat es = ls;
      if (link && (::stat(full.c_str(), &es) != 0 || !jail.Reaches(full))) continue;  // dangling, or out
      if (S_ISDIR(es.st_mode)) {
        makeRecord('d', full, 0, es.st_mtim.tv_sec, false);
        // Links to folders are recorded but never queued, so a walk cannot loop.
        if (withSubfolders && !link) queue.push_back(full + "/");
      } else {
        // Anything that is not a folder is recorded as '-', but only regular files are hashed.
        makeRecord('-', full, static_cast<uint64_t>(es.st_size), es.st_mtim.tv_sec, S_ISREG(es.st_mode));
      }
    }
  }
}

void IndexThread::makeRecord(char kind, std::string path, uint64_t size, int64_t mtime, bool regularFile) {
  path = withoutSlash(path);
  std::string record = path + "?" + std::to_string(size) + "?" + DateText(mtime, options_) + "?" + kind;
  std::string digest(shell::names::kEmptyDigest);
  if (kind == '-' && regularFile) {
    std::optional<std::string> hashed = hashFile(path);
    if (!hashed) return;  // stopped: nothing half-made is published
    digest = std::move(*hashed);
  }
  // The lookup uses the record before its digest is appended, which is the same form loadPrevious
  // stored. A file whose content changed but kept its path, size, date and kind still counts as
  // found.
  const bool found = previous_.count(record) != 0;
  record += "?" + digest;
  // The sink runs on this thread, before the record is kept locally.
  if (sink_) sink_(record);
  (found ? foundRecords_ : newRecords_).push_back(std::move(record));
}

std::optional<std::string> IndexThread::hashFile(const std::string& path) {
  // O_NONBLOCK keeps the open from waiting on a FIFO or a device. fstat then turns anything not
  // regular into the zero digest.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::string(shell::names::kEmptyDigest);  // unreadable: skipped, the pass goes on
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::string(shell::names::kEmptyDigest);
  }
  net::Icsmd5::TMD5Context ctx;
  net::Icsmd5::MD5Init(ctx);
  bool ok = true;
  for (;;) {
    // Stop is checked before every block; nullopt makes makeRecord drop the whole record.
    if (IsStopping()) {
      ::close(fd);
      return std::nullopt;
    }
    const ssize_t n = ::read(fd, buffer_.data(), buffer_.size());
    // An interrupted read is retried. Any other read error ends the loop, and the file gets the
    // zero digest.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ok = false;
      break;
    }
    if (n == 0) break;
    net::Icsmd5::MD5UpdateBuffer(ctx, buffer_.data(), static_cast<size_t>(n));
  }
  ::close(fd);
  net::Icsmd5::TMD5Digest digest;
  net::Icsmd5::MD5Final(digest, ctx);
  if (!ok) return std::string(shell::names::kEmptyDigest);
  return net::Icsmd5::DigestToHex(digest);
}

bool IndexThread::writeIndexFile(const std::vector<std::string>& lines) const {
  // The lines go to indexFile_ + ".tmp" and are then renamed over the index file, so a reader sees
  // the old file or the new one whole. On any failure the temporary file is removed and the old
  // file stays.
  const std::string temp = indexFile_ + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    for (const std::string& line : lines) out << line << "\r\n";
    out.flush();
    if (!out) {
      ::unlink(temp.c_str());
      return false;
    }
  }
  if (::rename(temp.c_str(), indexFile_.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

// ---- the server thread's lines --------------------------------------------------------------------

bool ftpIndexLines::SplitRecord(std::string_view record, std::string& path, std::string& digest) {
  // Split from the right: names may hold '?'.
  size_t end = record.size();
  size_t cut = std::string_view::npos;
  // Four '?' separators are searched from the right: digest, kind, date and size. Everything
  // before the fourth is the path. For example, "a?b?10?Mar 05 14:07?-?D" gives path "a?b".
  for (int field = 0; field < 4; ++field) {
    // With end 0, rfind at position 0 only checks the first character.
    cut = record.rfind('?', end == 0 ? 0 : end - 1);
    // A missing separator is refused, and so is one at position 0 for the first three fields. A
    // fourth at 0 leaves an empty path, which the return refuses.
    if (cut == std::string_view::npos || (field < 3 && cut == 0)) return false;
    if (field == 0) digest = std::string(record.substr(cut + 1));
    end = cut;
  }
  path = std::string(record.substr(0, cut));
  // The digest must have the length of kEmptyDigest.
  return !path.empty() && digest.size() == shell::names::kEmptyDigest.size();
}

void ftpIndexLines::Clear() {
  std::lock_guard<std::mutex> g(lock_);
  lines_.clear();
  firstDigest_.clear();
}

void ftpIndexLines::Add(const std::string& record) {
  std::string path, digest;
  std::lock_guard<std::mutex> g(lock_);
  lines_.push_back(record);
  // emplace keeps the first digest of a path; a later record of the same path is still added to
  // lines_ but leaves the map unchanged.
  if (SplitRecord(record, path, digest)) firstDigest_.emplace(std::move(path), std::move(digest));
}

std::string ftpIndexLines::DigestOf(std::string_view realPath) const {
  std::string key(realPath);
  while (key.size() > 1 && key.back() == '/') key.pop_back();
  std::lock_guard<std::mutex> g(lock_);
  const auto it = firstDigest_.find(key);
  // The zero digest is answered as "", the same as a path with no record.
  if (it == firstDigest_.end() || it->second == shell::names::kEmptyDigest) return {};
  return it->second;
}

size_t ftpIndexLines::Size() const {
  std::lock_guard<std::mutex> g(lock_);
  return lines_.size();
}

}  // namespace bv::ftp
