// UploadMarks: the hidden files of web uploads in progress, marked in the configuration
// folder so that the next start removes what a crash left behind (a cut or failed upload
// removes its own file; only a killed engine leaves one).
//
//   if (shell::MarkUpload(folderFd, name)) ...     // before the hidden file is created
//   shell::UnmarkUpload(name);                     // once it is renamed or removed
//   int n = shell::RemoveUnfinishedUploads();      // at start, before any server runs
//
// A mark is a symbolic link in the folder kUploadMarksFolder of the configuration folder,
// named after the hidden file and leading to the hidden file's full path. The start
// removes the file a mark names only while it is a plain file whose name has the hidden
// form (kUploadHiddenPrefix and 16 hexadecimal digits), then the mark. A mark that
// cannot be made (a read-only configuration folder) costs only the removal at start.
// Thread-safe; every call may block on the file system.
#pragma once

#include <string>
#include <string_view>

namespace bv::shell {

inline constexpr std::string_view kUploadHiddenPrefix = ".bvupload-";
inline constexpr std::string_view kUploadMarksFolder = "uploads-in-progress";

// Whether name has the form of an upload's hidden file.
bool IsUploadHiddenName(std::string_view name);
// Marks the hidden file name of the folder folderFd (an open folder, O_PATH will do).
// False when the mark cannot be made; taken then says whether name is marked already
// (another upload's: choose another name).
bool MarkUpload(int folderFd, const std::string& name, bool& taken);
void UnmarkUpload(const std::string& name);
// Removes the hidden files that marks name and every mark; the number of files removed.
int RemoveUnfinishedUploads();

}  // namespace bv::shell
