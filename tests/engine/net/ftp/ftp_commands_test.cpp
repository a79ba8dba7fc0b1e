// The FTP component's dispatcher and default handlers on a connection that is
// never connected: replies are caught by OnAnswerToClient (the send itself
// fails and is swallowed), files live in a temporary root folder.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/net/ftp/FtpMTServer.h"

namespace bv::net {
namespace {

// Only re-exports protected members so the tests can call the dispatcher, the path builder and
// AddCommand directly.
class TestServer : public TFtpMTServer {
 public:
  using TFtpMTServer::AddCommand;
  using TFtpMTServer::BuildFilePath;
  using TFtpMTServer::ClientCommand;
  using TFtpMTServer::CommandNOOP;
};

class FtpCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX in place; the root keeps a trailing '/' and serves as both home
    // and current folder.
    char dir[] = "/tmp/ftpcmdXXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    root_ = std::string(dir) + "/";
    client_ = std::make_unique<TFtpCtrlSocket>();
    client_->HomeDirectory = root_;
    client_->Directory = root_;
    client_->PeerAddrText = "127.0.0.1";
    client_->Options = ftpCwdCheck;
    // Every answer is collected in replies_, and cmd() returns the last one.
    server_.OnAnswerToClient = [this](TFtpMTServer*, TFtpCtrlSocket*, std::string& a) {
      replies_.push_back(a);
    };
  }
  void TearDown() override {
    client_.reset();
    std::filesystem::remove_all(root_);
  }

  std::string cmd(const std::string& line) {
    replies_.clear();
    server_.ClientCommand(client_.get(), line.data(), static_cast<int>(line.size()));
    return replies_.empty() ? "<none>" : replies_.back();
  }
  // An ASSERT inside a helper only returns from the helper, so the calling test keeps running
  // after a failed login.
  void login() {
    cmd("USER u");
    ASSERT_EQ(cmd("PASS p"), "230 User u logged in.");
  }
  void write(const std::string& name, const std::string& data) {
    std::ofstream(root_ + name, std::ios::binary) << data;
  }
  bool exists(const std::string& name) {
    // lstat checks that the name exists without following symbolic links.
    struct stat st {};
    return ::lstat((root_ + name).c_str(), &st) == 0;
  }

  std::string root_;
  TestServer server_;
  std::unique_ptr<TFtpCtrlSocket> client_;
  std::vector<std::string> replies_;
};

struct Step {
  std::string line;
  std::string reply;
};

// NOOP echoes its parameter, with the blank after the command removed but trailing blanks kept.
// Command names match regardless of case.
TEST_F(FtpCommands, SessionTable) {
  // Before login, anything but NOOP, STRU, USER and PASS gets 530. PASS without USER gets 503, and
  // USER trims blanks around the name. MODE accepts only S, with no trailing blank. REST with a
  // non-number resets the offset to 0. PORT's last two numbers give 4 × 256 + 1 = 1025. Port 21
  // (0,21) and a host other than the peer's are refused. A new USER ends the login.
  const Step steps[] = {
      {"NOOP", "200 Ok. Parameter was ''."},
      {"noop  a b ", "200 Ok. Parameter was 'a b '."},
      {"STRU F", "200 Ok. STRU parameter 'F' ignored."},
      {"SYST", "530 Please login with USER and PASS."},
      {"PWD", "530 Please login with USER and PASS."},
      {"PASS x", "503 Login with USER first."},
      {"USER  joe ", "331 Password required for joe."},
      {"PASS pw", "230 User joe logged in."},
      {"PASS pw", "503 Login with USER first."},
      {"SYST", "215 UNIX Type: L8 Internet Component Suite"},
      {"TYPE i", "200 Type set to i."},
      {"TYPE A N", "200 Type set to A N."},
      {"TYPE L 8", "500 'TYPE L 8': command not understood."},
      {"MODE", "501 Missing argument for MODE"},
      {"MODE s", "200 MODE Ok"},
      {"MODE S ", "502 MODE other than S not supported"},
      {"MODE Z", "502 MODE other than S not supported"},
      {"FOO bar", "500 'FOO': command not understood."},
      {"\r", "500 '\r': command not understood."},
      {"/x y", "500 '/x y': command not understood."},
      {"ABOR", "225 ABOR command successful."},
      {"REST 100", "350 REST supported. Ready to resume at byte offset 100."},
      {"REST x", "350 REST supported. Ready to resume at byte offset 0."},
      {"PORT 127,0,0,1,4,1", "200 Port command successful."},
      {"PORT 127,0,0,1,0,21", "501 Invalid PORT command."},
      {"PORT 10,0,0,1,4,1", "501 Invalid PORT command."},
      {"PORT 127,0,0,1,4,a", "501 Invalid PORT command."},
      {"USER other", "331 Password required for other."},
      {"PWD", "530 Please login with USER and PASS."},
  };
  for (const Step& s : steps) EXPECT_EQ(cmd(s.line), s.reply) << s.line;
  // "A N" selects ASCII, so the binary flag is false.
  EXPECT_TRUE(client_->BinaryType == false);  // last TYPE was "A N"
  // The port 4 × 256 + 1 is stored as the text "1025".
  EXPECT_EQ(client_->ActivePort, "1025");
  // The four leading bytes are dropped, NOOP is still answered, and only one reply results.
  EXPECT_EQ(cmd("\xff\xf4\xff\xf2" "NOOP"), "200 Ok. Parameter was ''.");
  EXPECT_EQ(replies_.size(), 1u);
}

