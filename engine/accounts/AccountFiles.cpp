/*
 * Reads account files whole with a size cap and writes or removes them through the store journal.
 * Name lists are stored as a count key plus numbered item keys; when read back, the count is
 * clamped to the keys the section really holds.
 */
#include "engine/accounts/AccountFiles.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "engine/shell/IniFile.h"
#include "engine/shell/StoreJournal.h"
#include "engine/shell/TextHelpers.h"

namespace bv::accounts {

ReadResult ReadWholeFile(const std::string& path, std::string& text, size_t cap) {
  text.clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // Only a file that does not exist is Missing; any other open error, such as a denied permission,
  // is Failed.
  if (fd < 0) return errno == ENOENT ? ReadResult::Missing : ReadResult::Failed;
  char buffer[16384];
  ReadResult result = ReadResult::Ok;
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      result = ReadResult::Failed;
      break;
    }
    if (n == 0) break;
    // A file of exactly cap bytes is accepted; one more byte fails the read.
    if (text.size() + static_cast<size_t>(n) > cap) {
      result = ReadResult::Failed;
      break;
    }
    text.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  // Callers never see part of a file: any failure leaves text empty.
  if (result != ReadResult::Ok) text.clear();
  return result;
}

bool WriteFileAtomically(shell::StoreJournal* journal, const std::string& path, std::string_view text, unsigned mode) {
  return shell::WriteStoredFile(journal, path, text, static_cast<mode_t>(mode), shell::StoredForm::Whole, nullptr);
}

bool RemoveFile(shell::StoreJournal* journal, const std::string& path) {
  return shell::RemoveStoredFile(journal, path, nullptr);
}

bool AllReadable(const std::vector<std::string>& paths) {
  std::string text;
  for (const std::string& path : paths)
    if (ReadWholeFile(path, text, shell::IniFile::kMaxFileBytes) == ReadResult::Failed) return false;
  return true;
}

int32_t ReadCappedCount(const shell::IniFile& ini, std::string_view section, std::string_view key) {
  const int64_t count = shell::StrToIntDef(ini.ReadString(section, key, "0"), 0);
  const int64_t present = static_cast<int64_t>(ini.KeyCount(section));
  // Example: a count of "1000000" in a section of three keys gives 3, and "-5" gives 0.
  return static_cast<int32_t>(std::clamp<int64_t>(count, 0, present));
}

std::vector<std::string> ReadNameList(const shell::IniFile& ini, std::string_view section,
                                      std::string_view countKey, std::string_view itemKey) {
  const int32_t count = ReadCappedCount(ini, section, countKey);
  std::vector<std::string> names;
  names.reserve(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    // A numbered key that is absent reads as an empty name, so the list keeps its counted length.
    names.push_back(ini.ReadString(section, std::string(itemKey) + std::to_string(i), ""));
  }
  return names;
}

void RewriteSection(shell::IniFile& ini, std::string_view section,
                    const std::vector<std::pair<std::string, std::string>>& values) {
  // Emptied from the last key, so no other key moves.
  const std::vector<std::string> keys = ini.ReadSection(section);
  for (auto key = keys.rbegin(); key != keys.rend(); ++key) ini.DeleteKey(section, *key);
  for (const auto& [key, value] : values) ini.WriteString(section, key, value);
}

void WriteNameList(shell::IniFile& ini, std::string_view section, std::string_view countKey,
                   std::string_view itemKey, const std::vector<std::string>& names) {
  std::vector<std::pair<std::string, std::string>> values;
  values.reserve(names.size() + 1);
  // Example: names {"a", "b"} become UserCount=2, User0=a, User1=b, written in that order after
  // the section's old keys are deleted.
  values.emplace_back(std::string(countKey), std::to_string(names.size()));
  for (size_t i = 0; i < names.size(); ++i) values.emplace_back(std::string(itemKey) + std::to_string(i), names[i]);
  RewriteSection(ini, section, values);
}

}  // namespace bv::accounts
