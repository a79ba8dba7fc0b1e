// Admission (connect-time rules), login, the change-folder right, disconnect, and the
// command filter (FEAT, MD5, OPTS, CHPWD, bytes no name may hold, over-long parameters).
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "engine/accounts/AccountInput.h"
#include "engine/accounts/ftpPermissions.h"
#include "engine/ftp/FtpLogFormat.h"
#include "engine/ftp/FtpMessages.h"
#include "engine/ftp/FtpVirtualPath.h"
#include "engine/ftp/TFTPServer.h"
#include "engine/ftp/ftpServer.h"
#include "engine/ftp/ftpServerClientClass.h"
#include "engine/ftp/ftpServerThread.h"
#include "engine/ftp/ftpThreadManager.h"
#include "engine/net/ftp/FtpParse.h"
#include "engine/shell/PathHelpers.h"
#include "engine/shell/SharedNames.h"
#include "engine/shell/Stamps.h"
#include "engine/shell/TextHelpers.h"
#include "platform/Resolver.h"
#include "platform/ServiceLog.h"

namespace bv::ftp {
namespace {

constexpr char kFeatText[] =
    "211-Extensions supported:\r\n"
    "  SIZE\r\n"
    "  REST STREAM\r\n"
    "  PASV\r\n"
    "  MDTM\r\n"
    "  MDTM YYYYMMDDHHMMSS[+-TZ] filename\r\n"
    "  MLST size*;type*;perm*;create*;modify*;\r\n"
    "  MODE Z\r\n"
    "  MD5\r\n"
    "  CHPWD\r\n";
constexpr char kGateRefusal[] = "421 Too many connections from your address have not logged in.\r\n";

std::string urlEncoded(std::string_view text) {
  std::string t(text);
  shell::UrlEncodeInPlace(t);
  return EscapeLogText(t);
}

// Parameters are never cut: a longer one, or one with a control character, is refused. A
// password (PASS, CHPWD) may be as long as an account's password can be
// (accounts::IsStorablePassword); the blanks PASS drops after it do not count.
bool usableParameter(std::string_view keyword, std::string_view params) {
  if (!IsPasswordCommand(keyword)) return IsUsableParameter(params);
  return IsUsableParameter(params.substr(0, params.find_last_not_of(' ') + 1), accounts::kMaxPasswordLength);
}

std::string addressText(const sockaddr_in& a) {
  char text[INET_ADDRSTRLEN] = "";
  ::inet_ntop(AF_INET, &a.sin_addr, text, sizeof(text));
  return text;
}

}  // namespace

std::string ftpServerThread::ClientTagOf(ftpServerClientClass* c) const {
  return ClientTag(c->PeerHostName, c->PeerAddrText, c->PeerPortText);
}

// ---- admission ---------------------------------------------------------------------------------

void ftpServerThread::ClientConnect(ftpServerClientClass* c) {
  c->LoginClockStart = Clock()();
  c->ServerThread = this;
  c->Accounts = &accounts_;
  c->PeerPortText = c->GetPeerPort();
  c->LocalAddrText = c->GetXAddr();
  c->PeerCountry = accounts_.GetCountryResolutionEnabled() ? accounts_.GetCountryName(c->PeerAddrText) : "-";
  if (c->PeerCountry.empty()) c->PeerCountry = "-";
  if (accounts_.GetReverseDNSCheckEnabled()) {
    // The rules wait for the look-up; the worker goes on serving its other connections.
    in_addr a{};
    if (::inet_pton(AF_INET, c->PeerAddrText.c_str(), &a) == 1) {
      c->Admission = ftpAdmission::Pending;
      c->PauseHearingClose();
      plat::ResolveByAddr(c->WindowHandle(), WM_FTPCLIENT_DNS_DONE, a.s_addr);
      return;
    }
    c->PeerHostName = "Error #11004";
  }
  FinishAdmission(c, c->PeerHostName);
}

void ftpServerThread::FinishAdmission(ftpServerClientClass* c, const std::string& host) {
  const int mode = controller_.GetLogMode();
  if (accounts_.IsClientAllowed(c->PeerAddrText, c->PeerCountry, host)) {
    if (mode == 1) WriteLogLine("! " + ClientTagOf(c) + " (" + EscapeLogText(c->PeerCountry) + ") connected..");
    c->FinishAdmission(true);
    return;
  }
  const std::string shown = (host.empty() || host == "-") ? c->PeerAddrText : host;
  if (mode == 1)
    WriteLogLine("! " + EscapeLogText(shown) + " (" + EscapeLogText(c->PeerCountry) +
                 ") is refused due to IP/domain/country access rules (contact server admin for access)");
  else if (mode == 2)
    BuildW3CLogLine(c, "521", 0, 0, c->LastParameters, "BLOCKED");
  c->FinishAdmission(false);
}

// ---- the login gate ---------------------------------------------------------------------------------

void ftpServerThread::RefuseAtGate(int fd, const plat::ConnectionEnds& ends, bool firstOfSpell) {
  // A fresh socket takes one short line at once; the client reads it, then the close.
  ssize_t sent;
  do sent = ::send(fd, kGateRefusal, sizeof(kGateRefusal) - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
  while (sent < 0 && errno == EINTR);
  ::close(fd);
  if (!firstOfSpell) return;  // counted; the spell's end tells the total
  const std::string peer = addressText(ends.peer);
  const int mode = controller_.GetLogMode();
  if (mode == 1) {
    const uint32_t waiting = loginGate_.WaitingFrom(ends.peer.sin_addr.s_addr);
    WriteLogLine("! " + peer + " is refused: " + std::to_string(waiting) +
                 " connections from this address have not logged in (further refusals are counted)");
  } else if (mode == 2) {
    W3CPeer p{peer, std::to_string(ntohs(ends.peer.sin_port)), "", ends.local.sin_port ? addressText(ends.local) : ""};
    BuildW3CLogLine(p, "421", 0, 0, "", "BLOCKED");
  }
}

void ftpServerThread::LogEndedGateSpells() {
  for (const ftpLoginGate::Spell& spell : loginGate_.EndSpells()) {
    if (spell.refused < 2 || controller_.GetLogMode() != 1) continue;
    sockaddr_in a{};
    a.sin_addr.s_addr = spell.address;
    WriteLogLine("! " + addressText(a) + " was refused " + std::to_string(spell.refused) + " times while " +
                 std::to_string(spell.waiting) + " connections from this address had not logged in");
  }
}

void ftpServerThread::LeaveLoginGate(ftpServerClientClass* c) {
  if (!c->LoginGateCounted) return;
  c->LoginGateCounted = false;
  loginGate_.Leave(c->LoginGateAddress);
}

void ftpServerThread::RejoinLoginGate(ftpServerClientClass* c) {
  if (c->LoginGateCounted) return;
  c->LoginGateCounted = true;
  loginGate_.Rejoin(c->LoginGateAddress);
}

// ---- login ----------------------------------------------------------------------------------------

void ftpServerThread::Authenticate(ftpServerClientClass* c, const std::string& user, const std::string& password,
                                   std::string& answer, bool& authenticated, bool& hammering) {
  hammering = settings_.AntiHammeringEnabled;
  authenticated = false;
  c->ReleaseLogin();  // a second USER/PASS never counts twice
  accounts::ftpConnectionTicket ticket;
  std::string home;
  const auto check = [&] { return accounts_.CheckPassword(user, password); };
  // With anti-hammering the address's pacer decides whether the password is looked at at
  // all, and when a refusal is answered (one wrong password judged per pause).
  bool passed;
  if (hammering) {
    const shell::HammerPacer::Verdict verdict = hammer_.Judge(c->PeerAddrText, check);
    passed = verdict.passed;
    c->HammerPauseEnd = verdict.due;
  } else {
    passed = check();
  }
  if (!passed) {
    answer = "530 Login incorrect.";
  } else if (!(ticket = accounts_.AcquireConnection(user, c->PeerAddrText))) {
    answer = "530 No room for the connection.";
  } else if ((home = accounts_.GetHomeDirectory(user)).empty() || !shell::IsExistingFolder(home)) {
    answer = "530 No home path; cannot log in.";
    ticket.Release();
    NoteHomeRefusal(user, home);
  } else {
    ForgetHomeRefusal(user);
    if (controller_.GetLogMode() == 1)
      WriteLogLine("! " + c->PeerAddrText + " User \"" + urlEncoded(user) + "\" is authenticated");
    shell::AddTrailingSlash(home);
    c->HomeDirectory = home;
    c->ClientAction = 0;
    authenticated = true;
    c->UploadRateLimit = accounts_.GetMaxUploadRate(user, true);
    c->DownloadRateLimit = accounts_.GetMaxDownloadRate(user, true);
    c->LoggedIn = true;
    c->Ticket = std::move(ticket);
    LeaveLoginGate(c);
    if (!afterLoginText_.empty()) c->SendStr(afterLoginText_);
    answer = "230 User " + user + " has successfully logged in.";
    return;
  }
  // Refused although the password held: answered as late as a wrong one (the client sees
  // the same 530), and the address's next step is taken.
  if (hammering && passed) c->HammerPauseEnd = hammer_.NoteFailure(c->PeerAddrText);
  if (controller_.GetLogMode() == 1)
    WriteLogLine("! " + ClientTagOf(c) + " User \"" + EscapeLogText(user) + "\" is rejected due to : " + answer);
}

void ftpServerThread::NoteHomeRefusal(const std::string& account, const std::string& home) {
  const accounts::ftpAccountPtr found = accounts_.FindUser(account);
  const std::string name = found ? found->GetName() : account;
  {
    std::lock_guard<std::mutex> g(homeRefusalsLock_);
    const auto [it, added] = homeRefusals_.try_emplace(shell::LowerCase(name), home);
    if (!added && it->second == home) return;  // told already
    it->second = home;
  }
  const std::string why = home.empty() ? std::string("the account has no home folder")
                                       : "its home folder \"" + home + "\" does not exist or is no folder";
  plat::ServiceLog("FTP server \"" + serverName_ + "\": login of \"" + shell::OneLine(name) + "\" refused: " +
                       shell::OneLine(why) + " (said once until the account's home folder changes)",
                   plat::LogLevel::Warning);
}

void ftpServerThread::ForgetHomeRefusal(const std::string& account) {
  {
    std::lock_guard<std::mutex> g(homeRefusalsLock_);
    if (homeRefusals_.empty()) return;  // the usual case: nothing more to do at a login
  }
  const accounts::ftpAccountPtr found = accounts_.FindUser(account);
  const std::string key = shell::LowerCase(found ? found->GetName() : account);
  std::lock_guard<std::mutex> g(homeRefusalsLock_);
  homeRefusals_.erase(key);
}

void ftpServerThread::ChangeDirectory(ftpServerClientClass* c, bool& allowed, std::string& realFolder) {
  allowed = accounts_.CanChangeDir(c->UserName, realFolder);
  if (allowed) {
    c->SetDirectoryFromRealPath(realFolder);
    c->ClientAction = 7;
  }
  if (realFolder.size() > 1 && realFolder.back() == '/') realFolder.pop_back();
}

void ftpServerThread::ClientDisconnect(ftpServerClientClass* c) {
  if (controller_.GetLogMode() == 1) WriteLogLine("! " + ClientTagOf(c) + " disconnected");
  c->ReleaseLogin();
  LeaveLoginGate(c);
  if (c->Worker && pool_) pool_->Release(c->Worker);
  c->Worker = nullptr;
}

// ---- the command filter -----------------------------------------------------------------------------

void ftpServerThread::ClientCommand(ftpServerClientClass* c, std::string& keyword, std::string& params,
                                    std::string& answer) {
  c->MarkActivity();
  const bool pass = IsPasswordCommand(keyword);
  if (controller_.GetLogMode() == 1) {
    const auto now = LocalTimeOf(Clock()());
    WriteLogLine("< " + urlEncoded(keyword) + " " + (pass ? std::string("********") : urlEncoded(params)) + " [" +
                 c->LocalAddrText + " <- " + ClientTagOf(c) + " (" + LogDateTime(1, now) + ")]");
  }
  c->LastKeyword = keyword;
  c->LastParameters = params;
  c->CommandText = keyword + " " + (pass ? std::string("********") : params);
  // An empty line (the component passes a line of only CR LF as one CR) is the
  // component's to answer: "500 '': command not understood."
  if (keyword.empty() && (params.empty() || params == "\r")) {
    params.clear();
    return;
  }
  // A '\' would be taken for a separator, so no name holding one is reached (listings
  // leave such names out); every other byte, '"', '?', '<', '|' and '*' included, is an
  // ordinary part of a name. The commands that take a name are the parser's own list.
  if (!usableParameter(keyword, params) || (net::FtpTakesName(keyword) && shell::HoldsUnreachableNameByte(params))) {
    answer = replies::kInvalidParameter;
    params.clear();
    return;
  }
  if (keyword == "FEAT") {
    c->SendStr(kFeatText);
    answer = "211 END";
    keyword.clear();
    params.clear();
  } else if (keyword == "MD5") {
    if (!c->PastLogin()) {
      answer = replies::kNeedLogin;
      return;
    }
    c->ClientAction = 2;
    const std::string digest = LookUpMD5(c, server_->RealPathOf(c, params));
    if (!settings_.IndexWithMD5)
      answer = "502 Command not enabled by admin.";
    else if (digest.empty() || digest == shell::names::kEmptyDigest)
      answer = "504 Bad file name or not indexed.";
    else
      answer = "251 " + digest;
  } else if (keyword == "OPTS") {
    answer = "501 Not implemented.";
  } else if (keyword == "CHPWD") {
    if (!c->PastLogin())
      answer = replies::kNeedLogin;
    else if (c->UserName == shell::names::kAnonymousAccount)
      answer = "501 Anonymous user password cannot be changed.";
    else
      answer = ChangePassword(c, params);
  }
}

std::string ftpServerThread::ChangePassword(ftpServerClientClass* c, const std::string& password) {
  using Change = accounts::ftpPermissions::PasswordChange;
  constexpr char kNoPermission[] = "501 No permission to change password.";
  if (!accounts_.GetChangePasswordEnabled(c->UserName)) return kNoPermission;
  // A user never clears their own password, and never sets one that PASS could not give
  // back (PASS drops blanks at the ends): such an account could not log in again.
  if (password.empty()) return replies::kSyntaxError;
  if (!accounts::IsStorablePassword(password)) return replies::kInvalidParameter;
  const Change change = accounts_.ChangeStoredPassword(c->UserName, password);
  if (change == Change::Changed) return "252 Password successfully changed.";
  if (change == Change::NotStored) return "451 Password not changed: it cannot be stored.";
  return kNoPermission;
}

std::string ftpServerThread::LookUpMD5(ftpServerClientClass* c, const std::string& realPath) {
  auto account = accounts_.FindAccount(c->UserName);
  if (!account || !account->CanDownload(shell::FolderOfPath(realPath))) return std::string(shell::names::kEmptyDigest);
  std::lock_guard<std::mutex> g(indexLock_);
  for (const std::string& line : indexLines_) {
    const size_t q = line.find('?');
    if (line.compare(0, q, realPath) == 0 && q == realPath.size() && line.size() >= 32)
      return line.substr(line.size() - 32);
  }
  return std::string(shell::names::kEmptyDigest);
}

void ftpServerThread::AddIndexLine(const std::string& line) {
  std::lock_guard<std::mutex> g(indexLock_);
  indexLines_.push_back(line);
}

void ftpServerThread::ClearIndex() {
  std::lock_guard<std::mutex> g(indexLock_);
  indexLines_.clear();
}

}  // namespace bv::ftp
