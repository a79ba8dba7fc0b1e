// Pure parsers of the FTP component: Telnet IAC removal, keyword and parameter
// split, the PORT argument, and the path resolver that maps a client's path to
// a real path below a root folder without ever climbing above it.
//
// No I/O; all functions are thread-safe.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace bv::net {

// Exception family of the FTP component: the command dispatcher answers any of
// these with "501 " + message (FtpShortOfResources: "450 " + message + "."), and the
// connection stays open.
class FtpServerException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
class EFtpCtrlSocketException : public FtpServerException {
 public:
  using FtpServerException::FtpServerException;
};
// A parameter the component refuses before acting on it (a name too long, a
// control character). Handlers with their own error replies let it pass, so
// the client always gets "501 " + message and nothing is touched.
class FtpBadParam : public FtpServerException {
 public:
  using FtpServerException::FtpServerException;
};
// The process was short of descriptors or memory (plat::ShortOfResources) for a
// command's work: its message is the cause ("Too many open files"). A transfer
// command answers it with a 4xx reply that names the cause (FtpShortReply), never as
// if a file or a right were missing; any other command with its error reply.
class FtpShortOfResources : public FtpServerException {
 public:
  // error: errno; dataConnection: it was the data connection that could not be made.
  FtpShortOfResources(int error, bool dataConnection = false);
  bool DataConnection() const { return dataConnection_; }

 private:
  bool dataConnection_;
};
// The reply of a transfer command given up for want of resources before its "150":
// "425 Cannot open data connection: <cause>." when the data connection could not be
// made, otherwise "451 Cannot <command>. <cause>.".
std::string FtpShortReply(const FtpShortOfResources& e, std::string_view command);
// The errno of a socket failure (its Winsock code) that says the process is short of
// descriptors or memory (EMFILE, ENOBUFS); 0 for any other.
int FtpShortSocketError(int wsaCode);

// Telnet handling of a command line: IAC IAC gives one 255 byte, IAC and any
// other byte are both dropped.
std::string FtpStripTelnet(std::string_view raw);

// Blanks and tabs skipped, keyword = the run of [0-9A-Za-z] upper-cased (may
// be empty), blanks and tabs skipped, the rest unchanged is the parameter. After
// a keyword that takes a name (FtpTakesName) only the one blank or tab that ends
// the keyword is skipped, so that a name beginning with blanks arrives whole.
void FtpSplitCommand(std::string_view line, std::string& keyword, std::string& params);
// The keywords whose parameter is (or ends in) a file or folder name: CWD SIZE
// MDTM MFMT RETR STOR STOU APPE MKD XMKD RMD XRMD DELE RNFR RNTO LIST NLST MLST
// MLSD MD5. The one list of them: the split above and the server's filter of
// bytes no name may hold both ask it.
bool FtpTakesName(std::string_view keyword);

// Six comma-separated numbers of a PORT argument. Throws FtpServerException
// "GetInteger: unexpected char" on a bad separator and "Invalid PORT numbers"
// when a number exceeds 255 or fewer than six are given.
struct FtpPortArg {
  std::string addr;  // dotted
  int port = 0;
};
FtpPortArg FtpParsePort(std::string_view params);

// A reply as it goes on the wire. In a one-line reply ("550 text") every run of CR and
// LF inside becomes ": " (a socket error's text holds CR LF), so that a client never
// takes the second half for the answer to its next command; trailing ones go. A
// multi-line reply ("211-...") stands as it is.
std::string FtpReplyLine(std::string_view answer);

// Leading blanks and control characters (codes 0-32) removed at both ends.
std::string FtpTrim(std::string_view text);
std::string FtpUpper(std::string_view text);

// Resolving client paths. `root` and `current` are real folders ending in '/',
// `current` at or below `root`. The client's text uses '/' or '\'; an absolute
// text starts at `root`; '.' and '..' are resolved lexically and never leave
// `root`. A segment longer than 255 bytes, a path longer than 4095 bytes, or a
// NUL or other control byte raises FtpBadParam. The result never ends in '/'
// unless it is a folder requested as such (`asFolder`), in which case it
// always does.
std::string FtpResolvePath(const std::string& root, const std::string& current,
                           std::string_view clientPath, bool asFolder = false);

// The client's view of a real folder below `root`: "/" for the root itself,
// "/a/b/" below it. A path outside `root` is shown unchanged.
std::string FtpClientPath(const std::string& root, const std::string& real);

// A path as a 257 reply carries it: between double quotes, each '"' within it
// doubled (a"b gives "a""b"), so that clients read the path back whole.
std::string FtpQuotedPath(std::string_view path);

// Parses "+hhmm"/"-hhmm"-like zone suffixes of MDTM: leading blanks, signs,
// digits of the first four characters; negative when the first is '-'.
int FtpParseZoneMinutes(std::string_view suffix);

}  // namespace bv::net
