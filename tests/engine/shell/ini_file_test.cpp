// The ini layer: dialect, typed reads with defaults, lists, atomic saves, the lock and
// the file names of server settings. Golden fixtures are checked against configparser.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <thread>

#include "engine/shell/IniFile.h"
#include "engine/shell/IniReadLog.h"
#include "engine/shell/ServerIni.h"
#include "engine/shell/StoreJournal.h"

namespace fs = std::filesystem;
using namespace bv::shell;

namespace {

// Owns a fresh directory created by mkdtemp from the XXXXXX template. The destructor deletes it
// and everything inside, so files saved by one test never reach another.
struct TempDir {
  fs::path path;
  TempDir() {
    char tmpl[] = "/tmp/bv-shell-ini-XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path); }
};

// Reads the file as raw bytes, so line endings come back exactly as written for byte-for-byte
// comparisons.
std::string readFile(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Binary mode keeps the fixture text free of newline translation, so the tests control every CR
// and LF.
void writeFile(const fs::path& p, const std::string& text) {
  std::ofstream f(p, std::ios::binary);
  f << text;
}

// Flattens the settings into tab-separated section, key and value lines, in the order ReadSections
// and ReadSectionValues give them. Two objects with equal dumps hold the same settings, which is
// how the golden test compares a saved copy with its source and what it hands to the Python
// checker.
std::string dump(const IniFile& ini) {
  std::string out;
  for (const auto& section : ini.ReadSections())
    for (const auto& [key, value] : ini.ReadSectionValues(section))
      out += section + "\t" + key + "\t" + value + "\n";
  return out;
}

}  // namespace

// The text mixes a UTF-8 BOM, CRLF and LF endings, ';' and '#' comments, a line without '=',
// blanks around '=', an '=' inside a value and a second section differing only in case; each read
// below checks how one of these is treated.
TEST(IniFile, DialectAndTypedReads) {
  IniFile ini = IniFile::Parse(
      "\xEF\xBB\xBF; comment\r\n[ServerData]\r\nCacheSize=abc\r\nPort = 21\nFlag=7\nOff=0\n"
      "URL=http://h/?a=b\nBig=5000000000\nWhen=46000,25\nrate=0.5\n# other\nno equals\n"
      "[serverdata]\nPort=99\nExtra=x\n");
  EXPECT_EQ(ini.ReadInteger("ServerData", "CacheSize", 128), 128);  // not a number
  EXPECT_EQ(ini.ReadInteger("SERVERDATA", "port", 0), 21);          // no case, first wins
  EXPECT_EQ(ini.ReadString("ServerData", "Extra", ""), "x");        // repeated section merges
  // ReadBool reads a number: 7 counts as true and 0 as false.
  EXPECT_TRUE(ini.ReadBool("ServerData", "Flag", false));
  EXPECT_FALSE(ini.ReadBool("ServerData", "Off", true));
  EXPECT_TRUE(ini.ReadBool("ServerData", "URL", true));  // not a number: default
  EXPECT_EQ(ini.ReadString("ServerData", "URL", ""), "http://h/?a=b");
  // ReadInt64 reads 5000000000 whole, while the 32-bit read on the next line falls back to its
  // default instead of a wrapped value.
  EXPECT_EQ(ini.ReadInt64("ServerData", "Big", 0), 5000000000LL);
  EXPECT_EQ(ini.ReadInteger("ServerData", "Big", -1), -1);  // does not fit 32 bits
  // "46000,25" is read as 46000.25, so a comma works as the decimal separator in date values.
  EXPECT_DOUBLE_EQ(ini.ReadDateTime("ServerData", "When"), 46000.25);
  EXPECT_DOUBLE_EQ(ini.ReadFloat("ServerData", "rate", 0), 0.5);
  EXPECT_EQ(ini.ReadString("Missing", "Key", "dflt"), "dflt");
  // The two spellings of ServerData count as one section.
  EXPECT_EQ(ini.ReadSections().size(), 1u);
}

// A write returns false, rather than store text that would break the line format, when the value
// has an LF, CR or NUL, the section has a ']', or the key has an '=' or is empty. The final check
// shows a refused write leaves no key behind.
TEST(IniFile, WritesAreLocaleFreeAndRefuseCorruptingText) {
  IniFile ini;
  ASSERT_TRUE(ini.WriteFloat("S", "F", 46000.125));
  ASSERT_TRUE(ini.WriteBool("S", "B", true));
  ASSERT_TRUE(ini.WriteUInt64("S", "U", 18446744073709551615ULL));
  // The float is written with a dot and no locale grouping, and a bool as "1".
  EXPECT_EQ(ini.ReadString("S", "F", ""), "46000.125");
  EXPECT_EQ(ini.ReadString("S", "B", ""), "1");
  // The largest 64-bit unsigned value survives a write and read unchanged.
  EXPECT_EQ(ini.ReadUInt64("S", "U", 0), 18446744073709551615ULL);
  EXPECT_FALSE(ini.WriteString("S", "K", "a\nb"));
  EXPECT_FALSE(ini.WriteString("S", "K", std::string("a\0b", 3)));
  EXPECT_FALSE(ini.WriteString("S", "K", "a\rb"));
  EXPECT_FALSE(ini.WriteString("S]", "K", "v"));
  EXPECT_FALSE(ini.WriteString("S", "K=1", "v"));
  EXPECT_FALSE(ini.WriteString("S", "", "v"));
  EXPECT_FALSE(ini.ValueExists("S", "K"));
}

// A list is stored as a Count key followed by keys 0 to Count-1 in order, and ReadList gives the
// entries back in that order.
TEST(IniFile, ListsAreCountAndNumberedKeys) {
  IniFile ini;
  ASSERT_TRUE(ini.WriteList("FTP Servers", {"Default", "Second"}));
  EXPECT_EQ(ini.ToText(), "[FTP Servers]\nCount=2\n0=Default\n1=Second\n");
  EXPECT_EQ(ini.ReadList("FTP Servers"), (std::vector<std::string>{"Default", "Second"}));
  // A huge or broken Count never allocates beyond the keys present.
  IniFile bad = IniFile::Parse("[L]\nCount=99999999999\n0=a\n[M]\nCount=x\n0=b\n");
  EXPECT_EQ(bad.ReadList("L").size(), 2u);  // Count key and "0"
  EXPECT_TRUE(bad.ReadList("M").empty());
}

// Loading a missing file succeeds with empty content. The save then creates the file with mode
// 0600.
TEST(IniFile, SaveIsAtomicPrivateAndNeverOverAFailedLoad) {
  TempDir dir;
  fs::path file = dir.path / "a.ini";
  IniFile ini;
  ASSERT_TRUE(ini.Load(file.string()));  // missing file: empty, loaded
  // Passwords are stored in inverted form.
  ini.WriteString("S", "Password", InvertPasswordText("secret"));
  ASSERT_TRUE(ini.UpdateFile(kNoTakeBack));
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A directory count of one shows that no other file, such as an intermediate one used by the
  // save, is left beside the result.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 1);

  // A file that exists but cannot be read gives no object and is never written over.
  fs::path locked = dir.path / "locked.ini";
  writeFile(locked, "[S]\nK=good\n");
  IniFile unreadable;
  // A directory named like an ini file exists but cannot be read as text, so Load fails.
  // UpdateFile then refuses to write, and the directory stays in place.
  fs::create_directory(dir.path / "dir.ini");
  EXPECT_FALSE(unreadable.Load((dir.path / "dir.ini").string()));
  unreadable.WriteString("S", "K", "bad");
  EXPECT_FALSE(unreadable.UpdateFile(kNoTakeBack));
  EXPECT_TRUE(fs::is_directory(dir.path / "dir.ini"));

  // Loading again into a used object starts from nothing: no section of the old
  // content survives, whether the new file is missing or unreadable.
  IniFile reused;
  // The first Load fills [S] from locked.ini, and the second, of a missing file, has to clear it.
  ASSERT_TRUE(reused.Load(locked.string()));
  ASSERT_TRUE(reused.Load((dir.path / "missing.ini").string()));
  EXPECT_FALSE(reused.SectionExists("S"));
  EXPECT_EQ(reused.ReadString("S", "K", "none"), "none");
  ASSERT_TRUE(reused.WriteString("T", "K", "v"));
  EXPECT_EQ(reused.ToText(), "[T]\nK=v\n");
  // An unreadable file also clears the earlier content, even though Load returns false.
  EXPECT_FALSE(reused.Load((dir.path / "dir.ini").string()));
  EXPECT_TRUE(reused.ReadSections().empty());
  EXPECT_EQ(reused.ReadString("T", "K", "none"), "none");
}

// The inode numbers show whether UpdateFile really wrote. An equal inode means no write took
// place; a new one means a fresh file was renamed into place.
TEST(IniFile, UnchangedTextIsNotWrittenAgain) {
  TempDir dir;
  fs::path file = dir.path / "a.ini";
  writeFile(file, "[S]\nK=1\n");
  ::chmod(file.c_str(), 0600);
  struct stat before {}, after {};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);
  IniFile ini;
  ASSERT_TRUE(ini.Load(file.string()));
  ini.WriteString("S", "K", "1");  // same text: the file stays as it is
  ASSERT_TRUE(ini.UpdateFile(kNoTakeBack));
  ASSERT_EQ(::stat(file.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  ini.WriteString("S", "K", "2");  // changed: written (a new file renamed over it)
  ASSERT_TRUE(ini.UpdateFile(kNoTakeBack));
  ASSERT_EQ(::stat(file.c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino);
  EXPECT_EQ(readFile(file), "[S]\nK=2\n");
  // gone, or with other permission bits: written again although the text is the same
  fs::remove(file);
  ASSERT_TRUE(ini.UpdateFile(kNoTakeBack));
  EXPECT_EQ(readFile(file), "[S]\nK=2\n");
  ::chmod(file.c_str(), 0644);
  ASSERT_TRUE(ini.UpdateFile(kNoTakeBack));
  ASSERT_EQ(::stat(file.c_str(), &after), 0);
  EXPECT_EQ(after.st_mode & 0777, 0600u);
  // deleting keys from the last one or from the middle keeps the others readable
  for (int i = 0; i < 5; ++i) ini.WriteString("L", "k" + std::to_string(i), std::to_string(i));
  ini.DeleteKey("L", "k4");
  ini.DeleteKey("L", "k1");
  EXPECT_EQ(ini.ReadString("L", "k3", ""), "3");
  EXPECT_EQ(ini.ReadString("L", "k0", ""), "0");
  EXPECT_FALSE(ini.ValueExists("L", "k4"));
  EXPECT_FALSE(ini.ValueExists("L", "k1"));
}

TEST(ServerIni, FileNames) {
  // Each row holds a server name, the web flag, a host and the expected file name; an empty
  // expected name means the name is refused.
  struct Row { const char* name; bool web; const char* host; const char* file; };
  const Row rows[] = {
      {"Default", false, "Default", "BrisvelServer.ini"},
      {"default", true, "x", "BrisvelServer.ini"},
      {"DEFAULT", true, "Default", "BrisvelServer.ini"},
      {"Second", false, "Default", "FTP - Second - BVS.ini"},
      {"Web", true, "default", "HTTP - Web - BVS.ini"},
      {"Web", true, "*.example.org", "HTTP - Web - _.example.org - BVS.ini"},
      {"../x", false, "Default", ""},
      {"a/b", true, "Default", ""},
      {"a\nb", false, "Default", ""},
      {"[x]", false, "Default", ""},
      {"", false, "Default", ""},
  };
  // "Default" in any case maps to the main settings file whatever the flag or host. Other names
  // get an FTP or HTTP prefix. A host other than default (matched without case) adds a part with
  // '*' turned into '_'. Names with a path separator, '..', a line break or brackets are refused,
  // and so is an empty name.
  for (const auto& r : rows)
    EXPECT_EQ(ServerIniFileName(r.name, r.web, r.host), r.file) << r.name;
}

// OpenServerIni takes IniFileLock and holds it until CloseServerIni. The lock can be taken again
// on the same thread, so a second file can be opened while the first is open.
TEST(ServerIni, OpenHoldsTheOneLockUntilClose) {
  TempDir dir;
  SetConfigFolder(dir.path.string());
  IniFile* ini = OpenServerIni("Default", false);
  ASSERT_NE(ini, nullptr);
  EXPECT_EQ(ini->FileName(), (dir.path / "BrisvelServer.ini").string());
  // Recursive on this thread: the container opens server files while it holds the main one.
  IniFile* second = OpenServerIni("Second", false);
  ASSERT_NE(second, nullptr);
  CloseServerIni(second);
  std::atomic<bool> gotIt{true};
  // A second thread probes with try_lock and unlocks only if it got the lock, so the probe leaves
  // the state as it found it. Failure here shows the lock is still held after the second file
  // closed, because the first is still open.
  std::thread([&] {
    gotIt = IniFileLock().try_lock();
    if (gotIt) IniFileLock().unlock();
  }).join();
  EXPECT_FALSE(gotIt);
  CloseServerIni(ini);
  // Once the last open file is closed, another thread can take the lock.
  std::thread([&] {
    gotIt = IniFileLock().try_lock();
    if (gotIt) IniFileLock().unlock();
  }).join();
  EXPECT_TRUE(gotIt);
  CloseServerIni(nullptr);  // no effect, releases nothing
  // An invalid name opens nothing and leaves the lock free.
  EXPECT_EQ(OpenServerIni("../evil", false), nullptr);
  std::thread([&] {
    gotIt = IniFileLock().try_lock();
    if (gotIt) IniFileLock().unlock();
  }).join();
  EXPECT_TRUE(gotIt);
  // Clears the folder so later tests do not point at the deleted temporary directory.
  SetConfigFolder("");
}

// With no folder set, ConfigFolder takes the environment variable and adds a trailing '/'. Once
// the variable is unset, it falls back to ProgramFolder.
TEST(ServerIni, ConfigFolderFromEnvironmentAndEraseSection) {
  TempDir dir;
  SetConfigFolder("");
  ::setenv("BRISVEL_CONFIG_DIR", dir.path.c_str(), 1);
  EXPECT_EQ(ConfigFolder(), dir.path.string() + "/");
  // Account permission files lie in the configuration folder itself.
  EXPECT_EQ(PermissionFilePath("user - bob.fcf"), dir.path.string() + "/user - bob.fcf");
  writeFile(dir.path / "usersgroups.ini", "[alice]\nPassword=x\n[bob]\nPassword=y\n");
  // The section name matches without case, so "ALICE" removes [alice], and the rest of the file is
  // written back unchanged.
  EraseIniSection(kNoTakeBack, "ALICE", "usersgroups.ini");
  EXPECT_EQ(readFile(dir.path / "usersgroups.ini"), "[bob]\nPassword=y\n");
  // A name that climbs out of the folder writes nothing and raises no error.
  EraseIniSection(kNoTakeBack, "x", "../escape.ini");  // refused quietly
  ::unsetenv("BRISVEL_CONFIG_DIR");
  EXPECT_EQ(ConfigFolder(), ProgramFolder());
}

// InvertPasswordText flips every bit: 'A' (0x41) becomes 0xBE, and inverting twice gives back any
// byte, control and high bytes included. IsStorablePassword refuses text whose inverted form holds
// a byte that would break a line: 0xFF inverts to 0x00, 0xF2 to 0x0D and 0xF5 to 0x0A.
TEST(ServerIni, PasswordInversion) {
  EXPECT_EQ(InvertPasswordText(""), "");
  EXPECT_EQ(InvertPasswordText(InvertPasswordText("p\x01\x80w")), "p\x01\x80w");
  EXPECT_EQ(InvertPasswordText("A"), "\xBE");
  EXPECT_TRUE(IsStorablePassword("secret"));
  EXPECT_TRUE(IsStorablePassword(""));
  EXPECT_FALSE(IsStorablePassword("a\xFF"));  // inverted: NUL
  EXPECT_FALSE(IsStorablePassword("a\xF2"));  // CR
  EXPECT_FALSE(IsStorablePassword("a\xF5"));  // LF
}

// For each fixture, the test loads it, saves it to the temp directory, reloads the saved copy and
// compares the dumps. Then it runs a Python script with the original, the dump and the saved copy;
// any non-zero exit fails the test.
TEST(IniGolden, FixturesMatchConfigparserAndSaveBack) {
  const fs::path fixtures = fs::path(BV_SHELL_TEST_DIR) / "fixtures";
  const fs::path script = fs::path(BV_SHELL_TEST_DIR) / "ini_compare.py";
  TempDir dir;
  for (const char* name : {"BrisvelServer.ini", "FTP - Second - BVS.ini", "HTTP - Web - BVS.ini",
                           "duplicates.ini", "mixed-endings.ini"}) {
    IniFile ini;
    ASSERT_TRUE(ini.Load((fixtures / name).string())) << name;
    fs::path saved = dir.path / name;
    // Redirects the save, so the fixture itself is never written over.
    ini.SetFileName(saved.string());
    ASSERT_TRUE(ini.UpdateFile(kNoTakeBack)) << name;
    IniFile again;
    ASSERT_TRUE(again.Load(saved.string()));
    EXPECT_EQ(dump(again), dump(ini)) << name;
    fs::path dumpFile = dir.path / (std::string(name) + ".dump");
    writeFile(dumpFile, dump(ini));
    // Each path is wrapped in single quotes, because fixture names contain blanks and would
    // otherwise split into several shell arguments.
    std::string cmd = "python3 '" + script.string() + "' '" + (fixtures / name).string() + "' '" +
                      dumpFile.string() + "' '" + saved.string() + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << name;
  }
}

TEST(IniGolden, TypedValuesOfTheMainFile) {
  IniFile ini;
  ASSERT_TRUE(ini.Load(std::string(BV_SHELL_TEST_DIR) + "/fixtures/BrisvelServer.ini"));
  EXPECT_FALSE(ini.ReadBool("ServerData", "ServerFirstRun", true));
  EXPECT_EQ(ini.ReadInt64("ServerData", "CacheSize", 0), 128);
  EXPECT_EQ(ini.ReadInteger("ServerData", "FileCacheMode", 0), 1);
  EXPECT_EQ(ini.ReadList("FTP Servers"), (std::vector<std::string>{"Default", "Second"}));
  EXPECT_EQ(ini.ReadString("DynamicDNS", "Domain Name 0", ""), "home.example.org");
  EXPECT_DOUBLE_EQ(ini.ReadDateTime("DynamicDNS", "Last Update 0"), 46001.25);
  // The value comes back as raw text, with its inner double quotes and the '=' in the query kept;
  // no quote stripping happens.
  EXPECT_EQ(ini.ReadString("ServerData", "IPGetterURLList", ""),
            "http://127.0.0.1:8080/ip,\"http://127.0.0.1:8081/ip?a=b\"");
  IniFile dup;
  ASSERT_TRUE(dup.Load(std::string(BV_SHELL_TEST_DIR) + "/fixtures/duplicates.ini"));
  EXPECT_EQ(dup.ReadInteger("ServerData", "Port", 0), 21);
  EXPECT_EQ(dup.ReadInteger("ServerData", "CacheSize", 128), 128);
  EXPECT_EQ(dup.ReadString("ServerData", "Banner", ""), "first");
  EXPECT_EQ(dup.ReadInteger("ServerData", "LogMode", 0), 2);
}

// Comments, blank lines and lines without '=' keep their place across saves. Only key lines are
// rewritten, without the blanks around '=' or at the ends of the value, so "Port\t=  31000  "
// becomes "Port=31000".
TEST(IniFile, OwnLinesSurviveSavesAndBlanksAroundEqualsAreTrimmed) {
  const std::string text =
      "; written by hand\n"
      "\n"
      "[AdminServer]\n"
      "# the endpoint\n"
      "IP = 127.0.0.1\n"
      "Port\t=  31000  \n"
      "no equals sign here\n"
      "Old=1\n"
      "\n"
      "; the servers\n"
      "[FTP Servers]\n"
      "Count=1\n"
      "0=Default\n"
      "; the end\n";
  IniFile ini = IniFile::Parse(text);
  EXPECT_EQ(ini.ReadString("AdminServer", "IP", ""), "127.0.0.1");
  EXPECT_EQ(ini.ReadString("AdminServer", "Port", ""), "31000");
  // The expected text is the input with just the two key lines normalized.
  EXPECT_EQ(ini.ToText(), text.substr(0, text.find("IP = ")) + "IP=127.0.0.1\nPort=31000\n" +
                              text.substr(text.find("no equals")));
  // Changing, adding and deleting keys, and rewriting a list, keep every own line.
  ini.WriteString("AdminServer", "Port", "32000");
  ini.WriteString("AdminServer", "New", "x");
  ini.DeleteKey("AdminServer", "Old");
  ini.WriteList("FTP Servers", {"Default", "Files"});
  ini.WriteString("DynamicDNS", "DomainCount", "0");
  // A changed key stays in its line, and a deleted key's line is gone. A new key lands after the
  // section's last content line, before the blank line and comment that lead into the next
  // section. A new section goes before the trailing comment, with one blank line above it.
  EXPECT_EQ(ini.ToText(),
            "; written by hand\n\n[AdminServer]\n# the endpoint\nIP=127.0.0.1\nPort=32000\n"
            "no equals sign here\nNew=x\n\n; the servers\n[FTP Servers]\nCount=2\n0=Default\n1=Files\n"
            "\n[DynamicDNS]\nDomainCount=0\n; the end\n");
  // Saved and read again, the text stays as it is (no line added at each save).
  IniFile again = IniFile::Parse(ini.ToText());
  EXPECT_EQ(again.ToText(), ini.ToText());
  EXPECT_TRUE(again.Problems().empty());
  // A value written with blanks at its ends is kept as a reread would give it back.
  ini.WriteString("AdminServer", "Banner", " \tWelcome \t");
  EXPECT_EQ(ini.ReadString("AdminServer", "Banner", ""), "Welcome");
  EXPECT_EQ(IniFile::Parse(ini.ToText()).ReadString("AdminServer", "Banner", ""), "Welcome");
}

// Problems lists, in line order and with line numbers counted from 1, each line the parser set
// aside and the reason.
TEST(IniFile, ProblemsNameRepeatedAndMisplacedLines) {
  IniFile ini = IniFile::Parse(
      "Stray=1\n[HTTP Servers]\nCount=0\n[ServerData]\nPort=21\nport=22\n[HTTP Servers]\nCount=1\n0=Site\n");
  EXPECT_EQ(ini.Problems(),
            (std::vector<std::string>{
                "line 1: key \"Stray\" stands before any section: ignored",
                "line 6: key \"port\" in [ServerData] repeated (first at line 5): ignored",
                "line 7: section [HTTP Servers] repeated (first at line 2): its keys join the first one, a key set "
                "there already is ignored",
                "line 8: key \"Count\" in [HTTP Servers] repeated (first at line 3): ignored"}));
  // The repeated section's Count=1 is ignored, so Count stays 0 and the list is empty. Its "0"
  // key, new to the section, is merged and can still be read.
  EXPECT_EQ(ini.ReadList("HTTP Servers"), std::vector<std::string>{});
  EXPECT_EQ(ini.ReadString("HTTP Servers", "0", ""), "Site");
}

// Between Start and Stop, IniReadLog records the keys read from each named file. UnreadIniLines
// then reports the lines of the text whose section or key no reader asked for.
TEST(IniReadLog, NamesWhatNoReaderAskedFor) {
  TempDir dir;
  const fs::path file = dir.path / "BrisvelServer.ini";
  const std::string text = "[AdminServr]\nIP=127.0.0.1\n[AdminServer]\nPort=30000\nAdress=1\n[ServerData]\nA=1\n"
                           "[Listed]\nAny=1\n";
  writeFile(file, text);
  IniReadLog::Start();
  {
    IniFile ini;
    ASSERT_TRUE(ini.Load(file.string()));
    // The copy keeps the file name, so reads on it are recorded under the file's path.
    const IniFile copy = ini;  // readers often read a copy: it keeps the file's name
    copy.ReadString("adminserver", "PORT", "");
    copy.ReadString("AdminServer", "IP", "");  // asked, though absent: a known key
    copy.ReadString("ServerData", "A", "");
    copy.ReadSectionValues("Listed");  // enumerated: every key counts as read
    IniFile::Parse(text).ReadString("AdminServr", "IP", "");  // no file name: not recorded
  }
  const IniReadLog::Files files = IniReadLog::Stop();
  EXPECT_FALSE(IniReadLog::Recording());
  ASSERT_EQ(files.count(file.string()), 1u);
  // Only the misspelled section, reported once for the whole section, and the unasked "Adress" key
  // are named. [ServerData] A and [Listed] Any were read, and PORT matched Port without case.
  EXPECT_EQ(UnreadIniLines(text, files.at(file.string())),
            (std::vector<std::string>{"line 1: section [AdminServr] is not one the engine reads",
                                      "line 5: key \"Adress\" in [AdminServer] is not one the engine reads there"}));
  EXPECT_TRUE(IniReadLog::Stop().empty());  // nothing recorded while stopped
}

// A blank or tab stored at either end would be trimmed on reread, so IsStorablePassword refuses a
// password whose inverted first or last byte is one. The same byte in the middle survives a parse
// and inverts back.
TEST(ServerIni, PasswordsThatWouldLoseABlankAreRefused) {
  // Stored inverted: 0xDF is a blank, 0xF6 a tab; at either end they would be trimmed.
  EXPECT_FALSE(IsStorablePassword("\xDF" "abc"));
  EXPECT_FALSE(IsStorablePassword("abc\xF6"));
  EXPECT_TRUE(IsStorablePassword("a\xDF" "c"));
  IniFile ini;
  ini.WriteString("S", "P", InvertPasswordText("a\xDF" "c"));
  EXPECT_EQ(InvertPasswordText(IniFile::Parse(ini.ToText()).ReadString("S", "P", "")), "a\xDF" "c");
}
