// IniFile: the in-memory ini object every configuration reader and writer uses.
//
// API summary
//   IniFile ini = IniFile::Parse(text);        parse only, no I/O
//   IniFile ini; ini.Load(path) -> bool         whole file; a missing file is an empty,
//                                               loaded object (Missing()); unreadable
//                                               -> false
//   ReadString/WriteString(section, key, ...)  sections and keys compare without case
//   ReadInteger/ReadInt64/ReadBool/ReadFloat    a value that does not parse -> default
//   WriteInteger/WriteInt64/WriteBool/WriteFloat  "0"/"1", '.' as decimal separator
//   ReadDateTime/WriteDateTime                  day count since 1899-12-30 (',' read as '.')
//   ReadList/WriteList(section)                 "Count" plus keys "0".."Count-1"
//   SectionExists, ValueExists, ReadSections, ReadSection (keys), ReadSectionValues,
//   EraseSection, DeleteKey
//   UpdateFile(journal) -> bool                 atomic write (temp, fsync, rename), mode
//                                               0600 unless SetFileMode says otherwise;
//                                               refused when the load failed; skipped
//                                               when the file already holds that text
//   ToText()                                    the text UpdateFile writes (LF lines)
//   Problems()                                  what Parse/Load found repeated, by line
//   ScanLines(text, fn)                         the dialect line by line (checks, tests)
// Every lookup, enumeration and write of an object with a file name is noted in
// IniReadLog while it records.
//
// Dialect: "[Section]" lines open sections; "key=value" lines split at the first '=',
// with the blanks (spaces, tabs) around the key and the value trimmed, so a value never
// begins or ends with a blank; lines starting with ';' or '#', blank lines and lines
// without '=' are kept as they stand (they survive a save in their place: before the
// key that followed them, or before the section header that followed them) but carry no
// value. A key or section that appears twice: the first one counts (a repeated section
// adds only its new keys; the ignored lines are dropped by the next save), and
// Problems() names each such line. LF and CR LF line ends are read; LF is written.
// Numbers are parsed and written locale-free. Writes that would corrupt the file (CR,
// LF or NUL in a value; '[', ']', '=' or control characters in a key or section name)
// are refused and return false.
//
// Threads: an object is used by one thread at a time (the one holding IniFileLock); the
// read log is process-wide and locked.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <unordered_map>
#include <vector>

namespace bv::shell {

class StoreJournal;

class IniFile {
 public:
  // Largest file Load accepts; a bigger file counts as unreadable.
  static constexpr size_t kMaxFileBytes = 64u << 20;

  IniFile() = default;
  explicit IniFile(std::string path) : path_(std::move(path)) {}

  static IniFile Parse(std::string_view text);

  // One line of a file as the dialect reads it. For a key line, section is the section
  // it stands in (empty before the first header); key and value are trimmed.
  struct Line {
    enum Kind { kOther, kSection, kKey } kind = kOther;
    int number = 0;  // from 1
    std::string_view text, section, key, value;
  };
  static void ScanLines(std::string_view text, const std::function<void(const Line&)>& fn);
  // Lines that Parse or Load ignored: "line N: ..." texts, in file order.
  const std::vector<std::string>& Problems() const { return problems_; }

  // Reads the whole file at path (and remembers path for UpdateFile). A missing file
  // gives an empty object and true. A file that exists but cannot be read (or is too
  // big) gives false; the object then refuses UpdateFile so that the good file on disk
  // is never overwritten by an empty or partial copy.
  bool Load(const std::string& path);
  bool Loaded() const { return !loadFailed_; }
  // The last Load found no file at its path.
  bool Missing() const { return missing_; }
  const std::string& FileName() const { return path_; }
  void SetFileName(std::string path) {
    path_ = std::move(path);
    diskTextKnown_ = false;
  }
  // Permission bits of files written by UpdateFile (default 0600).
  void SetFileMode(mode_t mode) { mode_ = mode; }

  // Writes the object to its file atomically, kept by the journal (kNoTakeBack: for
  // good; StoreWatch.h). False when the load had failed, when there is no file name, or
  // when any step of writing fails (the old file stays).
  bool UpdateFile(StoreJournal* journal) const;
  std::string ToText() const;

