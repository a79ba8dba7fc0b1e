// Authentication of an HTTP connection's requests: Basic, and Digest with the qop values
// "auth" and "auth-int" and the algorithms MD5 and MD5-sess; the 401 challenge.
//
// Rules of the room:
//   - the Authorization value is read by one parser (HttpAuth::ParseCredentials):
//     parameters are found whole, by name, in any order and any case;
//   - the password comes from OnAuthGetPassword once the user name is known; a handler
//     that leaves the password unset refuses the request, whatever the credentials say
//     (so a Digest response computed for the placeholder never passes);
//   - a Digest nonce must be one this process issued (HttpAuth::CheckNonce) less than
//     a minute ago; an older one of ours fails with AuthDigestStale set, so the next
//     challenge says stale="true"; a wrong password or a nonce we never issued fails
//     without it;
//   - the uri of Digest credentials must be this request's target, so credentials
//     captured for one document do not open another;
//   - a nonce count is accepted once: the right response with a count not higher than
//     one accepted before for the same nonce is a replay and fails without stale
//     (HttpNonceCounts.h);
//   - user names and passwords with control characters are refused.
#include "engine/net/http/HttpAuth.h"
#include "engine/net/http/HttpConnection.h"
#include "engine/net/http/HttpNonceCounts.h"
#include "engine/net/codecs/Mimeutil.h"
#include "engine/shell/TextHelpers.h"

