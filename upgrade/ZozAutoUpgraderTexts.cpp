/*
 * Holds the English texts of the upgrader, maps a locale name to a language identifier and that to
 * a ZozAutoUpgraderLanguage, and answers texts by resource-style numbers. The chosen language
 * lives only in the atomic g_language. UpgraderLanguage resolves it from the environment on first
 * use, and SetUpgraderLanguage overwrites it. UpgraderText adds that language's base to a text
 * number, and UpgraderStringTable maps the number back onto kEnglish.
 */
#include "upgrade/ZozAutoUpgraderTexts.h"

#include <atomic>
#include <cctype>
#include <cstdlib>

namespace zoz {
namespace {

// Indexed by UpgraderTextNo, so this order must match that enum entry for entry.
constexpr const char* kEnglish[kUpgraderTextCount] = {
    "Application update wizard",
    "Downloading files...",
    "Upgrade completed!",
    "Current file",
    "All files",
    "Downloading file from",
    "File size: %.1f Kb",
    "Transfer rate: %.1f Kb/s",
    "Estimated time left: %d:%.2d:%.2d",
    "Downloading %d of %d",
    "The update of %s has been successfully completed.\n\nPress the OK button to restart program.",
    "Enter password",
    "User Name",
    "Password",
    "&Yes",
    "&No",
    "&OK",
    "&Cancel",
    "&Next >",
    "&Later",
    "Warning",
    "Error",
    "Preparing. . .",
    "A newer version of %s was released.\n%s\nDo you want to update your version with the latest one?",
    "Newer version not found. You actually are\nusing most recent version of this program.",
    "File which contains upgrade information was not found on developer's site.",
    "Host %s unreachable.\n\nPlease check your Internet connection and\ntry to upgrade this software again later.",
    "The update is not completed.\nWould you like to abort upgrading?",
    "File %s not found or inaccessible.\n\nTry to skip this file and continue upgrade?",
    "Access to remote file \"%s\" is password protected.\n\nPlease enter your username and password (received "
    "after registration) to continue software upgrade.",
    "Connection with remote server lost.\n\nPlease restore connection and try to\nupgrade this software again "
    "later.",
};

// Must equal the number of enum values from wlEnglish to wlNorwegian, because kPrimaryIds entry i
// stands for language i + 1 and PickUpgraderLanguage casts i + 1 back.
constexpr int kLanguageCount = 28;  // wlEnglish .. wlNorwegian

// Primary language identifiers of languages 1..28, in order.
constexpr uint16_t kPrimaryIds[kLanguageCount] = {
    0x09, 0x19, 0x07, 0x0C, 0x0A, 0x16, 0x16, 0x10, 0x13, 0x06, 0x1D, 0x0B, 0x25, 0x22,
    0x15, 0x05, 0x0E, 0x18, 0x03, 0x2D, 0x36, 0x04, 0x04, 0x21, 0x3E, 0x0F, 0x1F, 0x14,
};

// Locale language codes of the same identifiers.
struct LocaleCode {
  const char* code;
  uint16_t primary;
};
// Several codes may share one identifier. A code not listed leaves the default set in
// LanguageIdFromLocale.
constexpr LocaleCode kLocaleCodes[] = {
    {"en", 0x09}, {"ru", 0x19}, {"de", 0x07}, {"fr", 0x0C}, {"es", 0x0A}, {"pt", 0x16}, {"it", 0x10},
    {"nl", 0x13}, {"da", 0x06}, {"sv", 0x1D}, {"fi", 0x0B}, {"et", 0x25}, {"uk", 0x22}, {"pl", 0x15},
    {"cs", 0x05}, {"hu", 0x0E}, {"ro", 0x18}, {"ca", 0x03}, {"eu", 0x2D}, {"af", 0x36}, {"zh", 0x04},
    {"id", 0x21}, {"ms", 0x3E}, {"is", 0x0F}, {"tr", 0x1F}, {"no", 0x14}, {"nb", 0x14}, {"nn", 0x14},
};

// Sublanguages that decide between two languages of one primary identifier.
struct Territory {
  uint16_t primary;
  const char* territory;
  uint16_t sub;
};
constexpr Territory kTerritories[] = {
    {0x16, "BR", 1}, {0x16, "PT", 2},                                                 // Portuguese
    {0x04, "TW", 1}, {0x04, "CN", 2}, {0x04, "HK", 3}, {0x04, "SG", 4}, {0x04, "MO", 5},  // Chinese
};

// The sublanguage sits above the low 10 bits: primary p with sub 2 gives p + 2048.
constexpr uint16_t makeLanguageId(uint16_t primary, uint16_t sub) {
  return static_cast<uint16_t>((sub << 10) | primary);
}

std::atomic<int> g_language{-1};  // resolved language; -1 until first asked

// The first variable that is set and non-empty decides, even when it names a locale not listed,
// which then resolves to English.
ZozAutoUpgraderLanguage systemLanguage() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(name);
    if (v && *v) return PickUpgraderLanguage(LanguageIdFromLocale(v));
  }
  return ZozAutoUpgraderLanguage::wlEnglish;
}

}  // namespace

