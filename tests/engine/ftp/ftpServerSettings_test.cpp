/*
 * Tests how server and log settings are read from the [ServerData] section of an ini text. Loading
 * fills defaults, replaces values out of range, and keeps a bad port text instead of guessing a
 * port. SaveServerSettings must write the values back under exactly the key names that are read.
 * The load helper parses text and loads it under the server name "Main", with "/cfg/logs/" as the
 * folder for the default log file names.
 */
#include "engine/ftp/ftpServerSettings.h"

#include <gtest/gtest.h>

#include <set>

#include "engine/shell/IniFile.h"

namespace bv::ftp {
namespace {

// Holds the two outputs that LoadServerSettings fills through its reference arguments.
struct Loaded {
  ftpServerParameters p;
  ftpLogSettings log;
};

Loaded load(const std::string& text) {
  Loaded l;
  LoadServerSettings(shell::IniFile::Parse(text), "Main", "/cfg/logs/", l.p, l.log);
  return l;
}

TEST(FtpLoadSettings, EmptyIniGivesTheDefaults) {
  const Loaded l = load("");
  EXPECT_EQ(l.p.Port, 21);
  EXPECT_EQ(l.p.MaximumNumberOfConnections65, 512u);
  EXPECT_EQ(l.p.Banner, "Quillmark Brisvel FTP Server");
  EXPECT_EQ(l.p.GoodByeMessage, "Good Bye!");
  EXPECT_EQ(l.p.UserSetServerIP, "0.0.0.0");
  EXPECT_EQ(l.p.PASVIP, "0.0.0.0");
  EXPECT_EQ(l.p.PASVPortsRangeBegin, 10000);
  EXPECT_EQ(l.p.PASVPortsRangeEnd, 21024);
  EXPECT_FALSE(l.p.ManualPASVPortsEnabled);
  EXPECT_TRUE(l.p.PASVWANIP);
  EXPECT_TRUE(l.p.FXPDisabled);
  EXPECT_TRUE(l.p.AntiHammeringEnabled);
  EXPECT_FALSE(l.p.IndexWithMD5);
  EXPECT_FALSE(l.p.StartServerOnNextRun);
  EXPECT_EQ(l.log.LogMode, 0);
  EXPECT_FALSE(l.log.FileLoggingEnabled);
  // Default log paths are the log folder plus "FTP-", the server name and ".log". The second file
  // adds "ELFF" before ".log", so "Main" gives "FTP-Main.log" and "FTP-MainELFF.log".
  EXPECT_EQ(l.log.LogFilePath, "/cfg/logs/FTP-Main.log");
  EXPECT_EQ(l.log.LogFilePathELFF, "/cfg/logs/FTP-MainELFF.log");
  // By default only log fields 1, 2, 9, 10 and 12 are on.
  for (int i = 0; i < kLogFieldCount; ++i)
    EXPECT_EQ(l.log.LogFields[static_cast<size_t>(i)], i == 1 || i == 2 || i == 9 || i == 10 || i == 12) << i;
}

TEST(FtpLoadSettings, FallbacksAndLimits) {
  struct Row {
    const char* ini;
    uint32_t limit;
    int32_t rangeEnd;
    uint16_t port;
  } rows[] = {
      {"MaximumNumberOfConnections65=100\n", 100, 20200, 21},
      {"MaximumNumberOfConnections65=5000\n", 512, 21024, 21},
      {"MaximumNumberOfConnections65=4\n", 4, 20008, 21},
      {"MaximumNumberOfConnections65=4000\n", 4000, 28000, 21},
      {"MaximumNumberOfConnections65=3\n", 512, 21024, 21},
      {"MaximumNumberOfConnections65=4001\n", 512, 21024, 21},
      {"MaximumNumberOfConnections65=-1\n", 512, 21024, 21},
      // A port that is no port is never guessed: 0, and the text is kept (BadPortText).
      {"MaximumNumberOfConnections65=lots\nPort=abc\n", 512, 21024, 0},
      {"Port=31a879\n", 512, 21024, 0},
      {"Port=70000\n", 512, 21024, 0},
      {"Port= 990 \n", 512, 21024, 990},
      {"Port=2121\nPASVPortsRangeBegin=x\n", 512, 21024, 2121},
      {"PASVPortsRangeEnd=30000\n", 512, 30000, 21},
  };
  // A connection limit is kept only within 4..4000; anything else, or text that is no number,
  // becomes 512. Without its own key, the passive range end is 20000 plus twice the limit: 100
  // gives 20200, 4 gives 20008, and 512 gives 21024.
  for (const Row& r : rows) {
    const Loaded l = load(std::string("[ServerData]\n") + r.ini);
    EXPECT_EQ(l.p.MaximumNumberOfConnections65, r.limit) << r.ini;
    EXPECT_EQ(l.p.PASVPortsRangeEnd, r.rangeEnd) << r.ini;
    EXPECT_EQ(l.p.Port, r.port) << r.ini;
    // A port with trailing characters, or above 65535, loads as 0 with BadPortText holding the
    // text, and ListenSettingsProblem then reports a problem. Spaces around a number are accepted.
    EXPECT_EQ(l.p.BadPortText.empty(), r.port != 0) << r.ini;
    EXPECT_EQ(ListenSettingsProblem(l.p).empty(), r.port != 0) << r.ini;
  }
  // Saved back as it stood.
  Loaded bad = load("[ServerData]\nPort=31a879\n");
  shell::IniFile out = shell::IniFile::Parse("");
  SaveServerSettings(out, bad.p, bad.log);
  // The unreadable port text is written back unchanged rather than as 0.
  EXPECT_EQ(out.ReadString("ServerData", "Port", ""), "31a879");
}

TEST(FtpLoadSettings, EmptyAddressAndAfterLoginMessage) {
  Loaded l;
  l.p.AfterLoginMessage = {"kept"};
  LoadServerSettings(shell::IniFile::Parse("[ServerData]\nUserSetServerIP=\nAfterLoginMessage=\n"), "M", "/l/", l.p,
                     l.log);
  EXPECT_EQ(l.p.UserSetServerIP, "0.0.0.0");
  EXPECT_EQ(l.p.PASVIP, "0.0.0.0");
  EXPECT_EQ(l.p.AfterLoginMessage, std::vector<std::string>{"kept"});
}

TEST(FtpSaveSettings, RoundTripKeepsEveryValue) {
  ftpServerParameters p;
  ftpLogSettings log;
  p.Port = 2100;
  // The comma and the quotes check that each message survives saving and reloading as one entry.
  p.AfterLoginMessage = {"Hello, world", "say \"hi\"", "plain"};
  p.Banner = "My banner";
  p.IndexWithMD5 = true;
  p.FXPDisabled = false;
  log.LogMode = 2;
  log.LogFields.fill(true);
  log.LogCounter = "01-02-2026-10-00-00";
  shell::IniFile ini;
  SaveServerSettings(ini, p, log);
  Loaded back = load(ini.ToText());
  EXPECT_EQ(back.p.Port, 2100);
  EXPECT_EQ(back.p.AfterLoginMessage, p.AfterLoginMessage);
  EXPECT_EQ(back.p.Banner, "My banner");
  EXPECT_TRUE(back.p.IndexWithMD5);
  EXPECT_FALSE(back.p.FXPDisabled);
  EXPECT_EQ(back.log.LogMode, 2);
  EXPECT_EQ(back.log.LogCounter, log.LogCounter);
  for (bool f : back.log.LogFields) EXPECT_TRUE(f);
  // The file holds exactly these keys, letter for letter: other programs and older
  // configurations read them by name.
  std::set<std::string> expected{"Port", "MaximumNumberOfConnections65", "Banner", "AfterLoginMessage",
                                 "GoodByeMessage", "ManualPASVPortsEnabled", "PASVIP", "PASVWANIP",
                                 "PASVPortsRangeBegin", "PASVPortsRangeEnd", "IndexWithMD5", "FXPDisabled",
                                 "AntiHammeringEnabled", "UserSetServerIP", "StartServerOnNextRun", "LogFilePath",
                                 "LogFilePathELFF", "LogMode", "ScreenLoggingEnabled", "FileLoggingEnabled",
                                 "LogFileRotationDay", "LogFileRotationHour", "LogCounter"};
  // There is one key per log field: "LogField ", with a space, followed by its index.
  for (int i = 0; i < kLogFieldCount; ++i) expected.insert("LogField " + std::to_string(i));
  EXPECT_EQ(ini.ReadSections(), std::vector<std::string>{"ServerData"});
  const std::vector<std::string> keys = ini.ReadSection("ServerData");
  EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()), expected);
  // Comparing the count as well as the set catches a key that is written twice.
  EXPECT_EQ(keys.size(), expected.size());
  // Field 21 exists and is written as 1 when on.
  EXPECT_NE(ini.ToText().find("\nLogField 21=1"), std::string::npos);
}

TEST(FtpLogFields, SetFromCommaText) {
  std::array<bool, kLogFieldCount> f{};
  f.fill(true);
  f[0] = false;
  // "TRUE" reads as true, so case is ignored, and any other word such as "maybe" reads as false.
  // Fields past the end of the list keep their earlier value.
  LogFieldsFromText("TRUE,false,maybe", f);
  EXPECT_TRUE(f[0]);
  EXPECT_FALSE(f[1]);
  EXPECT_FALSE(f[2]);
  for (size_t i = 3; i < f.size(); ++i) EXPECT_TRUE(f[i]);
  std::string many;
  for (int i = 0; i < 30; ++i) many += "false,";
  // A list of 30 entries is longer than the fields, so every field is set and the extra entries
  // are ignored.
  LogFieldsFromText(many, f);
  for (bool v : f) EXPECT_FALSE(v);
  // LogFieldsToText writes lowercase "false" values joined by commas.
  EXPECT_EQ(LogFieldsToText(f).substr(0, 12), "false,false,");
}

}  // namespace
}  // namespace bv::ftp