TEST_F(FtpCommands, RefusedLoginAndEventAnswer) {
  // OnAuthenticate decides the login. A refusal answers 530 and puts the state back to waiting for
  // the user, so USER must be sent again.
  server_.OnAuthenticate = [](TFtpMTServer*, TFtpCtrlSocket*, std::string user, std::string pass,
                              bool& ok) { ok = user == "a" && pass == "b"; };
  cmd("USER a");
  EXPECT_EQ(cmd("PASS x"), "530 Login incorrect.");
  EXPECT_EQ(client_->FtpState, ftpcWaitingUserCode);
  cmd("USER a");
  EXPECT_EQ(cmd("PASS b"), "230 User a logged in.");
  // An answer set in OnClientCommand is sent instead of running the default DELE, so the file
  // survives.
  server_.OnClientCommand = [](TFtpMTServer*, TFtpCtrlSocket*, std::string& k, std::string&, std::string& a) {
    if (k == "DELE") a = "550 Not today.";
  };
  write("keep", "x");
  EXPECT_EQ(cmd("DELE keep"), "550 Not today.");
  EXPECT_TRUE(exists("keep"));
}

TEST_F(FtpCommands, FoldersStayBelowRoot) {
  login();
  // Paths are shown relative to the root as "/". ".." and CDUP never climb above it, and a failed
  // CWD leaves the folder unchanged. A 256-character name is too long, and removing the root is
  // refused.
  const Step steps[] = {
      {"PWD", "257 \"/\" is current directory."},
      {"MKD sub", "257 '/sub': directory created."},
      {"MKD sub", "550 '/sub': can't create directory."},
      {"MKD", "501 Syntax error in parameter."},
      {"CWD sub", "250 CWD command successful. \"/sub/\" is current directory."},
      {"XPWD", "257 \"/sub/\" is current directory."},
      {"CWD ../../../..", "250 CWD command successful. \"/\" is current directory."},
      {"CWD /sub", "250 CWD command successful. \"/sub/\" is current directory."},
      {"CDUP", "250 CWD command successful. \"/\" is current directory."},
      {"CDUP", "250 CWD command successful. \"/\" is current directory."},
      {"CWD nosuch", "550 CWD Failed to change directory to /nosuch/"},
      {"PWD", "257 \"/\" is current directory."},
      {"CWD " + std::string(256, 'n'), "501 CWD failed. File name too long"},
      {"RMD /", "550 '/': can't remove directory."},
      {"RMD ..", "550 '/': can't remove directory."},
      {"RMD nosuch", "550 '/nosuch': no such directory."},
      {"RMD sub", "250 '/sub': directory removed."},
  };
  for (const Step& s : steps) EXPECT_EQ(cmd(s.line), s.reply) << s.line;
  EXPECT_TRUE(std::filesystem::exists(root_));
  // ".." is clamped at the root, so "../../etc/passwd" maps to etc/passwd inside the temp root.
  EXPECT_EQ(server_.BuildFilePath(client_.get(), client_->Directory, "../../etc/passwd"), root_ + "etc/passwd");
}

