// WebScriptGuard: whether what a client stores or moves would become a script that a
// web server of this process runs, or would change a program its settings name by path.
// Every road that gives a client's file or folder a name asks it before the name is
// made: the web upload and the file manager's rename and new folder, and FTP's STOR,
// APPE, STOU, MKD and RNTO; the roads that remove a name ask WebProgramsPass. Nothing a
// client stores or moves ever runs, whichever server it came through.
//
// The question is the request road's (httpScriptRules::KindOf), asked of each web
// server that serves the place, of the path a request of it reaches: a domain serves a
// path when one of its folders (home, virtual folders) holds it where its links lead,
// judged as a request judges it (FolderJail::Resolve of the domain's folders, the name
// itself kept). A stopped server counts: it runs what it serves once started.
//
// A folder of a domain that cannot be resolved now (absent, or a link that leads nowhere
// yet, as a release link) serves nothing today, but a client's move may make it: it is
// judged where it would lead (FolderJail::WouldLead, its links read as far as they go),
// and a request would then name what lies there by the folder's configured path. So a
// place already there below where it would lead counts as served by it, and a move that
// lands on its way (a name still to be made, a link met) is judged as a move into it.
//
//   WebServersRunFile(path)      a file at path (its folder exists; the name is judged
//                                as the file it will be, whatever is there now); also
//                                true when a folder that cannot be resolved now would
//                                lead to the file itself and a request would run it by
//                                the folder's configured path
//   WebServersRunTree(from, to)  the folder at from, moved to to: true when, for a
//                                server that serves to, a script folder lies at, in or
//                                below it, or a file of the tree has an extension the
//                                server maps to a library or an interpreter (runs
//                                wherever it is served; for such a server a web upload
//                                still under way in the tree, whose name is unknown,
//                                and a tree that cannot be read whole count as such a
//                                file). A move that lands on the way of a folder that
//                                cannot be resolved now counts as a move into that
//                                folder, by its configured path; what is there already
//                                where it would lead comes under the server with it.
//   WebServersRunNewFolder(path) an empty folder made at path: true when it makes a
//                                folder that cannot be resolved now lead somewhere, and
//                                that folder, judged as a move into it, would run what
//                                it then serves. Other new folders are empty: whatever
//                                comes into them later is judged then.
//   WebProgramsPass(path)        the name at path (its folder where its links lead) is
//                                one that the path of a program a server runs by its
//                                settings passes (an extension library, an interpreter:
//                                httpServerPermissions::GetProgramPaths), as the kernel
//                                takes that path (FolderJail::WouldLead: the program
//                                itself, each folder and link on its way, each name
//                                still to be made on it), or a folder above one: making,
//                                replacing, removing or moving that name changes what
//                                the engine runs. The three questions above are true for
//                                such a place (where a name is made or a tree lands);
//                                the roads that remove a name or move it away (FTP DELE,
//                                RMD and RNTO's source, the file manager's delete, remove
//                                folder and rename's source) ask it themselves. Whether
//                                a server serves the place does not matter: a program
//                                is run by its path. The ways are walked at each
//                                question, so a link the administrator changes counts at
//                                once, as a settings change does.
//
// A folder move must not meet a name made in its tree while it is judged: the move holds
// NameMaking(true) from its judgement to its rename, and every road that makes a client's
// file name by its path holds NameMaking(false) around the call that makes it (FTP's
// upload open, MKD and RNTO, the file manager's rename and new folder, a web upload from
// opening its folder to creating its hidden file). A name made meanwhile is thus seen by
// the judgement, or is made after the move by a path that no longer leads into the moved
// tree.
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
bool WebServersRunNewFolder(std::string_view path);
bool WebProgramsPass(std::string_view path);

}  // namespace bv::accounts
