#include "engine/shell/StoreJournal.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/shell/IniFile.h"
#include "engine/shell/ServerIni.h"
#include "engine/shell/StoreWatch.h"
#include "engine/shell/TextHelpers.h"

namespace bv::shell {
namespace {

// What a journal keeps of a file is read whole: larger ones are left alone.
constexpr size_t kMostKeptBytes = 64u << 20;

std::string ReasonOf(int error) { return std::strerror(error); }

}  // namespace

StoreJournal::State StoreJournal::Read(const std::string& file) {
  State b;
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) b.kind = State::Kind::Missing;
    return b;
  }
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) <= kMostKeptBytes) {
    b.mode = st.st_mode & 07777;
    char buffer[65536];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 || b.bytes.size() + static_cast<size_t>(n) > kMostKeptBytes) break;
      if (n == 0) {
        b.kind = State::Kind::Bytes;
        break;
      }
      b.bytes.append(buffer, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  if (b.kind != State::Kind::Bytes) b.bytes.clear();
  return b;
}

StoreJournal::Kept* StoreJournal::Find(const std::string& file) {
  for (Kept& k : files_)
    if (k.file == file) return &k;
  return nullptr;
}

StoreJournal::State StoreJournal::Before(const std::string& file) {
  State now = Read(file);
  if (!Find(file)) {
    Kept k;
    k.file = file;
    k.before = now;
    k.last = now;
    files_.push_back(std::move(k));
  }
  return now;
}

void StoreJournal::Wrote(const std::string& file, StoredForm form, const State& was, State now) {
  Kept& k = *Find(file);
  if (!(was == k.last)) k.alone = false;  // another wrote it since the journal last touched it
  k.form = form;
  if (form == StoredForm::Ini) NoteKeyChanges(k, was, now);
  k.last = std::move(now);
  k.outstanding = true;
}

namespace {

// One key of an ini file: as written, with its value.
struct KeyValue {
  std::string section, key, value;
};
// By lower-case section and key, as the ini dialect compares them.
using KeyValues = std::map<std::pair<std::string, std::string>, KeyValue>;

KeyValues ValuesOf(const IniFile& ini) {
  KeyValues out;
  for (const std::string& section : ini.ReadSections())
    for (auto& [key, value] : ini.ReadSectionValues(section))
      out.emplace(std::pair(LowerCase(section), LowerCase(key)), KeyValue{section, key, std::move(value)});
  return out;
}

// A file that is no ini file to read (or none at all) counts as an empty one.
IniFile IniOf(const StoreJournal::State& state) {
  return IniFile::Parse(state.kind == StoreJournal::State::Kind::Bytes ? state.bytes : std::string());
}

}  // namespace

void StoreJournal::NoteKeyChanges(Kept& kept, const State& was, const State& now) {
  const IniFile before = IniOf(was), after = IniOf(now);
  const KeyValues a = ValuesOf(before), b = ValuesOf(after);
  auto note = [&kept](const std::pair<std::string, std::string>& id, const KeyValue& names,
                      std::optional<std::string> from, std::optional<std::string> to) {
    auto it = kept.keys.find(id);
    if (it == kept.keys.end() || it->second.result != from) {
      // The journal's first change of the key, or one after another changed it: it goes
      // back to what this write found.
      kept.keys[id] = KeyChange{names.section, names.key, std::move(from), std::move(to)};
      return;
    }
    it->second.result = std::move(to);
    if (it->second.result == it->second.origin) kept.keys.erase(it);
  };
  for (const auto& [id, was] : a) {
    const auto it = b.find(id);
    if (it == b.end())
      note(id, was, was.value, std::nullopt);
    else if (it->second.value != was.value)
      note(id, was, was.value, it->second.value);
  }
  for (const auto& [id, is] : b)
    if (!a.count(id)) note(id, is, std::nullopt, is.value);
  for (const std::string& section : after.ReadSections())
    if (!before.SectionExists(section)) kept.madeSections.insert(LowerCase(section));
}

