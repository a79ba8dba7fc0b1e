/*
 * Keeps an ini file as ordered sections of ordered key/value pairs, with case-insensitive section
 * and key indexes. Comment and other lines are kept as preamble, per-section lead lines, notes
 * anchored to key positions, and a trailer, so that ToText writes them back in place. Load reads
 * the file with a size cap and remembers its text, Parse builds the structure through ScanLines,
 * and UpdateFile writes only when the generated text or file mode differs from what is on disk.
 * Every typed read and write goes through findValue or WriteString, and these report key and
 * section access to IniReadLog while it records.
 */
#include "engine/shell/IniFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/shell/IniReadLog.h"
#include "engine/shell/SharedNames.h"
#include "engine/shell/StoreJournal.h"
#include "engine/shell/StoreWatch.h"
#include "engine/shell/TextHelpers.h"

namespace bv::shell {

void IniFile::ScanLines(std::string_view text, const std::function<void(const Line&)>& fn) {
  // Byte-order marks at the start are dropped, however many an editor left (the text
  // is saved without them, so a second one must not come back as text at the next read).
  while (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  // The view of the last section header is kept, so each key line carries its section.
  std::string_view section;
  int number = 0;
  while (!text.empty()) {
    const size_t eol = text.find('\n');
    std::string_view line = text.substr(0, eol);
    // The last line needs no LF; the loop ends once the remaining text is empty.
    text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    Line l;
    l.number = ++number;
    l.text = line;
    const std::string_view trimmed = Trim(line);
    const size_t eq = line.find('=');
    // A header needs '[' first and some ']'. The name lies between '[' and the first ']', and
    // anything after ']' is ignored: "[ Main ]x" gives "Main".
    if (!trimmed.empty() && trimmed.front() == '[' && trimmed.find(']') != std::string_view::npos) {
      l.kind = Line::kSection;
      section = l.section = Trim(trimmed.substr(1, trimmed.find(']') - 1));
    } else if (!trimmed.empty() && trimmed.front() != ';' && trimmed.front() != '#' &&
               eq != std::string_view::npos && !Trim(line.substr(0, eq)).empty()) {
      // The split is at the first '=', so a value may contain '='. For example, "  Port = a=b "
      // gives key "Port" and value "a=b".
      l.kind = Line::kKey;
      l.section = section;
      l.key = Trim(line.substr(0, eq));
      l.value = Trim(line.substr(eq + 1));
    }
    fn(l);
  }
}

IniFile IniFile::Parse(std::string_view text) {
  IniFile ini;
  Section* current = nullptr;
  bool seenSection = false;
  // A line that is neither a header nor an accepted key waits here. It then becomes the preamble,
  // a section's lead, notes before the next key, or the trailer.
  std::vector<std::string> pending;  // kept lines waiting for the key or header they precede
  std::unordered_map<std::string, int> firstKeyLine;  // "section\nkey" (lower case) -> line
  ScanLines(text, [&](const Line& l) {
    if (l.kind == Line::kSection) {
      // A section seen again is not added a second time. Its keys are merged into the first
      // section with that name.
      const bool repeated = ini.find(l.section) != nullptr;
      current = &ini.findOrAdd(l.section);
      if (repeated) {
        ini.problems_.push_back("line " + std::to_string(l.number) + ": section [" + std::string(l.section) +
                                "] repeated (first at line " + std::to_string(current->line) +
                                "): its keys join the first one, a key set there already is ignored");
        // The waiting lines of a repeated header attach at the first section's current end. The
        // repeated header line itself is not kept.
        for (auto& p : pending) current->notes.emplace_back(current->values.size(), std::move(p));
      } else {
        // Only the first header of a section records its line, so later problem messages point to
        // that line.
        current->line = l.number;
        (seenSection ? current->lead : ini.preamble_) = std::move(pending);
      }
      pending.clear();
      seenSection = true;
      return;
    }
    // A key before any section is reported and then kept as a plain line, so it is written back
    // unchanged.
    if (l.kind != Line::kKey || !current) {
      if (l.kind == Line::kKey)
        ini.problems_.push_back("line " + std::to_string(l.number) + ": key \"" + std::string(l.key) +
                                "\" stands before any section: ignored");
      pending.emplace_back(l.text);
      return;
    }
    const std::string id = LowerCase(current->name) + "\n" + LowerCase(l.key);
    // A repeated key keeps the first value. Its line is reported and is not kept in the text.
    if (current->value(l.key)) {
      ini.problems_.push_back("line " + std::to_string(l.number) + ": key \"" + std::string(l.key) + "\" in [" +
                              current->name + "] repeated (first at line " + std::to_string(firstKeyLine[id]) +
                              "): ignored");
      return;
    }
    firstKeyLine.emplace(id, l.number);
    // Each note stores the number of keys that come before it, which lets ToText print it ahead of
    // the key that follows.
    for (auto& p : pending) current->notes.emplace_back(current->values.size(), std::move(p));
    pending.clear();
    current->set(l.key, l.value);
  });
  (seenSection ? ini.trailer_ : ini.preamble_) = std::move(pending);
  // Lines that wait after the last key become the trailer, or the preamble if the text has no
  // section.
  return ini;
}

bool IniFile::Load(const std::string& path) {
  path_ = path;
  Clear();  // sections and their index together: a reload starts from nothing
  loadFailed_ = false;
  missing_ = false;
  diskText_.clear();
  diskTextKnown_ = false;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // A missing file loads as empty and succeeds. Any other open failure sets loadFailed_, which
    // makes UpdateFile refuse to overwrite the file.
    missing_ = errno == ENOENT;
    if (missing_) return true;
    loadFailed_ = true;
    return false;
  }
  // Only regular files within kMaxFileBytes are read.
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<uint64_t>(st.st_size) > kMaxFileBytes) {
    ::close(fd);
    loadFailed_ = true;
    return false;
  }
  std::string text;
  char buf[65536];
  // EINTR retries the read. The size is checked again after each chunk because the file can grow
  // while it is read.
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      loadFailed_ = true;
      return false;
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
    if (text.size() > kMaxFileBytes) {
      ::close(fd);
      loadFailed_ = true;
      return false;
    }
  }
  ::close(fd);
  if (IniReadLog::Recording()) IniReadLog::NoteLoaded(path, text);
  // The exact disk text is kept so that UpdateFile can skip writing identical text.
  diskText_ = text;
  diskTextKnown_ = true;
  IniFile parsed = Parse(text);
  sections_ = std::move(parsed.sections_);
  sectionIndex_ = std::move(parsed.sectionIndex_);
  preamble_ = std::move(parsed.preamble_);
  trailer_ = std::move(parsed.trailer_);
  problems_ = std::move(parsed.problems_);
  return true;
}

