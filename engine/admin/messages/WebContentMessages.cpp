// Web content messages: a domain's default documents, listing-page look, error pages,
// MIME and compression tables; a web server's CGI and ISAPI tables and time limits.
// Every setter checks the whole request first: a refused one changes nothing.
#include <array>
#include <string>
#include <vector>

#include "engine/accounts/AccountInput.h"
#include "engine/accounts/httpServerPermissions.h"
#include "engine/admin/messages/AdminInput.h"
#include "engine/admin/messages/AdminMessageHandlers.h"
#include "engine/admin/messages/AdminPathCheck.h"
#include "engine/admin/messages/ServerKindMessages.h"
#include "engine/admin/messages/WebMessageSupport.h"
#include "protocol/BVData.h"

namespace bv::admin {

using accounts::httpDomainPermissions;
using protocol::Field;
using protocol::MessageType;

namespace {

// The font size stored when the request's size is not a number.
constexpr int32_t kDefaultFontSize = 2;
// The compression size limit, in megabytes, stored when the request's size is not a number; it is
// multiplied by kMegabyte before it is stored.
constexpr int64_t kDefaultCompressionMaxSizeMb = 2;

// ---- default documents and the listing page -------------------------------------------------------

void getDefaultPages(RequestContext& ctx, web::httpServer&, httpDomainPermissions& d) {
  ctx.response.setList(Field::defaultPages, d.GetDefaultPages());
}

// The whole list text goes to SetDefaultPages, and its answer is the result.
void setDefaultPages(RequestContext& ctx, web::httpServer&, httpDomainPermissions& d) {
  // False, list unchanged, for a name that is empty or no plain file name.
  SetResult(ctx, d.SetDefaultPages(ctx.request.get(Field::defaultPages)));
}

// The listing page's eight colours, in declaration order, with their stored fields.
struct ColourField {
  // The request and answer field that carries this colour.
  Field field;
  // A pointer to the colour's string member, so one loop can read or write all eight colours
  // through p.*member.
  std::string shell::HTMLPreferences::*member;
};
// getPageOptions and setPageOptions both walk this table, so a colour added here is both read and
// written.
constexpr std::array<ColourField, 8> kColours = {{
    {Field::defaultHTMLPageBackgroundColor, &shell::HTMLPreferences::BackgroundColor},
    {Field::defaultHTMLPageTopPanelColor, &shell::HTMLPreferences::TopPanelColor},
    {Field::defaultHTMLPageOddRowColor, &shell::HTMLPreferences::OddRowColor},
    {Field::defaultHTMLPageEvenRowColor, &shell::HTMLPreferences::EvenRowColor},
    {Field::defaultHTMLPageLinkColor, &shell::HTMLPreferences::LinkColor},
    {Field::defaultHTMLPageActiveLinkColor, &shell::HTMLPreferences::ActiveLinkColor},
    {Field::defaultHTMLPageVisitedLinkColor, &shell::HTMLPreferences::VisitedLinkColor},
    {Field::defaultHTMLPagePlainTextColor, &shell::HTMLPreferences::PlainTextColor},
}};

void getPageOptions(RequestContext& ctx, web::httpServer&, httpDomainPermissions& d) {
  // A copy of the stored preferences; nothing is written back to it.
  const shell::HTMLPreferences p = d.Parameters().GetHTMLPreferences();
  auto& r = ctx.response;
  r.set(Field::defaultHTMLPageMessage, p.HtmlHeader);
  r.set(Field::defaultHTMLPageMessageFooter, p.HtmlFooter);
  r.set(Field::defaultHTMLPageTITLE, p.Title);
  // Stored colours begin with '#', which the answer leaves out.
  for (const auto& c : kColours) {
    const std::string& stored = p.*c.member;
    // An empty stored colour is answered as empty; otherwise the first character is cut, so
    // "#336699" is sent as "336699".
    r.set(c.field, stored.empty() ? std::string_view() : std::string_view(stored).substr(1));
  }
  r.set(Field::defaultHTMLPageFontFace, p.FontFace);
  r.setNumber(Field::defaultHTMLPageFontSize, p.FontSize);
}

void setPageOptions(RequestContext& ctx, web::httpServer& s, httpDomainPermissions& d) {
  const auto& q = ctx.request;
  // A fresh preferences object: every field is filled from the request, and none is copied from
  // the stored preferences.
  shell::HTMLPreferences p;
  p.HtmlHeader = std::string(q.get(Field::defaultHTMLPageMessage));
  p.HtmlFooter = std::string(q.get(Field::defaultHTMLPageMessageFooter));
  p.Title = std::string(q.get(Field::defaultHTMLPageTITLE));
  // Every colour gets '#' put back in front, including an empty one, which is then stored as "#".
  for (const auto& c : kColours) p.*c.member = "#" + std::string(q.get(c.field));
  p.FontFace = std::string(q.get(Field::defaultHTMLPageFontFace));
  // Any int32 value is taken as given, negatives included; text that is not a number stores
  // kDefaultFontSize.
  const auto size = protocol::parseDecimal(q.get(Field::defaultHTMLPageFontSize), INT32_MIN, INT32_MAX);
  p.FontSize = size ? static_cast<int32_t>(*size) : kDefaultFontSize;
  // The text fields are checked only after p is built but before anything is stored, so a refused
  // field leaves the stored look unchanged.
  for (const Field f : {Field::defaultHTMLPageMessage, Field::defaultHTMLPageMessageFooter, Field::defaultHTMLPageTITLE,
                        Field::defaultHTMLPageFontFace})
    if (!IsSingleLineText(q.get(f))) return ctx.InvalidInput(f);
  // Colours are checked in their stored form, with the '#' already added.
  for (const auto& c : kColours)
    if (!IsSingleLineText(p.*c.member)) return ctx.InvalidInput(c.field);
  // When the domain refuses the whole set, the header, footer and title fields are all marked
  // invalid together.
  if (!d.Parameters().SetHTMLPreferences(p)) {
    ctx.InvalidInput({Field::defaultHTMLPageMessage, Field::defaultHTMLPageMessageFooter, Field::defaultHTMLPageTITLE});
    return;
  }
  DropListings(ctx, s, d, "<All Users>");  // the next listing has the new look
  SetResult(ctx, true);
}

// ---- error pages ---------------------------------------------------------------------------------------

constexpr std::array<std::pair<Field, int>, 5> kErrorPages = {{
    {Field::Error401Page, 401},
    {Field::Error403Page, 403},
    {Field::Error404Page, 404},
    {Field::Error500Page, 500},
    {Field::Error501Page, 501},
}};

void getErrorPages(RequestContext& ctx, web::httpServer&, httpDomainPermissions& d) {
  // Each status code's page is sent in its own field.
  for (const auto& [field, status] : kErrorPages) ctx.response.set(field, d.Parameters().GetErrorAnswer(status));
}

// The pages are files the server sends as they are: a delegated administrator may name
// only files inside its folders.
void setErrorPages(RequestContext& ctx, web::httpServer&, httpDomainPermissions& d) {
  // A first pass checks all five entries and a second pass stores them, so a refused 404 entry
  // also leaves the 401 and 403 pages unchanged.
  for (const auto& [field, status] : kErrorPages) {
    const std::string_view file = ctx.request.get(field);
    if (!accounts::IsStorableListText(file)) {
      ctx.InvalidInput(field);
      return;
    }
    // An empty entry skips the folder check.
    if (!file.empty() && !RequireAllowedPath(ctx, file)) return;
  }
  for (const auto& [field, status] : kErrorPages) d.Parameters().SetErrorAnswer(status, ctx.request.get(field));
  SetResult(ctx, true);
}

// ---- MIME and compression tables ---------------------------------------------------------------------

void getMIMETypes(RequestContext& ctx, web::httpServer&, httpDomainPermissions& d) {
  std::vector<std::string> extensions, types;
  d.Parameters().GetMIMETypes(extensions, types);
  ctx.response.setList(Field::mimeExtension, extensions);
  ctx.response.setList(Field::mimeContentTypes, types);
}

void setMIMETypes(RequestContext& ctx, web::httpServer&, httpDomainPermissions& d) {
  // SetMIMETypes judges both lists together; when it refuses, both fields are marked invalid and
  // no result is set here.
  if (!d.Parameters().SetMIMETypes(ctx.request.getList(Field::mimeExtension),
                                   ctx.request.getList(Field::mimeContentTypes))) {
    ctx.InvalidInput({Field::mimeExtension, Field::mimeContentTypes});
    return;
  }
  SetResult(ctx, true);
}

void getCompressionTypes(RequestContext& ctx, web::httpServer&, httpDomainPermissions& d) {
  std::vector<std::string> extensions, levels;
  d.Parameters().GetCompressionTypes(extensions, levels);
  ctx.response.setList(Field::compressionExtensions, extensions);
  ctx.response.setList(Field::compressionLevels, levels);
  // The stored size is in bytes; the answer is in whole megabytes, and the integer division drops
  // any remainder.
  ctx.response.setNumber(Field::compressionMaxSize, d.Parameters().GetCompressionMaxSize() / kMegabyte);
}

void setCompressionTypes(RequestContext& ctx, web::httpServer&, httpDomainPermissions& d) {
  const auto& q = ctx.request;
  const std::string_view sizeText = q.get(Field::compressionMaxSize);
  const auto size = protocol::parseDecimal(sizeText, INT64_MIN, INT64_MAX);
  // Megabytes that are no number: the standard size; negative or beyond 64-bit bytes: refused.
  if (size && (*size < 0 || *size > INT64_MAX / kMegabyte)) return ctx.InvalidInput(Field::compressionMaxSize);
  // The size is checked before the tables and stored only after they are accepted, so either
  // refusal changes nothing.
  if (!d.Parameters().SetCompressionTypes(q.getList(Field::compressionExtensions), q.getList(Field::compressionLevels))) {
    ctx.InvalidInput({Field::compressionExtensions, Field::compressionLevels});
    return;
  }
  // Text that is not a number stores the standard size: 2 times kMegabyte bytes.
  d.Parameters().SetCompressionMaxSize((size ? *size : kDefaultCompressionMaxSizeMb) * kMegabyte);
  SetResult(ctx, true);
}

// ---- CGI and ISAPI tables (the server's, for all its domains) ------------------------------------------

// The time limit in seconds: the standard one for a text that is no number; negative refused.
std::optional<int32_t> scriptTimeout(const protocol::BVData& q, Field f) {
  // The value is parsed as int64 so that a value past int32 is refused rather than wrapped:
  // "3000000000" gives nullopt, "-1" gives nullopt, and "abc" gives the standard limit.
  const auto v = protocol::parseDecimal(q.get(f), INT64_MIN, INT64_MAX);
  if (!v) return accounts::kDefaultScriptTimeout;
  if (*v < 0 || *v > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(*v);
}

struct ScriptFields {
  // The five request fields of one script table, so the same getScripts and setScripts templates
  // serve both CGI and ISAPI.
  Field extensions, files, folderExtensions, folders, timeout;
};
constexpr ScriptFields kCGIFields{Field::CGIExtensions, Field::CGIFiles, Field::CGIExecutableExtensions,
                                  Field::CGIAssignedPaths, Field::CGITimeout};
constexpr ScriptFields kISAPIFields{Field::ISAPIExtensions, Field::ISAPIFiles, Field::ISAPIExecutableExtensions,
                                    Field::ISAPIAssignedPaths, Field::ISAPITimeout};

using GetScripts = void (accounts::httpServerPermissions::*)(std::vector<std::string>&, std::vector<std::string>&,
                                                             std::vector<std::string>&,
                                                             std::vector<std::string>&) const;
using SetScripts = bool (accounts::httpServerPermissions::*)(const std::vector<std::string>&,
                                                             const std::vector<std::string>&,
                                                             const std::vector<std::string>&,
                                                             const std::vector<std::string>&);

// Get fills extensions, files, folders and folderExtensions in that order, the same order in which
// setScripts passes them to Set.
template <const ScriptFields& F, GetScripts Get, int32_t (accounts::httpServerPermissions::*Timeout)() const>
void getScripts(RequestContext& ctx, web::httpServer& s) {
  std::vector<std::string> extensions, files, folders, folderExtensions;
  (s.Permissions().*Get)(extensions, files, folders, folderExtensions);
  auto& r = ctx.response;
  r.setList(F.extensions, extensions);
  r.setList(F.files, files);
  r.setList(F.folderExtensions, folderExtensions);
  r.setList(F.folders, folders);
  // The timeout is sent as a number of seconds.
  r.setNumber(F.timeout, (s.Permissions().*Timeout)());
}

template <const ScriptFields& F, SetScripts Set, void (accounts::httpServerPermissions::*SetTimeout)(int32_t)>
void setScripts(RequestContext& ctx, web::httpServer& s) {
  const auto& q = ctx.request;
  // The timeout is read first, and a bad one refuses the request before the tables are touched.
  const auto timeout = scriptTimeout(q, F.timeout);
  // Interpreters and folders must be absolute; nothing that would corrupt the settings.
  if (!timeout) return ctx.InvalidInput(F.timeout);
  if (!(s.Permissions().*Set)(q.getList(F.extensions), q.getList(F.files), q.getList(F.folders),
                              q.getList(F.folderExtensions))) {
    // When the tables are refused, all four table fields are marked invalid and the timeout is not
    // stored, even though it was valid.
    ctx.InvalidInput({F.extensions, F.files, F.folders, F.folderExtensions});
    return;
  }
  (s.Permissions().*SetTimeout)(*timeout);  // also the running runner's or host's limit
  SetResult(ctx, true);
}

}  // namespace

void RegisterWebContentMessageHandlers() {
  using M = MessageType;
  using P = accounts::httpServerPermissions;
  // Every domain-level content message goes through WithWebDomain, so the administrator needs that
  // exact domain's rights.
  RegisterHandler(M::GET_HTTP_DEFAULT_PAGES, WithWebDomain(getDefaultPages));
  RegisterHandler(M::SET_HTTP_DEFAULT_PAGES, WithWebDomain(setDefaultPages));
  RegisterHandler(M::GET_HTTP_DEFAULT_PAGE_OPTIONS, WithWebDomain(getPageOptions));
  RegisterHandler(M::SET_HTTP_DEFAULT_PAGE_OPTIONS, WithWebDomain(setPageOptions));
  RegisterHandler(M::GET_HTTP_ERROR_PAGES, WithWebDomain(getErrorPages));
  RegisterHandler(M::SET_HTTP_ERROR_PAGES, WithWebDomain(setErrorPages));
  RegisterHandler(M::GET_HTTP_MIME_TYPES, WithWebDomain(getMIMETypes));
  RegisterHandler(M::SET_HTTP_MIME_TYPES, WithWebDomain(setMIMETypes));
  RegisterHandler(M::GET_HTTP_COMPRESSION_TYPES, WithWebDomain(getCompressionTypes));
  RegisterHandler(M::SET_HTTP_COMPRESSION_TYPES, WithWebDomain(setCompressionTypes));
  // These go through WithServer<WebKind>, which gives the handler the server alone, not a domain.
  RegisterHandler(M::GET_HTTP_CGI_DATA, WithServer<WebKind>(getScripts<kCGIFields, &P::GetCGIData, &P::GetCGITimeout>));
  RegisterHandler(M::SET_HTTP_CGI_DATA, WithServer<WebKind>(setScripts<kCGIFields, &P::SetCGIData, &P::SetCGITimeout>));
  RegisterHandler(M::GET_HTTP_ISAPI_DATA,
                  WithServer<WebKind>(getScripts<kISAPIFields, &P::GetISAPIData, &P::GetISAPITimeout>));
  RegisterHandler(M::SET_HTTP_ISAPI_DATA,
                  WithServer<WebKind>(setScripts<kISAPIFields, &P::SetISAPIData, &P::SetISAPITimeout>));
}

}  // namespace bv::admin
