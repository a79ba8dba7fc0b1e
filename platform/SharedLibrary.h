// SharedLibrary: loading shared objects and finding their exported symbols.
//
// API summary
//   std::string error;
//   void* handle = plat::OpenSharedLibrary("/srv/ext/app.so", &error);  // nullptr + error
//   void* fn = plat::FindLibrarySymbol(handle, "HttpExtensionProc");     // nullptr if absent
//   plat::CloseSharedLibrary(handle);                                    // false + error
//   std::string key = plat::CanonicalLibraryPath("ext/../ext/app.so");   // realpath or as given
//   std::string file = plat::LoadedLibraryPath(handle);                  // the file the linker mapped
//   for (const std::string& f : plat::LibrarySearchFolders()) ...         // where a bare name is sought
//
// Libraries are opened with every symbol bound at once (a missing dependency fails
// the open, not a later call) and with their symbols kept local, so two libraries
// may export the same names. The system counts opens per library: each successful
// open needs one close, and the code is unmapped at the last close.
//
// Threads: all functions may be called from any thread; error texts are taken on
// the calling thread right after the failing call.
#pragma once

#include <string>
#include <vector>

namespace plat {

void* OpenSharedLibrary(const std::string& path, std::string* error = nullptr);
void* FindLibrarySymbol(void* handle, const char* name);
bool CloseSharedLibrary(void* handle, std::string* error = nullptr);

// The absolute path with every symbolic link resolved, when the file exists;
// otherwise the path as given (a bare name left to the linker's search).
std::string CanonicalLibraryPath(const std::string& path);

// The folders the linker may take a bare name (no '/') from when this program opens it:
// the program's own search list (LD_LIBRARY_PATH as the process started, its run path,
// the system's folders) and the folders of the system's library cache (/etc/ld.so.conf
// and what it includes). Read once per process.
const std::vector<std::string>& LibrarySearchFolders();

// The file an open library was mapped from (a bare name resolved by the linker's
// search); empty for no handle.
std::string LoadedLibraryPath(void* handle);

}  // namespace plat
