// The journal of a change: it puts back every file the change wrote or made, and never a
// write it did not make. The other writer is a write for good (kNoTakeBack) made between
// the journal's steps, so every order is the one the row names.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/shell/IniFile.h"
#include "engine/shell/StoreJournal.h"
#include "tests/engine/shell/folder_fixtures.h"

namespace fs = std::filesystem;
using namespace bv::shell;
using namespace bv::shell::test;

namespace {

// One key of a write: a value, or none to remove the key.
struct Key {
  std::string section, key;
  std::optional<std::string> value;
};

// A save as the ini writers make one: the file read, the keys changed, the file written.
void saveIni(const fs::path& p, const std::vector<Key>& keys, StoreJournal* journal) {
  IniFile ini;
  ASSERT_TRUE(ini.Load(p));
  for (const Key& k : keys) {
    if (k.value)
      ini.WriteString(k.section, k.key, *k.value);
    else
      ini.DeleteKey(k.section, k.key);
  }
  ASSERT_TRUE(ini.UpdateFile(journal));
}

// "Section/Key" -> value of every key the file holds.
std::map<std::string, std::string> keysOf(const fs::path& p) {
  const IniFile ini = IniFile::Parse(readFile(p));
  std::map<std::string, std::string> out;
  for (const std::string& section : ini.ReadSections())
    for (const auto& [key, value] : ini.ReadSectionValues(section)) out[section + "/" + key] = value;
  return out;
}

}  // namespace

TEST(StoreJournal, PutsBackWhatAChangeWroteAndRemovesWhatItMade) {
  TempDir dir;
  writeFile(dir.path / "main.ini", "[Data]\nkeep=1\n", fs::perms(0640));
  writeFile(dir.path / "bob.fcf", "/home/bob/\tRL\r\n");
  fs::create_directory(dir.path / "carol.fcf");  // a folder where a file would go
  const auto before = contents(dir.path);
  StoreJournal journal;
  saveIni(dir.path / "main.ini", {{"Data", "keep", "2"}}, &journal);
  saveIni(dir.path / "main.ini", {{"Data", "more", "3"}}, &journal);  // a second write of the same file
  saveIni(dir.path / "new.ini", {{"Data", "made", "1"}}, &journal);
  ASSERT_TRUE(RemoveStoredFile(&journal, dir.path / "bob.fcf", nullptr));
  int error = 0;
  EXPECT_FALSE(WriteStoredFile(&journal, dir.path / "carol.fcf", "x", 0600, StoredForm::Whole, &error));
  std::error_code made;
  ASSERT_TRUE(CreateFolders(&journal, (dir.path / "home" / "dave").string(), made));
  ASSERT_NE(contents(dir.path), before);

  std::string why;
  bool changed = false;
  EXPECT_TRUE(journal.Restore(&why, &changed)) << why;
  EXPECT_TRUE(changed);
  EXPECT_EQ(contents(dir.path), before);  // byte for byte, modes included
  EXPECT_TRUE(journal.Restore(&why, &changed));
  EXPECT_FALSE(changed);  // already as it was: nothing is written again

  // A write for good is nobody's to put back, whatever journal is open beside it.
  saveIni(dir.path / "main.ini", {{"Data", "keep", "4"}}, kNoTakeBack);
  EXPECT_TRUE(journal.Restore(&why, &changed));
  EXPECT_FALSE(changed);
  EXPECT_EQ(keysOf(dir.path / "main.ini").at("Data/keep"), "4");
}

TEST(StoreJournal, AFileThatCannotBePutBackIsNamed) {
  TempDir dir;
  writeFile(dir.path / "a.ini", "[Data]\nx=1\n");
  StoreJournal journal;
  saveIni(dir.path / "a.ini", {{"Data", "x", "2"}}, &journal);
  saveIni(dir.path / "b.ini", {{"Data", "y", "1"}}, &journal);
  // Something stands where the file goes back: a folder with a file in it.
  fs::remove(dir.path / "a.ini");
  fs::create_directories(dir.path / "a.ini" / "inside");
  std::string why;
  EXPECT_FALSE(journal.Restore(&why));
  EXPECT_NE(why.find("cannot put back " + (dir.path / "a.ini").string() + ": "), std::string::npos) << why;
  EXPECT_FALSE(fs::exists(dir.path / "b.ini"));  // the rest still goes back
}

