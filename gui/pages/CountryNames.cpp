/*
 * Builds the list of names a country rule may hold on first use and keeps it for the program's
 * life, and answers whether a name is on that list, ignoring case.
 */
#include "gui/pages/CountryNames.h"

#include "engine/accounts/ftpAccessRules.h"
#include "geoip/CountryTable.h"

namespace bv::gui {

// The lambda runs on the first call only; every later caller gets the same static list.
const QStringList& CountryRuleNames() {
  static const QStringList names = [] {
    QStringList out;
    out << QString::fromUtf8(accounts::kLanSubnetCountry.data(), static_cast<qsizetype>(accounts::kLanSubnetCountry.size()));
    // Index 0 ("--", no answer) and 1 ("-", no country) are not countries.
    for (std::size_t i = geolocus::kNoCountry + 1; i < geolocus::kCountryCount; ++i)
      out << QString::fromUtf8(geolocus::kCountryNames[i]);
    return out;
  }();
  return names;
}

bool IsCountryRuleName(const QString& name) {
  // A linear scan of the cached list; the first case-insensitive match ends it.
  for (const QString& n : CountryRuleNames())
    if (n.compare(name, Qt::CaseInsensitive) == 0) return true;
  return false;
}

}  // namespace bv::gui
