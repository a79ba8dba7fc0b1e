#include "engine/shell/IniFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/shell/TextHelpers.h"

namespace bv::shell {
namespace {

bool writeAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

std::string folderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

IniFile IniFile::Parse(std::string_view text) {
  IniFile ini;
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  Section* current = nullptr;
  while (!text.empty()) {
    size_t eol = text.find('\n');
    std::string_view line = text.substr(0, eol);
    text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string_view trimmed = Trim(line);
    if (trimmed.empty() || trimmed.front() == ';' || trimmed.front() == '#') continue;
    if (trimmed.front() == '[') {
      size_t close = trimmed.find(']');
      if (close == std::string_view::npos) continue;
      std::string_view name = Trim(trimmed.substr(1, close - 1));
      // A repeated section continues the first one: only keys it has not seen count.
      current = &ini.findOrAdd(name);
      continue;
    }
    if (!current) continue;  // keys before the first section are ignored
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = Trim(line.substr(0, eq));
    if (key.empty()) continue;
    std::string_view value = line.substr(eq + 1);
    if (!current->value(key)) current->set(key, value);
  }
  return ini;
}

bool IniFile::Load(const std::string& path) {
  path_ = path;
  Clear();  // sections and their index together: a reload starts from nothing
  loadFailed_ = false;
  diskText_.clear();
  diskTextKnown_ = false;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return true;
    loadFailed_ = true;
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<uint64_t>(st.st_size) > kMaxFileBytes) {
    ::close(fd);
    loadFailed_ = true;
    return false;
  }
  std::string text;
  char buf[65536];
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
  diskText_ = text;
  diskTextKnown_ = true;
  IniFile parsed = Parse(text);
  sections_ = std::move(parsed.sections_);
  sectionIndex_ = std::move(parsed.sectionIndex_);
  return true;
}

std::string IniFile::ToText() const {
  std::string out;
  for (size_t i = 0; i < sections_.size(); ++i) {
    if (i) out += '\n';
    out += '[';
    out += sections_[i].name;
    out += "]\n";
    for (const auto& kv : sections_[i].values) {
      out += kv.first;
      out += '=';
      out += kv.second;
      out += '\n';
    }
  }
  return out;
}

bool IniFile::UpdateFile() const {
  if (loadFailed_ || path_.empty()) return false;
  std::string text = ToText();
  struct stat st {};
  if (diskTextKnown_ && text == diskText_ && ::stat(path_.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
      (st.st_mode & 07777) == mode_)
    return true;
  std::string tmpl = path_ + ".tmp.XXXXXX";
  int fd = ::mkstemp(tmpl.data());
  if (fd < 0) return false;
  bool ok = ::fchmod(fd, mode_) == 0 && writeAll(fd, text) && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  if (!ok || ::rename(tmpl.c_str(), path_.c_str()) != 0) {
    ::unlink(tmpl.c_str());
    return false;
  }
  int dfd = ::open(folderOf(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  diskText_ = std::move(text);
  diskTextKnown_ = true;
  return true;
}

bool IniFile::IsStorableName(std::string_view name) {
  if (name.empty() || Trim(name).size() != name.size()) return false;
  for (unsigned char c : name)
    if (c < 32 || c == 127 || c == '[' || c == ']' || c == '=') return false;
  return name.front() != ';' && name.front() != '#';
}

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
  auto [it, added] = keyIndex.emplace(LowerCase(key), values.size());
  if (added)
    values.emplace_back(std::string(key), std::string(value));
  else
    values[it->second].second = std::string(value);
}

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
  sectionIndex_.emplace(LowerCase(section), sections_.size());
  sections_.push_back(Section{std::string(section), {}, {}});
  return sections_.back();
}

const std::string* IniFile::findValue(std::string_view section, std::string_view key) const {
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
  if (!IsStorableName(section) || !IsStorableName(key) || !IsStorableValue(value)) return false;
  findOrAdd(section).set(key, value);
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
  std::string text = ReadString(section, key, "");
  for (char& c : text)
    if (c == ',') c = '.';
  return StrToFloatDef(text, 0.0);
}

std::vector<std::string> IniFile::ReadList(std::string_view section, std::string_view def) const {
  std::vector<std::string> out;
  int64_t count = ReadInt64(section, "Count", 0);
  if (count <= 0) return out;
  const Section* s = find(section);
  size_t cap = s ? s->values.size() : 0;  // never more items than keys in the file
  if (static_cast<uint64_t>(count) > cap) count = static_cast<int64_t>(cap);
  for (int64_t i = 0; i < count; ++i) out.push_back(ReadString(section, IntToText(i), def));
  return out;
}

bool IniFile::WriteList(std::string_view section, const std::vector<std::string>& items) {
  if (!IsStorableName(section)) return false;
  for (const auto& item : items)
    if (!IsStorableValue(item)) return false;
  EraseSection(section);
  WriteInteger(section, "Count", static_cast<int64_t>(items.size()));
  for (size_t i = 0; i < items.size(); ++i)
    WriteString(section, IntToText(static_cast<int64_t>(i)), items[i]);
  return true;
}

bool IniFile::SectionExists(std::string_view section) const { return find(section) != nullptr; }

bool IniFile::ValueExists(std::string_view section, std::string_view key) const {
  return findValue(section, key) != nullptr;
}

std::vector<std::string> IniFile::ReadSections() const {
  std::vector<std::string> out;
  for (const auto& s : sections_) out.push_back(s.name);
  return out;
}

std::vector<std::string> IniFile::ReadSection(std::string_view section) const {
  std::vector<std::string> out;
  if (const Section* s = find(section))
    for (const auto& kv : s->values) out.push_back(kv.first);
  return out;
}

std::vector<std::pair<std::string, std::string>> IniFile::ReadSectionValues(
    std::string_view section) const {
  const Section* s = find(section);
  return s ? s->values : std::vector<std::pair<std::string, std::string>>{};
}

void IniFile::EraseSection(std::string_view section) {
  auto it = sectionIndex_.find(LowerCase(section));
  if (it == sectionIndex_.end()) return;
  sections_.erase(sections_.begin() + static_cast<std::ptrdiff_t>(it->second));
  sectionIndex_.clear();
  for (size_t i = 0; i < sections_.size(); ++i) sectionIndex_.emplace(LowerCase(sections_[i].name), i);
}

void IniFile::DeleteKey(std::string_view section, std::string_view key) {
  Section* s = find(section);
  if (!s) return;
  auto it = s->keyIndex.find(LowerCase(key));
  if (it == s->keyIndex.end()) return;
  const size_t index = it->second;
  s->keyIndex.erase(it);
  s->values.erase(s->values.begin() + static_cast<std::ptrdiff_t>(index));
  if (index != s->values.size()) s->reindex();  // the keys after it moved up
}

}  // namespace bv::shell
