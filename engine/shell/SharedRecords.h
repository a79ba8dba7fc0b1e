// Value records that travel between the account classes, the servers and the
// administration endpoint, and the URL escaping of listing links.
//
// API summary
//   aliasData {TargetPath, Alias, Number}; AliasOfTarget(target);
//     NumberAliases(list)  (Number = 1 + earlier entries with the same alias, no case)
//   HTMLPreferences {13 fields}; LoadHTMLPreferences(ini, section);
//     SaveHTMLPreferences(ini, section, prefs)
//   perDirectoryPermissions {7 flags}; NewEntryPermissions(); CombinePermissions(a, b)
//   ConvertLineURL(text)   bytes outside ! $ ( ) + , - . / 0-9 : A-Z _ a-z -> %XX
//   AppendLineURL(out, text)  the same, appended
// Plain values: no locks; copy freely.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace bv::shell {

class IniFile;

struct aliasData {
  std::string TargetPath;
  std::string Alias;
  int32_t Number = 0;
};

// The last component of the target after one trailing '/' is removed; "root" for "/".
std::string AliasOfTarget(std::string_view targetPath);
// Sets Alias from TargetPath when empty, then Number for every entry in order.
void NumberAliases(std::vector<aliasData>& list);

struct HTMLPreferences {
  std::string HtmlHeader;
  std::string HtmlFooter;
  std::string Title;
  std::string BackgroundColor;
  std::string TopPanelColor;
  std::string OddRowColor;
  std::string EvenRowColor;
  std::string LinkColor;
  std::string ActiveLinkColor;
  std::string VisitedLinkColor;
  std::string PlainTextColor;
  std::string FontFace;
  int32_t FontSize = 0;
  bool operator==(const HTMLPreferences&) const = default;
};

// Reads the thirteen keys of a domain's section with their defaults ("Folder
// Listing..", colours "#", "verdana", 1).
HTMLPreferences LoadHTMLPreferences(const IniFile& ini, std::string_view section);
void SaveHTMLPreferences(IniFile& ini, std::string_view section, const HTMLPreferences& prefs);

struct perDirectoryPermissions {
  uint8_t CreateFolder = 0;
  uint8_t RemoveFolder = 0;
  uint8_t Upload = 0;
  uint8_t Delete = 0;
  uint8_t Download = 0;
  uint8_t Inherit = 0;
  uint8_t List = 0;
  bool operator==(const perDirectoryPermissions&) const = default;
};

// Download, Inherit and List set; the others clear.
perDirectoryPermissions NewEntryPermissions();
// Flag-by-flag OR.
perDirectoryPermissions CombinePermissions(const perDirectoryPermissions& a,
                                           const perDirectoryPermissions& b);

std::string ConvertLineURL(std::string_view text);
// The same, appended to out.
void AppendLineURL(std::string& out, std::string_view text);

}  // namespace bv::shell
