// CountryNames: the names a country rule can hold, taken from the country lookup
// library's own table, so that a rule names exactly what the lookup answers for a
// client (the engine compares them ignoring case).
//
//   CountryRuleNames()          "LAN Subnet" (the engine's name for addresses of the
//                               local network), then every country the lookup knows,
//                               in the order of their two-letter codes
//   IsCountryRuleName("CHILE")  true; also ignoring case; false for names the lookup
//                               never answers (such a rule would match no client)
//
// Immutable; any thread.
#pragma once

#include <QStringList>

namespace bv::gui {

const QStringList& CountryRuleNames();
bool IsCountryRuleName(const QString& name);

}  // namespace bv::gui
