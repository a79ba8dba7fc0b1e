#include "platform/SharedLibrary.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>

namespace plat {

SharedLibrary::~SharedLibrary() { close(); }

bool SharedLibrary::open(const std::string& file) {
  close();
  error_.clear();
  handle_ = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    const char* e = ::dlerror();
    error_ = e != nullptr ? e : file;
    return false;
  }
  return true;
}

void SharedLibrary::close() {
  if (handle_ == nullptr) return;
  ::dlclose(handle_);
  handle_ = nullptr;
}

void* SharedLibrary::symbol(const char* name) const {
  if (handle_ == nullptr) return nullptr;
  return ::dlsym(handle_, name);
}

std::string SharedLibrary::loadedPath() const {
  if (handle_ == nullptr) return {};
  link_map* map = nullptr;
  if (::dlinfo(handle_, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr || map->l_name == nullptr) return {};
  return map->l_name;
}

bool SharedLibrary::FileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace plat