std::string IniFile::ToText() const {
  std::string out;
  auto line = [&out](std::string_view text) {
    out += text;
    out += '\n';
  };
  for (const std::string& l : preamble_) line(l);
  for (size_t i = 0; i < sections_.size(); ++i) {
    const Section& s = sections_[i];
    // A blank line between sections, unless the file's own lines stand there.
    if (i > 0 && s.lead.empty()) out += '\n';
    for (const std::string& l : s.lead) line(l);
    out += '[';
    out += s.name;
    out += "]\n";
    // Notes are consumed in order. Example: notes (0,";a") and (2,";b") with two keys give ";a",
    // key 0, key 1, ";b".
    size_t note = 0;
    for (size_t k = 0; k < s.values.size(); ++k) {
      for (; note < s.notes.size() && s.notes[note].first <= k; ++note) line(s.notes[note].second);
      out += s.values[k].first;
      out += '=';
      out += s.values[k].second;
      out += '\n';
    }
    // Notes anchored after the last key follow it.
    for (; note < s.notes.size(); ++note) line(s.notes[note].second);
  }
  for (const std::string& l : trailer_) line(l);
  return out;
}

bool IniFile::UpdateFile(StoreJournal* journal) const {
  if (path_.empty()) return false;
  // A file that could not be read is never replaced by a generated one, which would lack its
  // contents.
  if (loadFailed_) {
    NoteStoreFailure(path_, "it could not be read, so it is kept as it is");
    return false;
  }
  std::string text = ToText();
  struct stat st {};
  // The write is skipped only when the text matches, the file is still regular, and its permission
  // bits equal mode_.
  if (diskTextKnown_ && text == diskText_ && ::stat(path_.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
      (st.st_mode & 07777) == mode_)
    return true;
  if (!WriteStoredFile(journal, path_, text, mode_, StoredForm::Ini, nullptr)) return false;
  // The cache is updated only after a successful write, so a failed write is retried at the next
  // call.
  diskText_ = std::move(text);
  diskTextKnown_ = true;
  return true;
}

bool IniFile::IsStorableName(std::string_view name) {
  // Names with blanks at their ends are refused, because reading trims them and they would come
  // back different.
  if (name.empty() || Trim(name).size() != name.size()) return false;
  for (unsigned char c : name)
    if (c < 32 || c == 127 || c == '[' || c == ']' || c == '=') return false;
  // A leading ';' or '#' would read back as a comment, and '[' or '=' would change how the line
  // splits.
  return name.front() != ';' && name.front() != '#';
}

// A value must stay on its own single line.
bool IniFile::IsStorableValue(std::string_view value) {
  for (char c : value)
    if (c == '\r' || c == '\n' || c == '\0') return false;
  return true;
}

const std::string* IniFile::Section::value(std::string_view key) const {
  auto it = keyIndex.find(LowerCase(key));
  return it == keyIndex.end() ? nullptr : &values[it->second].second;
}

void IniFile::Section::set(std::string_view key, std::string_view value) {
  // A known key keeps its original spelling and position; only its value is replaced.
  auto [it, added] = keyIndex.emplace(LowerCase(key), values.size());
  if (added)
    values.emplace_back(std::string(key), std::string(value));
  else
    values[it->second].second = std::string(value);
}

// Rebuilt after an erase, because the positions of later keys change.
void IniFile::Section::reindex() {
  keyIndex.clear();
  for (size_t i = 0; i < values.size(); ++i) keyIndex.emplace(LowerCase(values[i].first), i);
}

const IniFile::Section* IniFile::find(std::string_view section) const {
  auto it = sectionIndex_.find(LowerCase(section));
  return it == sectionIndex_.end() ? nullptr : &sections_[it->second];
}

IniFile::Section* IniFile::find(std::string_view section) {
  auto it = sectionIndex_.find(LowerCase(section));
  return it == sectionIndex_.end() ? nullptr : &sections_[it->second];
}

IniFile::Section& IniFile::findOrAdd(std::string_view section) {
  if (Section* s = find(section)) return *s;
  // A new section goes at the end and its lower-case name indexes that position.
  sectionIndex_.emplace(LowerCase(section), sections_.size());
  sections_.emplace_back();
  sections_.back().name = std::string(section);
  return sections_.back();
}

const std::string* IniFile::findValue(std::string_view section, std::string_view key) const {
  if (IniReadLog::Recording() && !path_.empty()) IniReadLog::NoteKey(path_, section, key);
  const Section* s = find(section);
  return s ? s->value(key) : nullptr;
}

std::string IniFile::ReadString(std::string_view section, std::string_view key,
                                std::string_view def) const {
  const std::string* v = findValue(section, key);
  return v ? *v : std::string(def);
}

bool IniFile::WriteString(std::string_view section, std::string_view key,
                          std::string_view value) {
  // Nothing is changed when a name or the value could not be stored and read back the same way.
  if (!IsStorableName(section) || !IsStorableName(key) || !IsStorableValue(value)) return false;
  if (IniReadLog::Recording() && !path_.empty()) IniReadLog::NoteKey(path_, section, key);
  // Stored as a reread would give it back: blanks at a value's ends are trimmed on
  // reading, so the value in memory never differs from the one after a restart.
  findOrAdd(section).set(key, Trim(value));
  return true;
}

int32_t IniFile::ReadInteger(std::string_view section, std::string_view key, int32_t def) const {
  const std::string* v = findValue(section, key);
  return v ? StrToIntDef(*v, def) : def;
}

int64_t IniFile::ReadInt64(std::string_view section, std::string_view key, int64_t def) const {
  const std::string* v = findValue(section, key);
  return v ? StrToInt64Def(*v, def) : def;
}

uint64_t IniFile::ReadUInt64(std::string_view section, std::string_view key, uint64_t def) const {
  const std::string* v = findValue(section, key);
  uint64_t out;
  return (v && ParseUInt64(*v, out)) ? out : def;
}

bool IniFile::WriteInteger(std::string_view section, std::string_view key, int64_t value) {
  return WriteString(section, key, IntToText(value));
}

bool IniFile::WriteUInt64(std::string_view section, std::string_view key, uint64_t value) {
  return WriteString(section, key, UIntToText(value));
}

bool IniFile::ReadBool(std::string_view section, std::string_view key, bool def) const {
  const std::string* v = findValue(section, key);
  int64_t n;
  // Only an integer counts: "true" or "yes" give def, and "2" gives true.
  if (!v || !ParseInt64(*v, n)) return def;
  return n != 0;
}

bool IniFile::WriteBool(std::string_view section, std::string_view key, bool value) {
  return WriteString(section, key, value ? "1" : "0");
}

double IniFile::ReadFloat(std::string_view section, std::string_view key, double def) const {
  const std::string* v = findValue(section, key);
  return v ? StrToFloatDef(*v, def) : def;
}

bool IniFile::WriteFloat(std::string_view section, std::string_view key, double value) {
  return WriteString(section, key, FloatToText(value));
}

double IniFile::ReadDateTime(std::string_view section, std::string_view key) const {
  // A comma decimal separator is accepted, so "45123,5" reads as 45123.5. A missing or unparsable
  // value gives 0.0.
  std::string text = ReadString(section, key, "");
  for (char& c : text)
    if (c == ',') c = '.';
  return StrToFloatDef(text, 0.0);
}

std::vector<std::string> IniFile::ReadList(std::string_view section, std::string_view def) const {
  std::vector<std::string> out;
  // The list is the count key plus items keyed "0" to count minus 1.
  int64_t count = ReadInt64(section, names::kCountKey, 0);
  if (count <= 0) return out;
  const Section* s = find(section);
  size_t cap = s ? s->values.size() : 0;  // never more items than keys in the file
  // The count is capped at the section's key count, so a huge stored count reads at most as many
  // items as the file has.
  if (static_cast<uint64_t>(count) > cap) count = static_cast<int64_t>(cap);
  for (int64_t i = 0; i < count; ++i) out.push_back(ReadString(section, IntToText(i), def));
  return out;
}

bool IniFile::WriteList(std::string_view section, const std::vector<std::string>& items) {
  if (!IsStorableName(section)) return false;
  for (const auto& item : items)
    if (!IsStorableValue(item)) return false;
  // Rewritten in its place: the section's header, its lead lines and its position stay.
  if (Section* s = find(section)) {
    // All values and indexes are cleared, but the section and its lead lines stay. Every validity
    // check came first, so a refused list changes nothing.
    s->values.clear();
    s->keyIndex.clear();
    // Existing notes move in front of the count key, so no note is lost.
    for (auto& note : s->notes) note.first = 0;
  }
  WriteInteger(section, names::kCountKey, static_cast<int64_t>(items.size()));
  for (size_t i = 0; i < items.size(); ++i)
    WriteString(section, IntToText(static_cast<int64_t>(i)), items[i]);
  return true;
}

bool IniFile::SectionExists(std::string_view section) const {
  if (IniReadLog::Recording() && !path_.empty()) IniReadLog::NoteSection(path_, section, false);
  return find(section) != nullptr;
}

bool IniFile::ValueExists(std::string_view section, std::string_view key) const {
  return findValue(section, key) != nullptr;
}

std::vector<std::string> IniFile::ReadSections() const {
  if (IniReadLog::Recording() && !path_.empty()) IniReadLog::NoteAllSections(path_);
  std::vector<std::string> out;
  for (const auto& s : sections_) out.push_back(s.name);
  return out;
}

std::vector<std::string> IniFile::ReadSection(std::string_view section) const {
  if (IniReadLog::Recording() && !path_.empty()) IniReadLog::NoteSection(path_, section, true);
  std::vector<std::string> out;
  if (const Section* s = find(section))
    for (const auto& kv : s->values) out.push_back(kv.first);
  return out;
}

std::vector<std::pair<std::string, std::string>> IniFile::ReadSectionValues(
    std::string_view section) const {
  if (IniReadLog::Recording() && !path_.empty()) IniReadLog::NoteSection(path_, section, true);
  const Section* s = find(section);
  return s ? s->values : std::vector<std::pair<std::string, std::string>>{};
}

void IniFile::EraseSection(std::string_view section) {
  auto it = sectionIndex_.find(LowerCase(section));
  if (it == sectionIndex_.end()) return;
  sections_.erase(sections_.begin() + static_cast<std::ptrdiff_t>(it->second));
  sectionIndex_.clear();
  // Erasing shifts later sections, so the whole index is rebuilt.
  for (size_t i = 0; i < sections_.size(); ++i) sectionIndex_.emplace(LowerCase(sections_[i].name), i);
}

void IniFile::DeleteKey(std::string_view section, std::string_view key) {
  Section* s = find(section);
  if (!s) return;
  auto it = s->keyIndex.find(LowerCase(key));
  if (it == s->keyIndex.end()) return;
  // Notes anchored after the deleted key move down one. A note anchored at the deleted key now
  // precedes the key that followed it.
  const size_t index = it->second;
  s->keyIndex.erase(it);
  s->values.erase(s->values.begin() + static_cast<std::ptrdiff_t>(index));
  // The file's own lines after the key keep their place before the keys that followed.
  for (auto& note : s->notes)
    if (note.first > index) --note.first;
  if (index != s->values.size()) s->reindex();  // the keys after it moved up
}

// Also reports the section lookup to IniReadLog while it records.
size_t IniFile::KeyCount(std::string_view section) const {
  if (IniReadLog::Recording() && !path_.empty()) IniReadLog::NoteSection(path_, section, false);
  const Section* s = find(section);
  return s ? s->values.size() : 0;
}

}  // namespace bv::shell
