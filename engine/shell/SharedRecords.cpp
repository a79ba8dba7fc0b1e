/*
 * Builds the shared value records: folder aliases and their numbers, a domain's listing-page look,
 * and per-folder permission flags. It also percent-encodes listing links. The page look loads and
 * saves through one table of key, default and member pointer. The two link encoders keep the same
 * set of bytes.
 */
#include "engine/shell/SharedRecords.h"

#include <array>

#include "engine/shell/IniFile.h"
#include "engine/shell/PathHelpers.h"
#include "engine/shell/SharedNames.h"
#include "engine/shell/TextHelpers.h"

namespace bv::shell {

std::string AliasOfTarget(std::string_view targetPath) {
  std::string alias = LastPathComponent(targetPath);
  return alias.empty() ? std::string("root") : alias;
}

// Each entry counts only the entries before it, so numbers rise in list order. For example,
// aliases "Docs", "docs", "Pub" get 1, 2, 1. An empty alias is filled before counting, so later
// entries compare against the filled name.
void NumberAliases(std::vector<aliasData>& list) {
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i].Alias.empty()) list[i].Alias = AliasOfTarget(list[i].TargetPath);
    int32_t n = 1;
    for (size_t j = 0; j < i; ++j)
      if (SameText(list[j].Alias, list[i].Alias)) ++n;
    list[i].Number = n;
  }
}

namespace {

// One row of the preference table: the ini key, the text used when the key is missing, and the
// member it fills. Load and save walk the same rows, so their keys always match.
struct PrefKey {
  std::string_view key;
  std::string_view def;
  std::string HTMLPreferences::*field;
};

const PrefKey kPrefKeys[] = {
    {names::kWebServerHtmlHeader, "", &HTMLPreferences::HtmlHeader},
    {names::kWebServerHtmlFooter, "", &HTMLPreferences::HtmlFooter},
    {names::kHTTPDefaultPageTitle, "Folder Listing..", &HTMLPreferences::Title},
    {"DefaultPageBackgroundColor", "#", &HTMLPreferences::BackgroundColor},
    {"DefaultPageTopPanelColor", "#", &HTMLPreferences::TopPanelColor},
    {"DefaultPageOddRowColor", "#", &HTMLPreferences::OddRowColor},
    {"DefaultPageEvenRowColor", "#", &HTMLPreferences::EvenRowColor},
    {"DefaultPageLinkColor", "#", &HTMLPreferences::LinkColor},
    {"DefaultPageActiveLinkColor", "#", &HTMLPreferences::ActiveLinkColor},
    {"DefaultPageVisitedLinkColor", "#", &HTMLPreferences::VisitedLinkColor},
    {"DefaultPagePlainTextColor", "#", &HTMLPreferences::PlainTextColor},
    {"DefaultPageFontFace", "verdana", &HTMLPreferences::FontFace},
};
// FontSize is an integer, so it stays outside the string table and is read with its own default of
// 1.
constexpr std::string_view kFontSizeKey = "DefaultPageFontSize";

}  // namespace

HTMLPreferences LoadHTMLPreferences(const IniFile& ini, std::string_view section) {
  HTMLPreferences p;
  for (const auto& k : kPrefKeys) p.*k.field = ini.ReadString(section, k.key, k.def);
  p.FontSize = ini.ReadInteger(section, kFontSizeKey, 1);
  return p;
}

void SaveHTMLPreferences(IniFile& ini, std::string_view section, const HTMLPreferences& prefs) {
  for (const auto& k : kPrefKeys) ini.WriteString(section, k.key, prefs.*k.field);
  ini.WriteInteger(section, kFontSizeKey, prefs.FontSize);
}

perDirectoryPermissions NewEntryPermissions() {
  perDirectoryPermissions p;
  p.Download = p.Inherit = p.List = 1;
  return p;
}

perDirectoryPermissions CombinePermissions(const perDirectoryPermissions& a,
                                           const perDirectoryPermissions& b) {
  perDirectoryPermissions p;
  // Flags are ORed as bytes, so a nonzero flag in either input gives a nonzero result. For
  // example, Upload 1 with Upload 0 yields 1.
  p.CreateFolder = a.CreateFolder | b.CreateFolder;
  p.RemoveFolder = a.RemoveFolder | b.RemoveFolder;
  p.Upload = a.Upload | b.Upload;
  p.Delete = a.Delete | b.Delete;
  p.Download = a.Download | b.Download;
  p.Inherit = a.Inherit | b.Inherit;
  p.List = a.List | b.List;
  return p;
}

namespace {
// Letters, digits and ! $ ( ) + , - . / : _ pass through unchanged. Every other byte, including
// space, '%', '?', '#' and '&', becomes %XX.
bool keptInLineURL(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '!' || c == '$' ||
         c == '(' || c == ')' || c == '+' || c == ',' || c == '-' || c == '.' || c == '/' || c == ':' || c == '_';
}
}  // namespace

std::string ConvertLineURL(std::string_view text) { return PercentEncode(text, keptInLineURL); }

// The listing pages write a link per row: the bytes kept as they are come from a table.
void AppendLineURL(std::string& out, std::string_view text) {
  // Built once on first use from keptInLineURL, so each byte's test is a single lookup while
  // keeping exactly the bytes ConvertLineURL keeps.
  static const auto kKept = [] {
    std::array<bool, 256> kept{};
    for (int c = 0; c < 256; ++c) kept[static_cast<size_t>(c)] = keptInLineURL(static_cast<unsigned char>(c));
    return kept;
  }();
  AppendPercentEncoded(out, text, [](unsigned char c) { return kKept[c]; });
}

}  // namespace bv::shell
