/*
 * Maps client FTP names to real paths, and real folders back to client folders, using string work
 * alone. BuildFilePath joins the name to the current folder, normalises it, and lets
 * ResolveVirtualFolder swap the last '>' component for its alias target through the lookup. It
 * then demands that the result lie inside that target, or inside the home folder when no marker
 * was used. NextDirectory only shapes the CWD text, and DirectoryFromRealPath reverses the mapping
 * by the longest folder prefix.
 */
#include "engine/ftp/FtpVirtualPath.h"

#include "engine/net/ftp/FtpParse.h"
#include "engine/shell/PathHelpers.h"
#include "engine/shell/TextHelpers.h"

namespace bv::ftp {
namespace {

std::string withSlashes(std::string_view text) { return shell::BackslashesToSlashes(text); }

// Every refusal carries the same text, so a caller cannot tell which check failed.
[[noreturn]] void refuse() { throw net::FtpBadParam("Invalid Parameter"); }

std::string withTrailingSlash(std::string_view folder) {
  std::string f(folder);
  shell::AddTrailingSlash(f);
  return f;
}

std::string withoutTrailingSlash(std::string_view folder) {
  // A lone '/' is kept, so the root never becomes empty; "/a//" becomes "/a".
  std::string f(folder);
  while (f.size() > 1 && f.back() == '/') f.pop_back();
  return f;
}

// True when path is folder itself or lies below it (both real paths).
bool liesWithin(std::string_view path, std::string_view folder) {
  const std::string f = withTrailingSlash(folder);
  // With the root as the folder, any absolute path qualifies and the component check below is not
  // reached.
  if (f == "/") return !path.empty() && path.front() == '/';
  const std::string p = withTrailingSlash(path);
  // Both sides end in '/', so "/home/ab" does not pass as lying below "/home/a".
  if (p.compare(0, f.size(), f) != 0) return false;
  // No '.' or '..' component may remain below the folder.
  const std::string_view below = std::string_view(p).substr(f.size());
  size_t pos = 0;
  while (pos < below.size()) {
    size_t slash = below.find('/', pos);
    if (slash == std::string_view::npos) slash = below.size();
    const std::string_view part = below.substr(pos, slash - pos);
    // A leftover '.' or '..' below the folder could lead back out of it, so it fails the test.
    if (part == "." || part == "..") return false;
    pos = slash + 1;
  }
  return true;
}

}  // namespace

bool IsUsableParameter(std::string_view text, size_t maxLength) {
  if (text.size() > maxLength) return false;
  for (unsigned char c : text) {
    // Bytes 0-31 and DEL are refused; bytes of 128 and up, as in UTF-8 names, pass.
    if (c < 32 || c == 127) return false;
  }
  return true;
}

void SplitVirtualFolderName(std::string_view component, std::string& alias, int& number) {
  if (!component.empty() && component.front() == kVirtualFolderMarker) component.remove_prefix(1);
  number = 1;
  const size_t colon = component.find(':');
  if (colon == std::string_view::npos) {
    alias.assign(component);
    return;
  }
  alias.assign(component.substr(0, colon));
  int64_t n = 0;
  // Anything but a positive integer below one million keeps number 1: ">m:0" and ">m:x" both give
  // alias "m", number 1.
  if (shell::ParseInt64(component.substr(colon + 1), n) && n > 0 && n < 1000000) number = static_cast<int>(n);
}

int ResolveVirtualFolder(std::string& path, const AliasLookup& lookup) {
  // Only the last marker counts: for "/>a/>b/x" the ">b" component decides, and everything before
  // it is dropped.
  const size_t start = shell::FindLastVirtualFolderMarker(path);
  if (start == std::string::npos) return 0;
  const size_t end = path.find('/', start);
  const std::string_view component =
      std::string_view(path).substr(start, end == std::string::npos ? std::string::npos : end - start);
  std::string alias;
  int number = 1;
  SplitVirtualFolderName(component, alias, number);
  // An empty alias (a bare ">") or a missing lookup returns 1 and leaves the path untouched.
  if (alias.empty() || !lookup) return 1;
  const std::string target = lookup(alias, number);
  if (target.empty()) return 1;
  const std::string rest = end == std::string::npos ? std::string() : path.substr(end + 1);
  // Example: target "/srv/music/" and "/>music/a/b" give the target joined with "a/b". With
  // nothing after the marker, the target alone is used, without its trailing slash.
  std::string real = rest.empty() ? withoutTrailingSlash(target) : shell::JoinPath(target, rest);
  path = std::move(real);
  return 2;
}

std::string BuildFilePath(std::string_view home, std::string_view folder, std::string_view name,
                          const AliasLookup& lookup) {
  // The raw name is checked before any join, so a NUL or CR never reaches the normaliser.
  if (!IsUsableParameter(name)) refuse();
  const std::string n = withSlashes(name);
  // An absolute name ignores the current folder.
  const std::string virt = (!n.empty() && n.front() == '/') ? n : shell::JoinPath(withSlashes(folder), n);
  std::string norm;
  if (!shell::NormalisePath(virt, norm, true)) refuse();
  std::string resolved = norm;
  std::string result;
  std::string root;  // the folder the result must lie in
  const int marker = ResolveVirtualFolder(resolved, lookup);
  // A component that starts with the marker names a virtual folder or nothing: never a
  // name on the disk (no listing shows such a name, so none is reached or made).
  if (marker == 1) throw FtpNoVirtualFolder("Invalid Parameter");
  if (marker == 2) {
    result = std::move(resolved);
    // The alias is looked up again from the normalised path, so the containment test measures
    // against the alias target rather than the home folder.
    const size_t start = shell::FindLastVirtualFolderMarker(norm);
    const size_t end = norm.find('/', start);
    std::string alias;
    int number = 1;
    SplitVirtualFolderName(std::string_view(norm).substr(start, end == std::string::npos ? end : end - start), alias,
                           number);
    root = lookup(alias, number);
  } else if (norm == "/") {
    // The root maps to the home folder itself, keeping its trailing '/'.
    result = withTrailingSlash(home);
  } else {
    result = withoutTrailingSlash(home);
    // A home of "/" is cleared so the result does not start with "//". Example: home "/d/u/" and
    // norm "/x" give "/d/u/x".
    if (result == "/") result.clear();
    result += norm;
  }
  if (result.size() > kMaxRealPathLength) refuse();
  if (root.empty()) root = std::string(home);
  // The final check runs on the real path, after the virtual folder was resolved.
  if (!liesWithin(result, root)) refuse();
  return result;
}

std::string NextDirectory(std::string_view current, std::string_view newFolder) {
  std::string next = withSlashes(newFolder);
  // "." leaves the current folder exactly as it is, with no slash added.
  if (next == ".") return std::string(current);
  shell::AddTrailingSlash(next);
  // A marker anywhere makes the result start at that component: "a/>m/x" gives "/>m/x/", whatever
  // the current folder is.
  const size_t first = shell::FindVirtualFolderMarker(next);
  if (first != std::string::npos) {
    std::string marked = next.substr(first, next.size() - 1 - first);
    shell::AddLeadingSlash(marked);
    shell::AddTrailingSlash(marked);
    return marked;
  }
  // next is never empty here, because the trailing slash was just added.
  if (next.front() == '/') return next;
  // A bare "../" becomes "/../" instead of being joined to the current folder.
  if (next == "../") return "/" + next;
  // An empty current folder counts as the root.
  return shell::JoinPath(current.empty() ? "/" : current, next);
}

std::string DirectoryFromRealPath(std::string_view home, std::string_view realFolder,
                                  const std::vector<shell::aliasData>& folders) {
  const std::string path = withTrailingSlash(realFolder);
  const std::string homeFolder = withTrailingSlash(home);
  size_t best = 0;
  std::string result = "/";
  if (!homeFolder.empty() && path.compare(0, homeFolder.size(), homeFolder) == 0) {
    best = homeFolder.size();
    // The result keeps home's final '/' as its leading one: home "/d/u/" and "/d/u/x/" give "/x/".
    result = path.substr(homeFolder.size() - 1);
  }
  for (const shell::aliasData& f : folders) {
    const std::string target = withTrailingSlash(f.TargetPath);
    // A target must be longer than the best match so far, so the deepest holding folder wins. On
    // equal length, home or the earlier folder stays.
    if (target.size() <= best || target.size() > path.size()) continue;
    if (path.compare(0, target.size(), target) != 0) continue;
    best = target.size();
    std::string name = f.Alias;
    // Number 1 is written bare (">music"); higher numbers add ":n".
    if (f.Number >= 2) name += ":" + std::to_string(f.Number);
    result = shell::JoinPath(std::string("/") + kVirtualFolderMarker + name, path.substr(target.size()));
  }
  // With no match the result stays "/".
  shell::AddLeadingSlash(result);
  shell::AddTrailingSlash(result);
  return result;
}

std::string ShownDirectory(std::string_view directory) {
  if (directory.empty()) return "/";
  return withSlashes(directory);
}

}  // namespace bv::ftp
