// Scripts on the request road: which kind of script a document is, the one dispatch
// that runs it by its kind, the answer of a script that set its own status, and the
// answer of a script POST once its body has arrived.
//
// The kind is the server's script tables asked in their order
// (accounts::httpScriptRules::KindOf); before a client's file takes a name, the upload,
// the file manager and the FTP server ask the same of every web server
// (accounts::WebScriptGuard.h): nothing a client sends becomes a program the server runs.
// RunScript hands skISAPIDLL/skISAPIExtension to RunISAPIScript
// (httpServerClientIsapi.cpp) and the two CGI kinds to RunCGIScript
// (httpServerClientCgi.cpp); SendDocument turns what they give into the answer.
#include "engine/accounts/httpServerPermissions.h"
#include "engine/net/http/HttpSrvHelpers.h"
#include "engine/shell/TextHelpers.h"
#include "engine/web/httpAnswerTexts.h"
#include "engine/web/httpServerClientClass.h"
#include "engine/web/httpServerThread.h"

namespace bv::web {

bool httpServerClientClass::DetectScriptKind() {
  auto& p = ServerThread.Permissions();
  std::string folder, ext;
  ScriptKind = skNone;
  if (!accounts::ScriptKeyOf(DataPath, folder, ext)) return false;
  SettingsMemo& scriptMemo = Memos().script;
  if (scriptMemo.fresh(&p, folder, ext)) {
    ScriptKind = static_cast<httpScriptKind>(scriptMemo.a);
    ISAPIDLLPath = scriptMemo.text;
    InterpreterPath = scriptMemo.text2;
    return ScriptKind != skNone;
  }
  std::string runner;
  ScriptKind = p.ScriptKindOf(folder, ext, &runner);
  if (ScriptKind == skISAPIExtension) ISAPIDLLPath = std::move(runner);
  else if (ScriptKind == skCGIInterpreter) InterpreterPath = std::move(runner);
  scriptMemo.a = ScriptKind;
  scriptMemo.text = ISAPIDLLPath;
  scriptMemo.text2 = InterpreterPath;
  scriptMemo.keep(&p, folder, ext);
  return ScriptKind != skNone;
}

int httpServerClientClass::RunScript() {
  DocStream.reset();
  ScriptOutput.clear();
  CGIHeaderBlock.clear();
  CGIStatusText.clear();
  CGIRedirect = false;
  int result = kScriptAnsweredItself;
  switch (ScriptKind) {
    case skISAPIDLL:
    case skISAPIExtension:
      result = RunISAPIScript();
      break;
    case skCGIProgram:
    case skCGIInterpreter:
      result = RunCGIScript();
      break;
    case skNone:
    case skFolderListing:
      break;
  }
  ScriptInput.clear();
  ScriptInput.shrink_to_fit();
  if (result == kScriptFailed) {
    // The error answer that follows must not carry the script's header lines.
    CGIHeaderBlock.clear();
    CGIStatusText.clear();
    ScriptOutput.clear();
  }
  return result;
}

void httpServerClientClass::SendScriptStatusAnswer() {
  KeepAlive = false;
  ConnectionValue = "Close";
  const bool redirect = CGIRedirect;
  StatusText = redirect ? std::string("302") : CGIStatusText.substr(0, 3);
  std::string h(VersionText());
  h += redirect ? " 302 Redirecting..\r\n" : " " + CGIStatusText + "\r\n";
  h += CGIHeaderBlock;
  // The body's length is known, and the connection closes after it: both said, so a
  // client need not wait for the close to see the end.
  h += "Content-Length: " + std::to_string(ScriptOutput.size()) + "\r\nConnection: close\r\n\r\n";
  DocumentSize = ScriptOutput.size();
  DocStream = std::make_unique<net::TNetMemoryStream>(std::move(ScriptOutput));
  ScriptOutput.clear();
  net::Httpsrv::AddDateLine(h, true);  // unless the script gave its own
  SendHeader(h);
  SendStream();
}

bool httpServerClientClass::AnswerPostedScript() {
  if (ScriptKind == skNone || ScriptKind == skFolderListing) return false;
  // The body's own log line; the answer writes the second one.
  FinishRequest();
  requestFinished_ = false;
  KeepAlive = false;
  ConnectionValue = "Close";
  SendDocument(net::httpSendDoc);
  return true;
}

uint64_t httpServerClientClass::GetExpectedPostSize() {
  // A Range header has no meaning for a request body: the announced length counts.
  ExpectedBodySize = static_cast<uint64_t>(std::max<int64_t>(RequestContentLength, 0));
  return ExpectedBodySize;
}

}  // namespace bv::web
