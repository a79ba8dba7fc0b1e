/*
 * Wraps dlopen, dlsym and dlclose and lists the folders the dynamic loader searches. searchFolders
 * asks the loader for the main program's search path through dlinfo, adds the absolute folders in
 * /etc/ld.so.conf and its includes, then sorts them and drops duplicates; LibrarySearchFolders
 * computes the list once. Errors come from dlerror, with a fallback text when it has none.
 */
#include "platform/SharedLibrary.h"

#include <dlfcn.h>
#include <glob.h>
#include <link.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <memory>

namespace plat {
namespace {

void takeError(std::string* error, const std::string& fallback) {
  const char* text = ::dlerror();
  // dlerror also clears the pending error, so it is read exactly once per failure.
  if (error != nullptr) *error = text != nullptr ? text : fallback;
}

// The folders a configuration file of the library cache names, includes followed (a
// relative pattern taken from the including file's folder). Depth bounds include loops.
void cacheFolders(const std::string& file, std::vector<std::string>& out, int depth) {
  std::ifstream in(file);
  std::string line;
  // Depth 0 is the top file; a file reached through eight nested includes is not read, which ends
  // include loops.
  while (depth < 8 && std::getline(in, line)) {
    line.erase(std::min(line.find('#'), line.size()));
    std::vector<std::string> words;
    for (size_t i = 0; i < line.size();) {
      const size_t end = std::min(line.find_first_of(" \t,:=", i), line.size());
      if (end > i) words.push_back(line.substr(i, end - i));
      i = end + 1;
    }
    // hwcap lines name no folders and are skipped.
    if (words.empty() || words.front() == "hwcap") continue;
    if (words.front() != "include") {
      for (const std::string& w : words)
        if (w.front() == '/') out.push_back(w);
      continue;
    }
    for (size_t i = 1; i < words.size(); ++i) {
      const std::string pattern = words[i].front() == '/' ? words[i] : file.substr(0, file.rfind('/') + 1) + words[i];
      glob_t found{};
      if (::glob(pattern.c_str(), 0, nullptr, &found) == 0)
        for (size_t n = 0; n < found.gl_pathc; ++n) cacheFolders(found.gl_pathv[n], out, depth + 1);
      ::globfree(&found);
    }
  }
}

std::vector<std::string> searchFolders() {
  std::vector<std::string> out;
  if (void* self = ::dlopen(nullptr, RTLD_LAZY)) {
    Dl_serinfo size{};
    // The first call reports the size and count the full listing needs.
    if (::dlinfo(self, RTLD_DI_SERINFOSIZE, &size) == 0 && size.dls_size >= sizeof(Dl_serinfo)) {
      std::unique_ptr<char[]> buffer(new char[size.dls_size]);
      auto* info = reinterpret_cast<Dl_serinfo*>(buffer.get());
      // RTLD_DI_SERINFO expects the header filled from the size query before it writes the paths.
      info->dls_size = size.dls_size;
      info->dls_cnt = size.dls_cnt;
      if (::dlinfo(self, RTLD_DI_SERINFOSIZE, info) == 0 && ::dlinfo(self, RTLD_DI_SERINFO, info) == 0)
        for (unsigned i = 0; i < info->dls_cnt; ++i) out.emplace_back(info->dls_serpath[i].dls_name);
    }
    ::dlclose(self);
  }
  cacheFolders("/etc/ld.so.conf", out, 0);
  // Sorting drops the loader's search order; the list says which folders are searched, not in what
  // order.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace

const std::vector<std::string>& LibrarySearchFolders() {
  static const std::vector<std::string> folders = searchFolders();
  return folders;
}

void* OpenSharedLibrary(const std::string& path, std::string* error) {
  // RTLD_NOW resolves every symbol at open, so an unresolved one fails here and not at first call.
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
  // A path realpath cannot resolve is returned unchanged.
  if (::realpath(path.c_str(), resolved) == nullptr) return path;
  return resolved;
}

std::string LoadedLibraryPath(void* handle) {
  link_map* map = nullptr;
  // An empty string means the loaded path could not be found.
  if (handle == nullptr || ::dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr || map->l_name == nullptr)
    return {};
  return map->l_name;
}

}  // namespace plat
