/*
 * Builds country lookups on an object the object broker makes: the factory creates the object and
 * finds the id of LookUpFullName once, then each lookup calls that id with the address.
 */
#include "engine/accounts/CountryLookup.h"

#include "platform/ObjectBroker.h"

namespace bv::accounts {
namespace {

class BrokerCountryLookup final : public CountryLookup {
 public:
  BrokerCountryLookup(std::unique_ptr<BrokerObject> object, int methodId)
      : object_(std::move(object)), methodId_(methodId) {}

  bool LookUpFullName(std::string_view address, std::string& name) const override {
    OwnedString result;
    // name is written only after a successful call, so a failed call leaves the caller's string
    // unchanged.
    if (!object_->call(methodId_, {address}, result)) return false;
    name = result.str();
    return true;
  }

 private:
  std::unique_ptr<BrokerObject> object_;
  int methodId_;
};

}  // namespace

CountryLookupFactory BrokerCountryLookupFactory() {
  return [](std::string* error) -> std::unique_ptr<CountryLookup> {
    std::unique_ptr<BrokerObject> object = ObjectBroker::instance().create(kCountryLookupClass, error);
    if (!object) return nullptr;
    const int id = object->methodId("LookUpFullName");
    // A negative id means the object lacks the method, and the object is dropped.
    if (id < 0) {
      if (error != nullptr) *error = "the country lookup object has no method LookUpFullName";
      return nullptr;
    }
    return std::make_unique<BrokerCountryLookup>(std::move(object), id);
  };
}

}  // namespace bv::accounts
