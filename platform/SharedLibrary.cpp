#include "platform/SharedLibrary.h"

#include <dlfcn.h>
#include <link.h>

#include <climits>
#include <cstdlib>

namespace plat {
namespace {

void takeError(std::string* error, const std::string& fallback) {
  const char* text = ::dlerror();
  if (error != nullptr) *error = text != nullptr ? text : fallback;
}

}  // namespace

void* OpenSharedLibrary(const std::string& path, std::string* error) {
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) takeError(error, path + ": cannot open shared object file");
  return handle;
}

void* FindLibrarySymbol(void* handle, const char* name) {
  if (handle == nullptr || name == nullptr) return nullptr;
  return ::dlsym(handle, name);
}

bool CloseSharedLibrary(void* handle, std::string* error) {
  if (handle == nullptr) return false;
  if (::dlclose(handle) == 0) return true;
  takeError(error, "cannot close shared object");
  return false;
}

std::string CanonicalLibraryPath(const std::string& path) {
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) return path;
  return resolved;
}

std::string LoadedLibraryPath(void* handle) {
  link_map* map = nullptr;
  if (handle == nullptr || ::dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr || map->l_name == nullptr)
    return {};
  return map->l_name;
}

}  // namespace plat
