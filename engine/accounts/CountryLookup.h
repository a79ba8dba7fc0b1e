// The country lookup an FTP server's access rules use.
//
// The engine reaches the lookup library through the object broker by the class name
// "Geolocus.Country" and calls "LookUpFullName" by name. Tests inject their own
// lookup through a factory. Objects are free-threaded: the database creates one on the
// service thread and the FTP worker threads call it at once without a lock.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace bv {
class BrokerObject;
}

namespace bv::accounts {

class CountryLookup {
 public:
  virtual ~CountryLookup() = default;
  // The upper-case English country name of a dotted quad, "-" for no country, "--" for
  // a malformed address. False when the call itself failed.
  virtual bool LookUpFullName(std::string_view address, std::string& name) const = 0;
};

// Makes a lookup, or returns nullptr and says why.
using CountryLookupFactory = std::function<std::unique_ptr<CountryLookup>(std::string* error)>;

inline constexpr std::string_view kCountryLookupClass = "Geolocus.Country";

// The factory the engine uses: the broker's "Geolocus.Country" object.
CountryLookupFactory BrokerCountryLookupFactory();

}  // namespace bv::accounts
