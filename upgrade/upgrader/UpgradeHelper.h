// The upgrade program's work, started by the auto-upgrader (upgrade/ZozAutoUpgrader.h)
// as a separate process once the new files sit beside the program as <name>.uTMP:
//
//   Vozoraze3 [--wait-pid PID] [--remove-self] PROGRAM +PARAMS<digit>
//
// 1. Waits until process PID (the program) has ended.
// 2. Moves every <name>.uTMP of PROGRAM's folder over <name>, each by one rename (a
//    reader sees the old file or the new one, never a mix), keeping the old file's
//    permission bits (a new program file gets 0755, any other new file 0644). The first
//    downloaded program file (a name ending in "exe", or an ELF or "#!" file) when
//    PROGRAM.uTMP is absent replaces PROGRAM; with the setup digit "1" it is installed
//    under its own name and run as the setup program instead (unless it carries
//    PROGRAM's own name: then it simply replaces PROGRAM, which is never deleted).
// 3. Starts PROGRAM with PARAMS as its one argument (none when PARAMS is blank); in
//    setup mode it first runs the setup program with PARAMS, waits for it, deletes it.
// 4. With --remove-self, deletes its own file and, when empty, its folder.
//
// Every argument is its own argv entry: blanks and '+' in paths need no quoting.
// Threads: the helper's one thread.
#pragma once

#include <string>
#include <vector>

namespace zoz::helper {

struct HelperArgs {
  int waitPid = 0;
  bool removeSelf = false;
  std::string programPath;
  std::string params;  // without the method digit; "" when blank
  bool setupMode = false;
};

// Reads the arguments after argv[0]; false when they do not fit the form above.
bool ParseHelperArgs(const std::vector<std::string>& args, HelperArgs& out);

// Returns once process pid has ended (at once for pid <= 0 or a process that is gone).
void WaitForProcessEnd(int pid);

struct InstallResult {
  std::vector<std::string> installed;  // target paths, in the order they were replaced
  std::vector<std::string> failed;     // "<file>: <reason>"
  std::string setupProgram;            // setup mode: the program to run first ("" = none)
};

// Step 2 for the program at programPath.
InstallResult InstallDownloads(const std::string& programPath, bool setupMode);

// The whole run; the exit status of the helper (0: everything went as planned).
int RunHelper(const std::vector<std::string>& args, const std::string& selfPath);

// The text shown when the helper is started without its arguments.
const char* HelperNotice();

}  // namespace zoz::helper
