// Whole-file reading and atomic writing for account files, and the list forms the
// account files share.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace bv::shell {
class IniFile;
class StoreJournal;
}

namespace bv::accounts {

inline constexpr size_t kMaxPathsFileBytes = 16u << 20;

enum class ReadResult { Ok, Missing, Failed };

// Reads the whole file; Missing when it does not exist, Failed when it exists but
// cannot be read or is larger than the cap.
ReadResult ReadWholeFile(const std::string& path, std::string& text, size_t cap = kMaxPathsFileBytes);

// Writes text to a temporary file beside path, syncs it and renames it over path,
// so readers see the old or the new file, never a part; kept by the journal
// (shell::kNoTakeBack: for good). False when any step fails (the old file then stays).
bool WriteFileAtomically(shell::StoreJournal* journal, const std::string& path, std::string_view text,
                         unsigned mode = 0600);

// Removes the file, kept by the journal; a missing file is not an error.
bool RemoveFile(shell::StoreJournal* journal, const std::string& path);

// Whether every file can be read back whole (a missing one counts as read: it holds
// nothing). What a reload would lose is kept running when one cannot.
bool AllReadable(const std::vector<std::string>& paths);

// A name list stored as a count key plus numbered keys (itemKey + 0, 1, ...). The count
// is capped by the keys the section really holds, so a hostile count cannot make the
// loader allocate without end.
std::vector<std::string> ReadNameList(const shell::IniFile& ini, std::string_view section,
                                      std::string_view countKey, std::string_view itemKey);
void WriteNameList(shell::IniFile& ini, std::string_view section, std::string_view countKey,
                   std::string_view itemKey, const std::vector<std::string>& names);
// Replaces every key of a section by the given pairs, in place: the file keeps its order
// of sections, and an unchanged section gives an unchanged file.
void RewriteSection(shell::IniFile& ini, std::string_view section,
                    const std::vector<std::pair<std::string, std::string>>& values);
// A count key capped by the keys the section holds (a non-number reads as 0).
int32_t ReadCappedCount(const shell::IniFile& ini, std::string_view section, std::string_view key);

}  // namespace bv::accounts
