// IniReadLog: which sections and keys the engine's readers asked each configuration file
// for while it records. The engine records over its start (every configured server loads
// then) and then names, with UnreadIniLines, the lines of those files that have no effect.
//
//   IniReadLog::Start();  ...load...  IniReadLog::Files f = IniReadLog::Stop();
//   for (auto& line : UnreadIniLines(text, f[path])) warn(line);   // "line 7: ..."
//
// IniFile notes every lookup, enumeration and write of an object that has a file name,
// and the text of each file as it first loads it (the check reads that text, not the
// file a save of the start has rewritten since).
// Threads: process-wide, under one lock; not recording costs one atomic load per lookup.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace bv::shell {

class IniReadLog {
 public:
  struct SectionReads {
    bool allKeys = false;  // enumerated: every key of it is read
    std::unordered_set<std::string> keys;  // lower case
  };
  struct FileReads {
    bool allSections = false;
    std::unordered_map<std::string, SectionReads> sections;  // lower-case name
    // The file's text when it was first loaded while recording: what the administrator
    // wrote, before a save of the start merged repeated sections and dropped lines.
    std::optional<std::string> firstText;
  };
  using Files = std::map<std::string, FileReads>;  // by file name

  static void Start();
  // Ends the recording and hands back what was recorded.
  static Files Stop();
  static bool Recording();

  static void NoteKey(const std::string& file, std::string_view section, std::string_view key);
  static void NoteSection(const std::string& file, std::string_view section, bool allKeys);
  static void NoteAllSections(const std::string& file);
  // Keeps the text of the file's first load (later loads are ignored).
  static void NoteLoaded(const std::string& file, std::string_view text);
};

// The lines of a file that the engine ignores, one text each ("line N: ..."): repeated
// sections and keys, and sections and keys no reader of the log asked for.
std::vector<std::string> UnreadIniLines(std::string_view text, const IniReadLog::FileReads& reads);

}  // namespace bv::shell
