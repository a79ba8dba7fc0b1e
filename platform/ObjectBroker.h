// ObjectBroker: creates objects of loadable libraries by class name and calls
// their methods by name (late binding).
//
// API summary
//   auto& broker = bv::ObjectBroker::instance();
//   std::string error;
//   std::unique_ptr<bv::BrokerObject> obj = broker.create("Geolocus.Country", &error);
//   if (!obj) { log(error); fail closed; }
//   bv::OwnedString name;
//   if (obj->call("LookUpFullName", {"192.0.2.1"}, name, &error)) use(name.view());
//   // faster repeated calls: resolve the id once
//   int id = obj->methodId("LookUpFullName");          // -1 when unknown
//   obj->call(id, {address}, name, &error);
//
// Class name to library: "Lib.Class" (text before the first '.') is served by
// "libLib.so". It is looked up in this order: a path given with registerLibrary,
// the folder of the running program, folders added with addSearchDirectory (in
// order), then the dynamic linker's own search. The library exports the factory
// described in BrokerAbi.h. A loaded library stays loaded until the process ends.
//
// Threads: create, registerLibrary and addSearchDirectory may be called from any
// thread. A BrokerObject may be called from several threads at once when its
// library says its objects are free-threaded (the country lookup is); it is freed
// by its owner (unique_ptr), which releases the library object.
#pragma once

#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/BrokerAbi.h"
#include "platform/OwnedString.h"

namespace bv {

class BrokerObject {
 public:
  explicit BrokerObject(BvBrokerObject* object) noexcept : object_(object) {}
  ~BrokerObject();
  BrokerObject(const BrokerObject&) = delete;
  BrokerObject& operator=(const BrokerObject&) = delete;

  // Id of a method by name, ignoring ASCII case; -1 when the object has none.
  int methodId(std::string_view name) const;

  // Calls a method with text arguments. True and result set on success; false,
  // result emptied and error (when given) describing the failure otherwise.
  bool call(std::string_view method, std::initializer_list<std::string_view> args,
            OwnedString& result, std::string* error = nullptr) const;
  bool call(int methodId, std::initializer_list<std::string_view> args, OwnedString& result,
            std::string* error = nullptr) const;

 private:
  BvBrokerObject* object_;
};

class ObjectBroker {
 public:
  static ObjectBroker& instance();

  ObjectBroker() = default;
  ObjectBroker(const ObjectBroker&) = delete;
  ObjectBroker& operator=(const ObjectBroker&) = delete;

  // New object of the class, or nullptr with error (when given) saying why:
  // bad class name, library not found or not loadable, no factory, class refused.
  std::unique_ptr<BrokerObject> create(std::string_view className, std::string* error = nullptr);

  // Serves the library part of class names ("Lib" of "Lib.Class") from this file.
  void registerLibrary(std::string_view libraryPart, std::string path);
  void addSearchDirectory(std::string directory);

  // "libLib.so" for "Lib.Class"; empty when the name has no library part.
  static std::string libraryFileName(std::string_view className);

 private:
  BvBrokerCreateObjectFn loadFactory(const std::string& libraryPart, std::string* error);

  std::mutex mutex_;
  std::map<std::string, std::string> registered_;       // library part -> path
  std::vector<std::string> searchDirs_;
  std::map<std::string, BvBrokerCreateObjectFn> factories_;  // library part -> factory
};

}  // namespace bv