uint16_t UpgraderTextBase(ZozAutoUpgraderLanguage language) {
  // For wlRussian: 100 - 24586 = -24486, which as an unsigned 16-bit number is 41050.
  return static_cast<uint16_t>(50 * static_cast<int>(language) - 24586);
}

ZozAutoUpgraderLanguage PickUpgraderLanguage(uint16_t languageId) {
  const uint16_t primary = languageId & 0x3FF, sub = languageId >> 10;
  // Portuguese and Chinese are settled before the loop because each has two entries in
  // kPrimaryIds, and the loop would return the first of the pair.
  if (primary == 0x16)
    return sub == 1 ? ZozAutoUpgraderLanguage::wlPortugueseBrazilian : ZozAutoUpgraderLanguage::wlPortuguese;
  if (primary == 0x04)
    return sub == 2 ? ZozAutoUpgraderLanguage::wlChineseSimplified : ZozAutoUpgraderLanguage::wlChineseTraditional;
  for (int i = 0; i < kLanguageCount; ++i)
    if (kPrimaryIds[i] == primary) return static_cast<ZozAutoUpgraderLanguage>(i + 1);
  return ZozAutoUpgraderLanguage::wlEnglish;
}

uint16_t LanguageIdFromLocale(std::string_view localeName) {
  std::string lang, territory;
  size_t i = 0;
  // Only letters form the language, and only letters after a '_' form the territory. So
  // "pt_BR.UTF-8" gives "pt" and "BR", while "de-DE" gives "de" with no territory.
  for (; i < localeName.size() && std::isalpha(static_cast<unsigned char>(localeName[i])); ++i)
    lang += static_cast<char>(std::tolower(static_cast<unsigned char>(localeName[i])));
  if (i < localeName.size() && localeName[i] == '_')
    for (++i; i < localeName.size() && std::isalpha(static_cast<unsigned char>(localeName[i])); ++i)
      territory += static_cast<char>(std::toupper(static_cast<unsigned char>(localeName[i])));
  uint16_t primary = 0x09;
  for (const LocaleCode& c : kLocaleCodes)
    if (lang == c.code) primary = c.primary;
  // With no matching territory the sublanguage stays 1, so plain "pt" picks wlPortugueseBrazilian
  // and plain "zh" picks wlChineseTraditional.
  uint16_t sub = 1;
  for (const Territory& t : kTerritories)
    if (t.primary == primary && territory == t.territory) sub = t.sub;
  return makeLanguageId(primary, sub);
}

void SetUpgraderLanguage(ZozAutoUpgraderLanguage language) {
  // Resolving wlAuto here means g_language never holds wlAuto after a set.
  if (language == ZozAutoUpgraderLanguage::wlAuto) language = systemLanguage();
  g_language.store(static_cast<int>(language));
}

ZozAutoUpgraderLanguage UpgraderLanguage() {
  int l = g_language.load();
  if (l < 0) {
    int chosen = static_cast<int>(systemLanguage());
    // Two first callers may both resolve. The exchange keeps whichever value landed first,
    // including one stored meanwhile by SetUpgraderLanguage, and the reload returns it.
    g_language.compare_exchange_strong(l, chosen);
    l = g_language.load();
  }
  return static_cast<ZozAutoUpgraderLanguage>(l);
}

std::string UpgraderStringTable(uint16_t id) {
  switch (id) {
    case kTitlePlaceholderId: return "<AppTitle>";
    case kTitleFixedWordId: return "Untitled";
    case kWizardCaptionId: return "Auto Upgrade";
    default: break;
  }
  // Every language block carries the English texts.
  for (int l = 1; l <= kLanguageCount; ++l) {
    // Each language block is tried in turn. An id in the gap after a block (base + 31 to base +
    // 49) matches none and gives "".
    const int n = id - UpgraderTextBase(static_cast<ZozAutoUpgraderLanguage>(l));
    if (n >= 0 && n < kUpgraderTextCount) return kEnglish[n];
  }
  return {};
}

std::string UpgraderText(int n) {
  if (n < 0 || n >= kUpgraderTextCount) return {};
  return UpgraderStringTable(static_cast<uint16_t>(UpgraderTextBase(UpgraderLanguage()) + n));
}

}  // namespace zoz
