// SharedLibrary: one shared object loaded at run time (dlopen) and its symbols.
//
// open() loads a file by path (a name without '/' goes through the dynamic
// linker's own search) with every symbol bound at once and kept local; close()
// or the destructor unloads it. A failed open keeps the loader's reason in
// error(). loadedPath() names the file the linker actually mapped.
//
// Owner: whoever holds the object frees it; the object is not shared between
// threads without the holder's own lock (dlopen/dlsym themselves are
// thread-safe).
#pragma once

#include <string>

namespace plat {

class SharedLibrary {
 public:
  SharedLibrary() = default;
  ~SharedLibrary();
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;

  // False (error() set) when the file cannot be loaded; an open library is
  // closed first.
  bool open(const std::string& file);
  void close();
  // Forgets the library without unloading it: it stays mapped for the life of
  // the process.
  void keepLoaded() { handle_ = nullptr; }
  bool isOpen() const { return handle_ != nullptr; }
  // The entry point of that name, or nullptr.
  void* symbol(const char* name) const;
  const std::string& error() const { return error_; }
  // Path of the mapped file ("" when not open).
  std::string loadedPath() const;

  static bool FileExists(const std::string& path);

 private:
  void* handle_ = nullptr;
  std::string error_;
};

}  // namespace plat
