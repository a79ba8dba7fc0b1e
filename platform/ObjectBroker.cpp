/*
 * Turns a class name such as "Lib.Class" into a library file, loads that library once, caches its
 * exported factory and creates objects through it. Each object is wrapped in a BrokerObject, which
 * calls methods through the object's own method table and releases the object when it is
 * destroyed. Method results come back as malloc'd buffers that are adopted into OwnedString. A
 * single mutex guards the registered paths, the search folders and the factory cache.
 */
#include "platform/ObjectBroker.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/SharedLibrary.h"

namespace bv {
namespace {

// Calls with more arguments are refused, because the argument views are copied into a stack array
// of this size.
constexpr size_t kMaxArguments = 16;

void setError(std::string* error, std::string text) {
  if (error != nullptr) *error = std::move(text);
}

std::string programDirectory() {
  char buf[PATH_MAX];
  // readlink does not NUL-terminate its output, so the string is built from the n bytes returned.
  // On failure the result is empty, and the program's folder is left out of the search.
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  std::string path(buf, static_cast<size_t>(n));
  size_t slash = path.rfind('/');
  // For example, "/opt/app/bin/server" gives "/opt/app/bin".
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

bool fileExists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

bool validLibraryPart(std::string_view part) {
  // Only letters, digits, '_' and '-' pass, so the file name built from the part cannot contain
  // '/' or '.'.
  if (part.empty() || part.size() > 64) return false;
  for (char c : part) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
              c == '-';
    if (!ok) return false;
  }
  return true;
}

std::string_view libraryPartOf(std::string_view className) {
  size_t dot = className.find('.');
  // "Geolocus.Country" gives "Geolocus". A name with no dot, or one ending in its first dot such
  // as "Lib.", gives an empty part, which validLibraryPart rejects.
  if (dot == std::string_view::npos || dot + 1 >= className.size()) return {};
  return className.substr(0, dot);
}

}  // namespace

BrokerObject::~BrokerObject() {
  if (object_ != nullptr) object_->methods->release(object_);
}

int BrokerObject::methodId(std::string_view name) const {
  std::string z(name);  // the library wants a terminated name
  return object_->methods->findMethod(object_, z.c_str());
}

bool BrokerObject::call(std::string_view method, std::initializer_list<std::string_view> args,
                        OwnedString& result, std::string* error) const {
  int id = methodId(method);
  if (id < 0) {
    result = OwnedString();
    setError(error, "unknown method \"" + std::string(method) + "\"");
    return false;
  }
  return call(id, args, result, error);
}

bool BrokerObject::call(int methodId, std::initializer_list<std::string_view> args, OwnedString& result,
                        std::string* error) const {
  // The result is emptied first, so every failure path leaves it empty.
  result = OwnedString();
  if (args.size() > kMaxArguments) {
    setError(error, "too many arguments");
    return false;
  }
  BvBrokerText texts[kMaxArguments];
  size_t n = 0;
  // The texts point into the caller's views without copying them, so they are valid only for the
  // duration of invoke.
  for (std::string_view a : args) texts[n++] = BvBrokerText{a.data(), a.size()};
  char* raw = nullptr;
  int rc = object_->methods->invoke(object_, methodId, texts, n, &raw);
  if (rc != BV_BROKER_OK) {
    // The library may have allocated a buffer even when the call fails; freeing nullptr does
    // nothing.
    ownedStringFree(raw);
    setError(error, "method call failed with code " + std::to_string(rc));
    return false;
  }
  result = OwnedString::adopt(raw);
  return true;
}

ObjectBroker& ObjectBroker::instance() {
  static ObjectBroker broker;
  return broker;
}

std::string ObjectBroker::libraryFileName(std::string_view className) {
  std::string_view part = libraryPartOf(className);
  if (!validLibraryPart(part)) return {};
  return "lib" + std::string(part) + ".so";
}

void ObjectBroker::registerLibrary(std::string_view libraryPart, std::string path) {
  std::lock_guard lock(mutex_);
  // A later registration of the same part replaces the earlier one. It only matters until that
  // part's factory is cached.
  registered_[std::string(libraryPart)] = std::move(path);
}

void ObjectBroker::addSearchDirectory(std::string directory) {
  std::lock_guard lock(mutex_);
  for (const auto& d : searchDirs_)
    if (d == directory) return;
  searchDirs_.push_back(std::move(directory));
}

// Called with mutex_ held.
BvBrokerCreateObjectFn ObjectBroker::loadFactory(const std::string& part, std::string* error) {
  // A library part is loaded at most once. Later registrations and search folders do not change a
  // cached factory.
  auto known = factories_.find(part);
  if (known != factories_.end()) return known->second;

  std::string file = "lib" + part + ".so";
  std::vector<std::string> candidates;
  auto reg = registered_.find(part);
  if (reg != registered_.end()) candidates.push_back(reg->second);
  std::string own = programDirectory();
  if (!own.empty()) candidates.push_back(own + "/" + file);
  for (const auto& d : searchDirs_) candidates.push_back(d + "/" + file);

  void* handle = nullptr;
  std::string lastError;
  // Paths that do not exist are skipped, and the first one that opens wins. Each failed open
  // overwrites lastError.
  for (const auto& path : candidates) {
    if (!fileExists(path)) continue;
    handle = plat::OpenSharedLibrary(path, &lastError);
    if (handle != nullptr) break;
  }
  // The bare file name is tried only while lastError is still empty, that is, when no candidate
  // open reported an error.
  if (handle == nullptr && lastError.empty())
    handle = plat::OpenSharedLibrary(file, &lastError);  // the linker's own search
  if (handle == nullptr) {
    setError(error, "cannot load " + file + ": " + lastError);
    return nullptr;
  }
  auto factory = reinterpret_cast<BvBrokerCreateObjectFn>(plat::FindLibrarySymbol(handle, BV_BROKER_FACTORY_SYMBOL));
  if (factory == nullptr) {
    // A library without a factory is closed and not cached, so a later create tries to load it
    // again.
    plat::CloseSharedLibrary(handle);
    setError(error, file + " exports no " BV_BROKER_FACTORY_SYMBOL);
    return nullptr;
  }
  factories_[part] = factory;  // the handle stays open for the process's life
  return factory;
}

std::unique_ptr<BrokerObject> ObjectBroker::create(std::string_view className, std::string* error) {
  std::string_view partView = libraryPartOf(className);
  if (!validLibraryPart(partView)) {
    setError(error, "bad class name \"" + std::string(className) + "\"");
    return nullptr;
  }
  BvBrokerCreateObjectFn factory;
  {
    std::lock_guard lock(mutex_);
    // The lock covers only the load. The factory itself runs outside it, so several threads can
    // create objects at once.
    factory = loadFactory(std::string(partView), error);
  }
  if (factory == nullptr) return nullptr;
  std::string name(className);
  BvBrokerObject* object = nullptr;
  int rc = factory(name.c_str(), &object);
  if (rc != BV_BROKER_OK || object == nullptr) {
    setError(error, "class \"" + name + "\" not created (code " + std::to_string(rc) + ")");
    return nullptr;
  }
  // On an interface version mismatch, the object is handed back through its own release, if it has
  // one, and is not wrapped.
  if (object->methods == nullptr || object->methods->abiVersion != BV_BROKER_ABI_VERSION) {
    if (object->methods != nullptr && object->methods->release != nullptr) object->methods->release(object);
    setError(error, "class \"" + name + "\" has an unknown interface version");
    return nullptr;
  }
  return std::make_unique<BrokerObject>(object);
}

}  // namespace bv
