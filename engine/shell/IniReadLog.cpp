/*
 * Records which sections and keys each named file was asked for, and keeps each file's first
 * loaded text, all under one process-wide mutex. Start clears the log and arms it, the Note calls
 * add only while it is armed, and Stop disarms it and hands over the collected map. UnreadIniLines
 * walks a file's lines against one file's record and merges what it finds with the parser's own
 * problems.
 */
#include "engine/shell/IniReadLog.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>

#include "engine/shell/IniFile.h"
#include "engine/shell/TextHelpers.h"

namespace bv::shell {
namespace {

// Changed only under the lock. Recording reads it without the lock, so a quick check can be stale,
// but each Note call tests it again under the lock.
std::atomic<bool> gRecording{false};

std::mutex& readLogLock() {
  static std::mutex m;
  return m;
}

IniReadLog::Files& readLogFiles() {
  static IniReadLog::Files files;
  return files;
}

}  // namespace

void IniReadLog::Start() {
  std::lock_guard<std::mutex> g(readLogLock());
  readLogFiles().clear();
  gRecording = true;
}

IniReadLog::Files IniReadLog::Stop() {
  std::lock_guard<std::mutex> g(readLogLock());
  gRecording = false;
  return std::move(readLogFiles());
}

bool IniReadLog::Recording() { return gRecording.load(std::memory_order_relaxed); }

void IniReadLog::NoteKey(const std::string& file, std::string_view section, std::string_view key) {
  std::lock_guard<std::mutex> g(readLogLock());
  if (gRecording) readLogFiles()[file].sections[LowerCase(section)].keys.insert(LowerCase(key));
}

void IniReadLog::NoteSection(const std::string& file, std::string_view section, bool allKeys) {
  std::lock_guard<std::mutex> g(readLogLock());
  if (!gRecording) return;
  SectionReads& s = readLogFiles()[file].sections[LowerCase(section)];
  // Once a section has been enumerated it stays all-keys. A later call with false still creates
  // the entry, which marks the section itself as read.
  s.allKeys = s.allKeys || allKeys;
}

void IniReadLog::NoteAllSections(const std::string& file) {
  std::lock_guard<std::mutex> g(readLogLock());
  if (gRecording) readLogFiles()[file].allSections = true;
}

void IniReadLog::NoteLoaded(const std::string& file, std::string_view text) {
  std::lock_guard<std::mutex> g(readLogLock());
  if (!gRecording) return;
  std::optional<std::string>& first = readLogFiles()[file].firstText;
  if (!first) first.emplace(text);
}

std::vector<std::string> UnreadIniLines(std::string_view text, const IniReadLog::FileReads& reads) {
  std::vector<std::string> out = IniFile::Parse(text).Problems();
  std::vector<std::pair<int, std::string>> unread;
  std::unordered_set<std::string> seenSections;
  const IniReadLog::SectionReads* current = nullptr;
  IniFile::ScanLines(text, [&](const IniFile::Line& l) {
    if (l.kind == IniFile::Line::kSection) {
      const std::string name = LowerCase(l.section);
      const auto it = reads.sections.find(name);
      current = it == reads.sections.end() ? nullptr : &it->second;
      // An unread section is named once, at its first header. Its keys are not named, because
      // current stays null inside it.
      if (!current && !reads.allSections && seenSections.insert(name).second)
        unread.emplace_back(l.number, "section [" + std::string(l.section) + "] is not one the engine reads");
      return;
    }
    if (l.kind != IniFile::Line::kKey || !current || current->allKeys) return;
    if (!current->keys.count(LowerCase(l.key)))
      unread.emplace_back(l.number, "key \"" + std::string(l.key) + "\" in [" + std::string(l.section) +
                                        "] is not one the engine reads there");
  });
  for (auto& [number, text] : unread) out.push_back("line " + std::to_string(number) + ": " + text);
  // Every text begins with "line " (5 characters), so the number after it is the sort key. The
  // stable sort keeps the parser's problems ahead of the unread notes for the same line.
  std::stable_sort(out.begin(), out.end(), [](const std::string& a, const std::string& b) {
    return std::strtol(a.c_str() + 5, nullptr, 10) < std::strtol(b.c_str() + 5, nullptr, 10);
  });
  return out;
}

}  // namespace bv::shell