bool StoreJournal::PutBack(Kept& kept, bool* changed, std::string* reason) {
  using Kind = State::Kind;
  const State now = Read(kept.file);
  auto done = [&kept](State left) {
    kept.last = std::move(left);
    kept.outstanding = false;
    kept.keys.clear();
    kept.madeSections.clear();
    return true;
  };
  if (now == kept.before) return done(now);
  if (kept.alone && now == kept.last) {
    // Nobody else wrote it: it goes back whole.
    int error = 0;
    if (kept.before.kind == Kind::Unknown) {
      *reason = "what it held before could not be read";
      return false;
    }
    if (kept.before.kind == Kind::Missing) {
      if (::unlink(kept.file.c_str()) != 0 && errno != ENOENT) error = errno;
    } else if (!ReplaceFileWhole(kept.file, kept.before.bytes, kept.before.mode, &error) && error == 0) {
      error = EIO;
    }
    if (error != 0) {
      *reason = ReasonOf(error);
      return false;
    }
    *changed = true;
    return done(kept.before);
  }
  if (now.kind == Kind::Missing) return done(now);  // removed since: nothing of the journal's is left
  if (kept.form != StoredForm::Ini || now.kind != Kind::Bytes) {
    // What the journal changed cannot be told apart from what the other wrote.
    *reason = "written since by another, so it is kept as it is";
    return false;
  }
  // Another wrote it too: each key the journal changed goes back, unless another changed
  // it since; sections its writes made go when they are left empty.
  IniFile merged = IniFile::Parse(now.bytes);
  for (const auto& [id, c] : kept.keys) {
    std::optional<std::string> current;
    if (merged.ValueExists(c.section, c.key)) current = merged.ReadString(c.section, c.key, "");
    if (current != c.result) continue;
    if (c.origin)
      merged.WriteString(c.section, c.key, *c.origin);
    else
      merged.DeleteKey(c.section, c.key);
  }
  for (const std::string& section : merged.ReadSections())
    if (kept.madeSections.count(LowerCase(section)) && merged.KeyCount(section) == 0) merged.EraseSection(section);
  std::string text = merged.ToText();
  if (text == now.bytes) return done(now);
  int error = 0;
  if (!ReplaceFileWhole(kept.file, text, now.mode, &error)) {
    *reason = ReasonOf(error);
    return false;
  }
  *changed = true;
  return done(State{Kind::Bytes, std::move(text), now.mode});
}

bool StoreJournal::Restore(std::string* why, bool* changed) {
  // Ini writers that are not in this journal (another thread's) hold the lock across
  // their read and write: none lands between reading a file here and putting it back.
  std::lock_guard<std::recursive_mutex> noOtherWriter(IniFileLock());
  bool whole = true, any = false;
  for (auto it = files_.rbegin(); it != files_.rend(); ++it) {
    Kept& kept = *it;
    if (!kept.outstanding) continue;
    if (kept.before.kind == State::Kind::Missing && kept.last.kind != State::Kind::Bytes) {
      // A folder the journal made goes again (one something else filled meanwhile stays).
      struct stat st {};
      if (::lstat(kept.file.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        if (::rmdir(kept.file.c_str()) == 0) {
          any = true;
          kept.outstanding = false;
          continue;
        }
        if (errno == ENOTEMPTY || errno == EEXIST || errno == ENOENT) {
          kept.outstanding = false;
          continue;
        }
        if (whole && why) *why = "cannot put back " + kept.file + ": " + ReasonOf(errno);
        whole = false;
        continue;
      }
    }
    std::string reason;
    if (!PutBack(kept, &any, &reason)) {
      if (whole && why) *why = "cannot put back " + kept.file + ": " + reason;
      whole = false;
    }
  }
  if (changed) *changed = any;
  return whole;
}

// ---- the writers ------------------------------------------------------------------------------

bool WriteStoredFile(StoreJournal* journal, const std::string& path, std::string_view text, mode_t mode,
                     StoredForm form, int* error) {
  StoreJournal::State was;
  if (journal) was = journal->Before(path);
  int failure = 0;
  if (!ReplaceFileWhole(path, text, mode, &failure)) {
    NoteStoreFailure(path, failure);
    if (error) *error = failure;
    return false;
  }
  if (journal) journal->Wrote(path, form, was, {StoreJournal::State::Kind::Bytes, std::string(text), mode});
  return true;
}

bool RemoveStoredFile(StoreJournal* journal, const std::string& path, int* error) {
  StoreJournal::State was;
  if (journal) was = journal->Before(path);
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    const int failure = errno;
    NoteStoreFailure(path, failure);  // the file would come back with the next start
    if (error) *error = failure;
    return false;
  }
  if (journal && was.kind != StoreJournal::State::Kind::Missing)
    journal->Wrote(path, StoredForm::Whole, was, {StoreJournal::State::Kind::Missing, {}, 0});
  return true;
}

bool CreateFolders(StoreJournal* journal, const std::string& path, std::error_code& error) {
  error.clear();
  // Every missing folder from the top down, so that a journal removes the deepest first.
  for (size_t end = path.find('/', 1); !path.empty(); end = path.find('/', end + 1)) {
    const std::string folder = path.substr(0, end);
    struct stat st {};
    if (!folder.empty() && ::stat(folder.c_str(), &st) != 0) {
      StoreJournal::State was;
      if (journal) was = journal->Before(folder);
      if (::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) {
        error = std::error_code(errno, std::generic_category());
        return false;
      }
      if (journal) journal->Wrote(folder, StoredForm::Whole, was, {});  // a folder: no file to read
    } else if (!folder.empty() && !S_ISDIR(st.st_mode)) {
      error = std::make_error_code(std::errc::not_a_directory);
      return false;
    }
    if (end == std::string::npos) break;
  }
  return true;
}

}  // namespace bv::shell
