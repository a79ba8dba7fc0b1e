/*
 * Turns one granted folder's rights and path into its stored line and back, and answers questions
 * about them. Each method takes the entry's own lock for its whole body. RightOfOperation maps the
 * fixed operation texts of rights questions to their right.
 */
#include "engine/accounts/ftpPath.h"

namespace bv::accounts {

std::string ftpPath::ToLine() const {
  std::lock_guard<std::mutex> guard(lock_);
  std::string line;
  line.reserve(kRightCount + path_.size() + 1);
  // Download and List set with folder "/pub" give "g-l-----/pub*".
  for (int k = 0; k < kRightCount; ++k) line.push_back(flags_[k] ? kRightLetters[k] : '-');
  line += path_;
  line.push_back('*');
  return line;
}

void ftpPath::FromLine(std::string_view line) {
  // Checked before locking: a short line leaves both flags and folder as they were.
  if (line.size() < kRightCount + 1) return;
  std::lock_guard<std::mutex> guard(lock_);
  // A flag is set only by its own letter in its own place, so any other character there, including
  // the upper-case letter, clears it.
  for (int k = 0; k < kRightCount; ++k) flags_[k] = line[k] == kRightLetters[k];
  const size_t star = line.find('*');
  if (star == std::string_view::npos) {
    path_.assign(line.substr(kRightCount));
  } else if (star <= kRightCount) {
    path_.clear();
  } else {
    path_.assign(line.substr(kRightCount, star - kRightCount));
  }
}

std::string ftpPath::GetPath() const {
  std::lock_guard<std::mutex> guard(lock_);
  return path_;
}

bool ftpPath::IsPath(std::string_view path) const {
  std::lock_guard<std::mutex> guard(lock_);
  return path_ == path;
}

void ftpPath::SetPath(std::string path) {
  std::lock_guard<std::mutex> guard(lock_);
  path_ = std::move(path);
}

bool ftpPath::Get(ftpRight right) const {
  std::lock_guard<std::mutex> guard(lock_);
  return flags_[static_cast<int>(right)];
}

void ftpPath::Set(ftpRight right, bool value) {
  std::lock_guard<std::mutex> guard(lock_);
  flags_[static_cast<int>(right)] = value;
}

bool RightOfOperation(std::string_view operation, ftpRight& right) {
  struct Row {
    std::string_view text;
    ftpRight right;
  };
  static constexpr Row kTable[] = {
      {"get", ftpRight::Download},     {"put", ftpRight::Upload},
      {"list", ftpRight::List},        {"CWD", ftpRight::ChangeDir},
      {"mkDir", ftpRight::CreateFolder}, {"dele", ftpRight::Delete},
      {"rmd", ftpRight::RemoveFolder},
  };
  // Linear search with case-sensitive comparison, so "cwd" names no right.
  for (const Row& row : kTable) {
    if (row.text == operation) {
      right = row.right;
      return true;
    }
  }
  return false;
}

}  // namespace bv::accounts
