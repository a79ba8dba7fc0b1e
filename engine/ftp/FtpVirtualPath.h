// The FTP name space of a logged-in account, as pure functions.
//
// The root "/" is the account's home folder. The current FTP folder ("Directory")
// is a virtual path with '/' separators that starts and ends with '/'. A virtual
// folder (an account folder outside the home folder) appears as a component that
// starts with '>': ">music" for number 1, ">music:2" for the second folder of that
// alias; a '>' further on in a component is part of a name ("g>t.txt"). A marker that
// names none of the account's virtual folders is refused (FtpNoVirtualFolder, an
// FtpBadParam): a name starting with '>' on the disk is never listed, so it is never
// reached or made either; CWD answers it as a folder that is not there. Clients may
// write '/' or '\'.
//
// Every client name goes through one lexical normaliser ('.' and '..' resolved,
// never above the root) before virtual folders are resolved, and the real path is
// then checked to lie inside the home folder or the alias target. A name holding a
// control character (NUL included) or longer than kMaxParamLength, and a real path
// longer than kMaxRealPathLength, raise bv::net::FtpBadParam: the command answers
// 501 and acts on nothing.
//
// Real paths: folders keep their stored form ending in '/'; the real path of a
// name never ends in '/' except the home folder itself. Thread-safe.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/net/ftp/FtpParse.h"
#include "engine/shell/PathHelpers.h"
#include "engine/shell/SharedRecords.h"

namespace bv::ftp {

// A marker component that names none of the account's virtual folders.
class FtpNoVirtualFolder : public net::FtpBadParam {
 public:
  using FtpBadParam::FtpBadParam;
};

inline constexpr size_t kMaxParamLength = 255;
inline constexpr size_t kMaxRealPathLength = 4095;
using shell::kVirtualFolderMarker;

// The real target folder of an alias and number; empty when the account has none.
using AliasLookup = std::function<std::string(std::string_view alias, int number)>;

// Splits a marker component (">music:12") into alias and number (1 when the number
// is missing or not a number).
void SplitVirtualFolderName(std::string_view component, std::string& alias, int& number);

// Resolves the last virtual-folder component of a normalised virtual path ("/a/>m/x").
// 0: no marker, path unchanged; 1: unknown alias, path unchanged; 2: path replaced by
// the real path (target joined with what follows the marker).
int ResolveVirtualFolder(std::string& path, const AliasLookup& lookup);

// The real path of FTP name `name` seen from FTP folder `folder` (see above). The last
// marker component of the normalised path decides; one naming no virtual folder raises
// FtpNoVirtualFolder.
std::string BuildFilePath(std::string_view home, std::string_view folder, std::string_view name,
                          const AliasLookup& lookup);

// The next Directory text for a CWD argument, before the rights decide (the
// connection's SetDirectory): relative, absolute, "." and virtual-folder forms.
std::string NextDirectory(std::string_view current, std::string_view newFolder);

// The client-visible folder of a real folder: relative to the home folder, or
// ">alias[:n]/..." below the virtual folder that holds it (the longest match wins).
// A folder outside both gives "/".
std::string DirectoryFromRealPath(std::string_view home, std::string_view realFolder,
                                  const std::vector<shell::aliasData>& folders);

// Directory as shown in replies ("/" for an empty one).
std::string ShownDirectory(std::string_view directory);

// True when the parameter may be acted on: no control character, at most maxLength bytes.
bool IsUsableParameter(std::string_view text, size_t maxLength = kMaxParamLength);

}  // namespace bv::ftp
