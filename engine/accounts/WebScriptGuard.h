// WebScriptGuard: whether what a client stores or moves would become a script that a
// web server of this process runs. Every road that gives a client's file or folder a
// name asks it before the name is made: the web upload and the file manager's rename,
// and FTP's STOR, APPE and RNTO. Nothing a client stores or moves ever runs, whichever
// server it came through.
//
// The question is the request road's (httpScriptRules::KindOf), asked of each web
// server that serves the place, of the path a request of it reaches: a domain serves a
// path when one of its folders (home, virtual folders) holds it where its links lead,
// judged as a request judges it (FolderJail::Resolve of the domain's folders, the name
// itself kept). A stopped server counts: it runs what it serves once started.
//
//   WebServersRunFile(path)      a file at path (its folder exists; the name is judged
//                                as the file it will be, whatever is there now)
//   WebServersRunTree(from, to)  the folder at from, moved to to: true when, for a
//                                server that serves to, a script folder lies at, in or
//                                below it, or a file of the tree has an extension the
//                                server maps to a library or an interpreter (runs
//                                wherever it is served; for such a server a web upload
//                                still under way in the tree, whose name is unknown,
//                                and a tree that cannot be read whole count as such a
//                                file). A folder a domain serves that is configured at
//                                or below where the tree lands but absent counts as
//                                served by its configured name: the move makes it.
//
// A folder move must not meet a name made in its tree while it is judged: the move holds
// NameMaking(true) from its judgement to its rename, and every road that makes a client's
// file name by its path holds NameMaking(false) around the call that makes it (FTP's
// upload open and RNTO, the file manager's rename, a web upload from opening its folder
// to creating its hidden file). A name made meanwhile is thus seen by the judgement, or is
// made after the move by a path that no longer leads into the moved tree.
//
// Paths are absolute disk paths in any form that reaches the place (resolved or not).
// Each httpServerPermissions is listed while it lives (ListWebServer in its
// constructor, UnlistWebServer in its destructor).
//
// Threads: any. The list has its own lock, held while a question copies what it needs
// of each server (under that server's own locks); the disk is read without it. The
// questions may block on the file system.
#pragma once

#include <string_view>

namespace bv::accounts {

class httpServerPermissions;

// See the header: exclusive for a folder move (treeMove), shared for the others. Not
// recursive: a thread holds one at a time.
class NameMaking {
 public:
  explicit NameMaking(bool treeMove);
  ~NameMaking();
  NameMaking(const NameMaking&) = delete;
  NameMaking& operator=(const NameMaking&) = delete;

 private:
  bool treeMove_;
};

void ListWebServer(const httpServerPermissions& server);
void UnlistWebServer(const httpServerPermissions& server);

bool WebServersRunFile(std::string_view path);
bool WebServersRunTree(std::string_view from, std::string_view to);

}  // namespace bv::accounts