  std::string ReadString(std::string_view section, std::string_view key,
                         std::string_view def) const;
  bool WriteString(std::string_view section, std::string_view key, std::string_view value);

  int32_t ReadInteger(std::string_view section, std::string_view key, int32_t def) const;
  int64_t ReadInt64(std::string_view section, std::string_view key, int64_t def) const;
  uint64_t ReadUInt64(std::string_view section, std::string_view key, uint64_t def) const;
  bool WriteInteger(std::string_view section, std::string_view key, int64_t value);
  bool WriteInt64(std::string_view section, std::string_view key, int64_t value) {
    return WriteInteger(section, key, value);
  }
  bool WriteUInt64(std::string_view section, std::string_view key, uint64_t value);
  // Any number other than 0 reads as true; a value that is not a number gives def.
  bool ReadBool(std::string_view section, std::string_view key, bool def) const;
  bool WriteBool(std::string_view section, std::string_view key, bool value);
  double ReadFloat(std::string_view section, std::string_view key, double def) const;
  bool WriteFloat(std::string_view section, std::string_view key, double value);
  // Day count since 1899-12-30; ',' is read as '.'; a text that does not convert gives 0.
  double ReadDateTime(std::string_view section, std::string_view key) const;
  bool WriteDateTime(std::string_view section, std::string_view key, double value) {
    return WriteFloat(section, key, value);
  }

  // A list of names: "Count" and the keys "0" to Count-1. A missing Count, or one that
  // does not parse, gives an empty list; a missing index key reads as def.
  std::vector<std::string> ReadList(std::string_view section, std::string_view def = "") const;
  // Replaces the whole section by Count and the numbered keys.
  bool WriteList(std::string_view section, const std::vector<std::string>& items);

  bool SectionExists(std::string_view section) const;
  bool ValueExists(std::string_view section, std::string_view key) const;
  std::vector<std::string> ReadSections() const;
  std::vector<std::string> ReadSection(std::string_view section) const;  // keys in order
  // key=value pairs in order.
  std::vector<std::pair<std::string, std::string>> ReadSectionValues(std::string_view section) const;
  void EraseSection(std::string_view section);
  void DeleteKey(std::string_view section, std::string_view key);
  // Number of keys in a section (0 when it does not exist); not an enumeration of them.
  size_t KeyCount(std::string_view section) const;
  void Clear() {
    sections_.clear();
    sectionIndex_.clear();
    preamble_.clear();
    trailer_.clear();
    problems_.clear();
  }

  // Names that WriteString accepts as sections and keys.
  static bool IsStorableName(std::string_view name);
  // Values that WriteString accepts (no CR, LF or NUL).
  static bool IsStorableValue(std::string_view value);

 private:
  struct Section {
    std::string name;
    std::vector<std::pair<std::string, std::string>> values;
    std::unordered_map<std::string, size_t> keyIndex;  // lower-case key -> values index
    std::vector<std::string> lead;                      // kept lines before the header
    std::vector<std::pair<size_t, std::string>> notes;  // kept lines: (values index they precede, text)
    int line = 0;                                       // of the header, when read from text
    const std::string* value(std::string_view key) const;
    void set(std::string_view key, std::string_view value);  // add or replace
    void reindex();
  };
  const Section* find(std::string_view section) const;
  Section* find(std::string_view section);
  Section& findOrAdd(std::string_view section);
  const std::string* findValue(std::string_view section, std::string_view key) const;

  std::string path_;
  std::vector<Section> sections_;
  std::unordered_map<std::string, size_t> sectionIndex_;  // lower-case name -> index
  std::vector<std::string> preamble_;  // kept lines before the first section
  std::vector<std::string> trailer_;   // kept lines after the last key of the file
  std::vector<std::string> problems_;
  bool loadFailed_ = false;
  bool missing_ = false;
  mode_t mode_ = 0600;
  // The file's text as last read or written: UpdateFile does not rewrite (nor sync) a
  // file whose text would stay the same.
  mutable std::string diskText_;
  mutable bool diskTextKnown_ = false;
};

}  // namespace bv::shell