namespace bv::net {
namespace {

// What the password starts as before OnAuthGetPassword: no real password equals it.
const std::string kNoPassword(1, '\0');

bool hasControl(std::string_view s) {
  for (const char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) return true;
  }
  return false;
}

bool isHex8(std::string_view s) {
  if (s.size() != 8) return false;
  for (const char c : s)
    if (!((c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'))) return false;
  return true;
}

}  // namespace

void THttpConnectionBase::AuthCheckAuthenticated() {
  AuthType = atNone;
  AuthRealm = "realm";
  AuthDigestMethod = daAuth;
  if (HttpServer) HttpServer->GetAuthSettings(AuthType, AuthRealm, AuthDigestMethod);
  TriggerAuthGetType();
  // After credentials of the expected scheme: the password event, the check, the result.
  auto checkWith = [this](auto check) {
    std::string password = kNoPassword;
    TriggerAuthGetPassword(password);
    Authenticated = password != kNoPassword && check(password);
    TriggerAuthResult(Authenticated);
  };
  switch (AuthType) {
    case atNone:
      Authenticated = true;
      break;
    case atBasic:
      Authenticated = AuthBasicGetParams();
      if (Authenticated) checkWith([this](const std::string& p) { return AuthBasicCheckPassword(p); });
      break;
    case atDigest:
      AuthDigest().Entity.clear();
      Authenticated = AuthDigestGetParams();
      if (Authenticated) checkWith([this](const std::string& p) { return AuthDigestCheckPassword(p); });
      break;
    default:
      Authenticated = false;
  }
}

void THttpConnectionBase::TriggerAuthGetPassword(std::string& Password) {
  if (HttpServer) HttpServer->TriggerAuthGetPassword(this, Password);
}

void THttpConnectionBase::TriggerAuthResult(bool Success) {
  if (HttpServer) HttpServer->TriggerAuthResult(this, Success);
}

void THttpConnectionBase::TriggerAuthGetType() {
  if (HttpServer) HttpServer->TriggerAuthGetType(this);
}

bool THttpConnectionBase::AuthBasicGetParams() {
  AuthUserName.clear();
  AuthPassword.clear();
  HttpAuth::TCredentials c;
  if (!HttpAuth::ParseCredentials(RequestAuth, c) || c.Scheme != "basic" || c.Token68.empty()) return false;
  const std::string decoded = Mimeutil::Base64Decode(c.Token68);
  if (decoded.empty() || hasControl(decoded)) return false;
  const std::size_t colon = decoded.find(':');
  AuthUserName = decoded.substr(0, colon);
  if (colon != std::string::npos) AuthPassword = decoded.substr(colon + 1);
  return true;
}

bool THttpConnectionBase::AuthBasicCheckPassword(const std::string& Password) const {
  return AuthPassword == Password;
}

std::string THttpConnectionBase::DigestRealm() { return AuthRealm; }  // what the challenge names

bool THttpConnectionBase::AuthDigestGetParams() {
  TAuthDigestFields& d = AuthDigest();
  AuthDigestStale = false;
  AuthUserName.clear();
  for (std::string* f : {&d.Realm, &d.Uri, &d.Nonce, &d.Qop, &d.Nc, &d.Cnonce, &d.Response, &d.Opaque, &d.Algorithm})
    f->clear();
  // The qop values the server accepts now (also when this is called outside
  // AuthCheckAuthenticated).
  if (HttpServer) {
    TAuthenticationType type = AuthType;
    std::string realm;
    HttpServer->GetAuthSettings(type, realm, AuthDigestMethod);
  }
  const std::string realm = DigestRealm();
  HttpAuth::TCredentials c;
  if (!HttpAuth::ParseCredentials(RequestAuth, c) || c.Scheme != "digest" || !c.Token68.empty()) return false;
  auto take = [&c](std::string_view name, std::string& field) {
    const std::string* v = c.Find(name);
    if (!v) return false;
    field = *v;
    return true;
  };
  if (!take("username", AuthUserName) || hasControl(AuthUserName)) return false;
  // A response made for another protection space is no answer to this one's challenge.
  if (!take("realm", d.Realm) || d.Realm != realm || !take("qop", d.Qop)) return false;
  const bool qopOk = AuthDigestMethod == daAuth      ? d.Qop == "auth"
                     : AuthDigestMethod == daAuthInt ? d.Qop == "auth-int"
                                                     : d.Qop == "auth" || d.Qop == "auth-int";
  if (!qopOk) return false;
  if (!take("algorithm", d.Algorithm)) d.Algorithm = "MD5";
  const std::string alg = shell::LowerCase(d.Algorithm);
  if (alg != "md5" && alg != "md5-sess") return false;
  take("opaque", d.Opaque);
  if (!take("nonce", d.Nonce) || !take("nc", d.Nc) || !take("uri", d.Uri) || !take("cnonce", d.Cnonce) ||
      !take("response", d.Response))
    return false;
  if (!isHex8(d.Nc)) return false;
  switch (HttpAuth::CheckNonce(d.Nonce, AuthNow())) {
    case HttpAuth::TNonceState::Valid: return true;
    case HttpAuth::TNonceState::Stale: AuthDigestStale = true; return false;
    case HttpAuth::TNonceState::Invalid: return false;
  }
  return false;
}

bool THttpConnectionBase::AuthDigestCheckPassword(const std::string& Password) {
  // An empty password is checked like any other: a response made with it proves as much
  // as Basic credentials giving it, which pass.
  TAuthDigestFields& d = AuthDigest();
  const std::string target = Params.empty() ? Path : Path + "?" + Params;
  if (d.Uri != target && !(Params.empty() && d.Uri == Path + "?")) return false;
  HttpAuth::TDigestInput in;
  in.UserName = AuthUserName;
  in.Realm = d.Realm;
  in.Password = Password;
  in.Method = Method;
  in.Uri = d.Uri;
  in.Nonce = d.Nonce;
  in.Nc = d.Nc;
  in.Cnonce = d.Cnonce;
  in.Qop = d.Qop;
  in.Algorithm = d.Algorithm;
  in.Entity = d.Entity;
  if (!HttpAuth::ConstantTimeEqual(d.Response, HttpAuth::DigestExpectedResponse(in))) return false;
  // The right response: once per nonce count.
  HttpAuth::TNonceId id;
  if (!isHex8(d.Nc) || HttpAuth::CheckNonce(d.Nonce, AuthNow(), &id) != HttpAuth::TNonceState::Valid) return false;
  switch (THttpNonceCounts::Shared().Claim(id, static_cast<std::uint32_t>(std::stoul(d.Nc, nullptr, 16)), AuthNow())) {
    case TNonceClaim::Fresh: return true;
    case TNonceClaim::Replayed: AuthDigestStale = false; return false;
    case TNonceClaim::Forgotten: AuthDigestStale = true; return false;
  }
  return false;
}

std::string THttpConnectionBase::DigestChallenge() {
  TAuthDigestFields& d = AuthDigest();
  d.ServerNonce = HttpAuth::MakeNonce(AuthNow());
  d.ServerOpaque = HttpAuth::MakeOpaque();
  const char* qop = AuthDigestMethod == daAuth ? "auth" : AuthDigestMethod == daAuthInt ? "auth-int" : "auth,auth-int";
  std::string h = "WWW-Authenticate: Digest realm=" + HttpAuth::QuotedString(AuthRealm) + ", qop=\"" + qop +
                  "\", nonce=\"" + d.ServerNonce + "\", opaque=\"" + d.ServerOpaque + "\"";
  if (AuthDigestStale) h += ", stale=\"true\"";
  return h + "\r\n";
}

void THttpConnectionBase::Answer401() {
  std::string challenge = AuthType == atDigest ? DigestChallenge() : std::string();
  challenge += "WWW-Authenticate: Basic Realm=" + HttpAuth::QuotedString(AuthRealm) + "\r\n";
  SendFixed(" 401 Unauthorized", "Content-Type: text/html",
            "<HTML><HEAD><TITLE>401 Unauthorized</TITLE></HEAD><BODY><H1>401 Unauthorized</H1>The requested "
            "URL " + Httpsrv::TextToHtmlText(Path) + " is Unauthorized on this server.<P></BODY></HTML>\r\n",
            challenge);
}

}  // namespace bv::net
