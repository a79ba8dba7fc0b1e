// The texts of the auto-upgrader and its dialogs: a string table numbered as resources
// are, one block of 31 entries per language.
//
//   Entry n (0..30) of language L has the number UpgraderTextBase(L) + n, where the base
//   is 40950 + 50 * L taken as an unsigned 16-bit number (English: 41000..41030).
//   Entries 40997..40999 belong to no language: the title placeholder, the fixed word
//   that a title must hold to be replaced by it, and the wizard's engraved caption.
//
// Every language carries the English texts: translations are not part of this program.
// The language only moves the base. wlAuto picks one from the locale (LC_ALL,
// LC_MESSAGES, LANG) once, when first asked; SetUpgraderLanguage moves the base for the
// whole process, and setting wlAuto picks again.
//
// Threads: any; the base is one atomic value.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zoz {

enum class ZozAutoUpgraderLanguage : int {
  wlAuto,
  wlEnglish, wlRussian, wlGerman, wlFrench, wlSpanish, wlPortuguese, wlPortugueseBrazilian, wlItalian,
  wlDutch, wlDanish,
  wlSwedish, wlFinnish, wlEstonian, wlUkrainian, wlPolish, wlCzech, wlHungarian, wlRomanian, wlCatalan,
  wlBasque,
  wlAfrikaans, wlChineseTraditional, wlChineseSimplified, wlIndonesian, wlMalay, wlIcelandic, wlTurkish,
  wlNorwegian,
};

inline constexpr int kUpgraderTextCount = 31;
inline constexpr uint16_t kTitlePlaceholderId = 40997;  // "<AppTitle>"
inline constexpr uint16_t kTitleFixedWordId = 40998;
inline constexpr uint16_t kWizardCaptionId = 40999;

// Numbers of the texts, as the component and the dialogs use them.
enum UpgraderTextNo : int {
  txWizardCaption = 0, txDownloadingFiles, txUpgradeCompleted, txCurrentFile, txAllFiles,
  txDownloadingFrom, txFileSize, txTransferRate, txTimeLeft, txDownloadingNofM,
  txUpdateDone, txEnterPassword, txUserName, txPassword, txYes, txNo, txOK, txCancel, txNext, txLater,
  txWarning, txError, txPreparing, txNewerVersion, txNoNewerVersion, txNoInfoFile, txHostUnreachable,
  txAbortQuestion, txFileNotFound, txPasswordProtected, txConnectionLost,
};

uint16_t UpgraderTextBase(ZozAutoUpgraderLanguage language);

// The language the system's language identifier stands for (primary language in the
// low 10 bits, sublanguage above): Portuguese and Chinese by sublanguage, the others by
// their primary identifier, else English.
ZozAutoUpgraderLanguage PickUpgraderLanguage(uint16_t languageId);
// A locale name ("pt_BR.UTF-8", "de", "C") as such an identifier; English for "C",
// "POSIX", empty and unknown names.
uint16_t LanguageIdFromLocale(std::string_view localeName);

void SetUpgraderLanguage(ZozAutoUpgraderLanguage language);
// The language in use (wlAuto resolved).
ZozAutoUpgraderLanguage UpgraderLanguage();

// Entry n of the language in use; an entry number outside the table gives "".
std::string UpgraderText(int n);
// Any entry by its number; "" when the table has none.
std::string UpgraderStringTable(uint16_t id);

// printf-style formatting of a table text with its arguments (the texts carry %s, %d,
// %.1f and %.2d): the format is ours, the arguments may be anything.
template <class... Args>
std::string FormatUpgraderText(int n, Args... args);

}  // namespace zoz

#include <cstdio>
#include <vector>

template <class... Args>
std::string zoz::FormatUpgraderText(int n, Args... args) {
  std::string format = UpgraderText(n);
  if constexpr (sizeof...(Args) == 0) {
    return format;
  } else {
    const int size = std::snprintf(nullptr, 0, format.c_str(), args...);
    if (size <= 0) return format;
    std::vector<char> buf(static_cast<size_t>(size) + 1);
    std::snprintf(buf.data(), buf.size(), format.c_str(), args...);
    return std::string(buf.data(), static_cast<size_t>(size));
  }
}