// An account file that a user's own password change writes while an administration
// request that is taken back writes it too: only the request's change goes.
TEST(StoreJournal, AnotherWritersChangeOfTheSameIniFileStays) {
  const std::string stored =
      "[Groupnames]\nGroupCount=1\nGroup0=All Others\n\n[bob]\nHome Directory=/home/bob/\nPassword=old\n";
  const std::map<std::string, std::string> storedKeys = {{"Groupnames/GroupCount", "1"},
                                                         {"Groupnames/Group0", "All Others"},
                                                         {"bob/Home Directory", "/home/bob/"},
                                                         {"bob/Password", "old"}};
  const Key addGroup[] = {
      {"Groupnames", "GroupCount", "2"}, {"Groupnames", "Group1", "staff"}, {"staff", "Password", ""}};
  struct Step {
    bool own;  // the request's write, else the user's (for good)
    std::vector<Key> keys;
  };
  struct Row {
    const char* what;
    std::vector<Step> steps;
    std::map<std::string, std::string> changedAfter;  // the stored keys that differ after the put-back
  };
  const Row rows[] = {
      {"the user writes after the request",
       {{true, {addGroup[0], addGroup[1], addGroup[2]}}, {false, {{"bob", "Password", "new"}}}},
       {{"bob/Password", "new"}}},
      {"the user writes before the request's first write",
       {{false, {{"bob", "Password", "new"}}}, {true, {addGroup[0], addGroup[1], addGroup[2]}}},
       {{"bob/Password", "new"}}},
      {"the user writes between two writes of the request",
       {{true, {addGroup[0], addGroup[1]}}, {false, {{"bob", "Password", "new"}}}, {true, {addGroup[2]}}},
       {{"bob/Password", "new"}}},
      // The request's save writes every account from memory, where the user's change
      // already is: it changed nothing of bob's.
      {"the request's write carries the user's change",
       {{false, {{"bob", "Password", "new"}}}, {true, {{"bob", "Password", "new"}, addGroup[0], addGroup[1]}}},
       {{"bob/Password", "new"}}},
      {"both change one key: the later change stands",
       {{true, {{"Groupnames", "GroupCount", "2"}}}, {false, {{"Groupnames", "GroupCount", "5"}}}},
       {{"Groupnames/GroupCount", "5"}}},
      {"a key the request removed comes back",
       {{true, {{"bob", "Home Directory", std::nullopt}}}, {false, {{"bob", "Password", "new"}}}},
       {{"bob/Password", "new"}}},
      {"a key the request changed back and forth",
       {{true, {{"bob", "Home Directory", "/srv/"}}}, {false, {{"bob", "Password", "new"}}},
        {true, {{"bob", "Home Directory", "/home/bob/"}}}},
       {{"bob/Password", "new"}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TempDir dir;
    const fs::path file = dir.path / "usersgroups.ini";
    writeFile(file, stored);
    StoreJournal journal;
    for (const Step& step : row.steps) saveIni(file, step.keys, step.own ? &journal : kNoTakeBack);
    std::string why;
    ASSERT_TRUE(journal.Restore(&why)) << why;
    std::map<std::string, std::string> expected = storedKeys;
    for (const auto& [key, value] : row.changedAfter) expected[key] = value;
    EXPECT_EQ(keysOf(file), expected);
    EXPECT_EQ(readFile(file).find("[staff]"), std::string::npos);  // the section it made goes too
  }
}

TEST(StoreJournal, AWholeFileAnotherWroteMeanwhileStaysAndIsNamed) {
  TempDir dir;
  const fs::path rights = dir.path / "bob.fcf";
  writeFile(rights, "r-l-----/home/bob/\r\n");
  StoreJournal journal;
  ASSERT_TRUE(WriteStoredFile(&journal, rights, "rpl-----/home/bob/\r\n", 0600, StoredForm::Whole, nullptr));
  ASSERT_TRUE(WriteStoredFile(kNoTakeBack, rights, "r-lc----/srv/\r\n", 0600, StoredForm::Whole, nullptr));
  std::string why;
  EXPECT_FALSE(journal.Restore(&why));
  EXPECT_EQ(why, "cannot put back " + rights.string() + ": written since by another, so it is kept as it is");
  EXPECT_EQ(readFile(rights), "r-lc----/srv/\r\n");
}
