/*
 * Tests ftpPath, which reads and writes a line made of rights letters followed by a folder path
 * and a closing '*', and RightOfOperation, which maps an operation text to a right. The table
 * tests check how a line's letters and '*' set rights and path, that short lines leave an entry
 * untouched, and that ToLine gives back the line FromLine read.
 */
#include "engine/accounts/ftpPath.h"

#include <gtest/gtest.h>

namespace bv::accounts {
namespace {

std::string Flags(const ftpPath& p) {
  std::string s;
  // Builds one character per right in right order: the right's letter when set, '-' when clear, so
  // "g-l-----" means only the first and third rights are set.
  for (int k = 0; k < kRightCount; ++k) s += p.Get(static_cast<ftpRight>(k)) ? kRightLetters[k] : '-';
  return s;
}

TEST(ftpPathTest, FromLineTable) {
  struct Row {
    const char* line;
    const char* flags;
    const char* path;
  };
  const Row rows[] = {
      {"gplcmdri/ftp/*", "gplcmdri", "/ftp/"},
      {"GPLCMDRI/ftp/*", "--------", "/ftp/"},          // upper case clears every right
      {"--------*", "--------", ""},
      {"--------/x", "--------", "/x"},                 // no '*': to the end
      {"g-lc---i/pub/*more*", "g-lc---i", "/pub/"},     // up to the first '*'
      {"gp*cmdri/pub/*", "gp-cmdri", ""},               // '*' within the rights
      {"p-------/a/*", "--------", "/a/"},               // another right's letter clears
  };
  for (const Row& row : rows) {
    ftpPath p;
    p.FromLine(row.line);
    EXPECT_EQ(Flags(p), row.flags) << row.line;
    EXPECT_EQ(p.GetPath(), row.path) << row.line;
  }
}

// Each line has no more than the rights letters, so none reaches a path and the earlier entry
// stays whole.
TEST(ftpPathTest, ShortLinesChangeNothing) {
  for (const char* line : {"gplcmdr", "gplcmdri", ""}) {
    ftpPath p;
    p.FromLine("g-l-----/keep/*");
    p.FromLine(line);
    EXPECT_EQ(p.ToLine(), "g-l-----/keep/*") << line;
  }
}

TEST(ftpPathTest, ToLineRoundTrips) {
  ftpPath p;
  // A fresh entry has every right clear and an empty path, so only the letters and the closing '*'
  // remain.
  EXPECT_EQ(p.ToLine(), "--------*");
  for (const char* line : {"gplcmdri/ftp/*", "g-lc---i/pub/*", "--------/srv/x y/*"}) {
    p.FromLine(line);
    EXPECT_EQ(p.ToLine(), line);
  }
}

TEST(ftpPathTest, OperationTexts) {
  const std::pair<const char*, ftpRight> known[] = {
      {"get", ftpRight::Download}, {"put", ftpRight::Upload},        {"list", ftpRight::List},
      {"CWD", ftpRight::ChangeDir}, {"mkDir", ftpRight::CreateFolder}, {"dele", ftpRight::Delete},
      {"rmd", ftpRight::RemoveFolder}};
  for (const auto& [text, expected] : known) {
    ftpRight right{};
    ASSERT_TRUE(RightOfOperation(text, right)) << text;
    EXPECT_EQ(right, expected) << text;
  }
  ftpRight right{};
  // Spelling must match exactly: "CWD" and "get" are accepted but "cwd" and "GET" are not, so case
  // is not folded.
  for (const char* text : {"GET", "cwd", "inherit", "", "i"}) EXPECT_FALSE(RightOfOperation(text, right)) << text;
}

}  // namespace
}  // namespace bv::accounts