TEST_F(FtpCommands, FilesTable) {
  login();
  write("f", "abc");
  // MFMT sets a time, and MDTM reads one with a single argument or sets one with a stamp. Month 13
  // or Feb 30 gives 501. The "+60" stamp reads back one hour later. A refused RNFR clears the
  // source, and RNTO onto an existing name gives 553. Control bytes in names are rejected, and
  // transfers without a file name or of a folder give 501.
  const Step steps[] = {
      {"SIZE f", "213 3"},
      {"SIZE nofile", "550 Command failed: File not found."},
      {"SIZE", "501 Syntax error in parameter."},
      {"MFMT 20200102030405 f", "213 Date/time changed OK"},
      {"MDTM f", "213 20200102030405.000"},
      {"MFMT f", "501 Syntax error in MDTM/MFMT parameter."},
      {"MDTM 20241301000000 f", "501 Syntax error in MDTM/MFMT parameter."},
      {"MDTM 20240230000000 f", "501 Syntax error in MDTM/MFMT parameter."},
      {"MDTM 20200102030405 nofile", "550 '/nofile': no such file or directory."},
      {"MDTM 20210102030405+60 f", "253 Date/time changed OK"},
      {"MDTM f", "213 20210102040405.000"},
      {"MD5 f", "251 \"f\" 900150983CD24FB0D6963F7D28E17F72"},
      {"MD5 nofile", "550 'nofile': no such file."},
      {"RNTO g", "550 '': no such file or directory."},
      {"RNFR nofile", "550 '/nofile': no such file or directory."},
      {"RNFR", "501 Syntax error is parameter."},
      {"RNFR f", "350 File exists, ready for destination name."},
      {"RNFR nofile", "550 '/nofile': no such file or directory."},
      {"RNTO g", "550 '': no such file or directory."},  // the refused RNFR left no source
      {"RNFR f", "350 File exists, ready for destination name."},
      {"RNTO f", "553 '/f': file already exists."},
      {"RNTO g", "250 File '/f' renamed to '/g'."},
      {"RNTO h", "550 '': no such file or directory."},  // nothing left to move
      {"DELE f", "550 '/f': no such file or directory."},
      {"DELE", "501 Syntax error in parameter."},
      {"DELE " + std::string(256, 'd'), "501 File name too long"},
      {"DELE g\x01", "501 Invalid character in file name"},
      {"MKD x\x7f", "501 Invalid character in file name"},
      {"STOR a\tb\x1b", "501 Invalid character in file name"},
      {"DELE g", "250 File '/g' deleted."},
      // transfers of no file at all, or of a folder, are refused before any 150
      {"RETR", "501 Syntax error in parameter."},
      {"RETR ..", "501 Syntax error in parameter."},
      {"STOR", "501 Syntax error in parameter."},
      {"STOR /", "501 Syntax error in parameter."},
      {"APPE", "501 Syntax error in parameter."},
  };
  for (const Step& s : steps) EXPECT_EQ(cmd(s.line), s.reply) << s.line;
  // The file was renamed and then deleted, so neither name remains.
  EXPECT_FALSE(exists("f"));
  EXPECT_FALSE(exists("g"));
  EXPECT_FALSE(exists("x\x7f"));
}

TEST_F(FtpCommands, MlstAndFeatAreWholeReplies) {
  login();
  const std::string name(240, 'm');
  write(name, "12345");
  const std::string r = cmd("MLST " + name);
  // MLST is a single multi-line reply: "250-Listing", a fact line starting with a blank and ending
  // in the full 240-character name, then "250 END".
  EXPECT_EQ(r.rfind("250-Listing " + name + "\r\n type=file;size=5;perm=fdrwa;", 0), 0u) << r;
  // 11 is the 2 characters of "; " plus the 9 of "\r\n250 END".
  EXPECT_EQ(r.substr(r.size() - 11 - name.size()), "; " + name + "\r\n250 END");
  EXPECT_EQ(cmd("MLST nofile"), "550 'nofile': no such file or directory.");
  const std::string feat = cmd("FEAT");
  // FEAT lists SIZE first, includes the MLST fact line, and closes with "211 END".
  EXPECT_EQ(feat.rfind("211-Extensions supported:\r\n  SIZE\r\n", 0), 0u);
  EXPECT_NE(feat.find("\r\n  MLST size*;type*;perm*;create*;modify*;\r\n"), std::string::npos);
  EXPECT_EQ(feat.substr(feat.size() - 7), "211 END");
}

TEST_F(FtpCommands, CommandTableHoldsFourMore) {
  // The table has room for exactly four extra commands; a fifth throws FtpServerException. The
  // added names dispatch to their handler.
  for (int i = 0; i < 4; ++i) server_.AddCommand("X" + std::to_string(i), &TestServer::CommandNOOP);
  try {
    server_.AddCommand("X4", &TestServer::CommandNOOP);
    FAIL() << "fifth extra command accepted";
  } catch (const FtpServerException& e) {
    EXPECT_STREQ(e.what(), "Too many command");
  }
  EXPECT_EQ(cmd("X3 a"), "200 Ok. Parameter was 'a'.");
}

}  // namespace
}  // namespace bv::net
