// Vozoraze3: the upgrade program (see UpgradeHelper.h for what it does and how it is
// started).
#include <unistd.h>

#include <string>
#include <vector>

#include "upgrade/upgrader/UpgradeHelper.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  char self[4096];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  return zoz::helper::RunHelper(args, n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string());
}
