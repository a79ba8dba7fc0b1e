// The library's export to the object broker: class "Geolocus.Country" (also
// "Geolocus.Country.1"), methods found by name ignoring case and called with text
// arguments; every result is a new buffer the caller frees.
//
// Objects are free-threaded: the table is read-only and a call uses only locals.
#include <cstring>
#include <new>
#include <string_view>

#include "geoip/BuiltInTable.h"
#include "geoip/Country.h"
#include "platform/BrokerAbi.h"
#include "platform/OwnedString.h"

namespace geolocus {
namespace {

// Method ids keep the numbering the class has always had.
enum MethodId : int {
  kLookUpShortName = 1,
  kLookUpLongName = 2,
  kLookUpFullName = 3,
  kCountryCodeToName = 4,
  kVersion = 6,
};

struct MethodEntry {
  const char* name;
  int id;
  size_t argCount;
};

constexpr MethodEntry kMethods[] = {
    {"LookUpShortName", kLookUpShortName, 1},  {"LookUpLongName", kLookUpLongName, 1},
    {"LookUpFullName", kLookUpFullName, 1},    {"CountryCodeToName", kCountryCodeToName, 1},
    {"Version", kVersion, 0},
};

struct CountryObject {
  BvBrokerObject base;  // first member: the broker sees a BvBrokerObject*
  Country country;
};

void release(BvBrokerObject* self) { delete reinterpret_cast<CountryObject*>(self); }

int findMethod(BvBrokerObject*, const char* name) {
  if (name == nullptr) return -1;
  for (const MethodEntry& m : kMethods)
    if (equalsIgnoringCase(name, m.name)) return m.id;
  return -1;
}

int invoke(BvBrokerObject* self, int id, const BvBrokerText* args, size_t argCount, char** result) {
  if (result == nullptr) return BV_BROKER_E_FAILED;
  *result = nullptr;
  const MethodEntry* method = nullptr;
  for (const MethodEntry& m : kMethods)
    if (m.id == id) method = &m;
  if (method == nullptr) return BV_BROKER_E_NO_METHOD;
  if (argCount != method->argCount) return BV_BROKER_E_ARGUMENTS;
  // A missing argument text reads as empty text.
  std::string_view arg;
  if (argCount == 1 && args != nullptr && args[0].data != nullptr) arg = std::string_view(args[0].data, args[0].size);

  const Country& c = reinterpret_cast<CountryObject*>(self)->country;
  std::string_view answer;
  switch (id) {
    case kLookUpShortName: answer = c.LookUpShortName(arg); break;
    case kLookUpLongName: answer = c.LookUpLongName(arg); break;
    case kLookUpFullName: answer = c.LookUpFullName(arg); break;
    case kCountryCodeToName: answer = c.CountryCodeToName(arg); break;
    case kVersion: answer = Country::Version(); break;
    default: return BV_BROKER_E_NO_METHOD;
  }
  *result = bv::ownedStringAlloc(answer);
  return *result != nullptr ? BV_BROKER_OK : BV_BROKER_E_NO_MEMORY;
}

constexpr BvBrokerMethods kCountryMethods = {BV_BROKER_ABI_VERSION, release, findMethod, invoke};

}  // namespace
}  // namespace geolocus

extern "C" __attribute__((visibility("default"))) int bvBrokerCreateObject(const char* className,
                                                                          BvBrokerObject** out) {
  using namespace geolocus;
  if (out == nullptr) return BV_BROKER_E_FAILED;
  *out = nullptr;
  if (className == nullptr ||
      !(equalsIgnoringCase(className, "Geolocus.Country") || equalsIgnoringCase(className, "Geolocus.Country.1")))
    return BV_BROKER_E_NO_CLASS;
  auto* object = new (std::nothrow) CountryObject{BvBrokerObject{&kCountryMethods}, Country(builtInTable())};
  if (object == nullptr) return BV_BROKER_E_NO_MEMORY;
  *out = &object->base;
  return BV_BROKER_OK;
}
