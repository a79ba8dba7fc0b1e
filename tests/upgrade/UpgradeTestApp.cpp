// upgrade_test_app: a small program that upgrades itself, for the upgrader's tests. The
// tests copy it into a scratch folder beside the upgrade program and run
//   <copy> INFO_URL VERSION          checks, downloads, hands over to the upgrade program
// It notes what happens in status.txt of its own folder. Started again with the restart
// switch (as the upgrade program does), it writes restarted.txt with its arguments.
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/EventLoop.h"
#include "upgrade/ZozAutoUpgrader.h"

namespace {

std::string g_folder;

void note(const std::string& file, const std::string& line) {
  std::ofstream(g_folder + file, std::ios::app) << line << "\n";
}

// Boxes go to the status file; nothing is asked.
class StatusUI : public zoz::ZozAutoUpgraderUI {
 public:
  bool messageBox(const std::string&, const std::string& text, Icon, bool) override {
    note("status.txt", "box: " + text);
    return false;
  }
  bool askUpgrade(const std::string&) override { return true; }
  bool askPassword(zoz::ZozAutoUpgrader&) override { return false; }
  bool openURL(const std::string&) override { return false; }
  std::string applicationTitle() const override { return "upgrade test app"; }
  void showWizard(zoz::ZozAutoUpgrader&) override {}
  bool wizardShown() const override { return false; }
  void wizardSetFile(const std::string&, const std::string&) override {}
  void wizardSetFileSize(const std::string&) override {}
  void wizardSetProgress(int, int, const std::string&, const std::string&) override {}
  void wizardFinish() override {}
  void wizardClose() override {}
};

}  // namespace

int main(int argc, char** argv) {
  plat::EventLoop loop;
  plat::SetMainLoop(loop.id());
  StatusUI ui;
  zoz::ZozAutoUpgrader up;
  g_folder = up.ProgramFolder();
  up.UI = &ui;
  up.ShowMessages = 0;
  up.Wizard.Enabled = false;
  up.VersionControl = zoz::ZozAutoUpgraderVersionControl::byNumber;
  bool restarted = false;
  up.OnAfterRestart = [&] {
    restarted = true;
    std::string args;
    for (int i = 1; i < argc; ++i) args += std::string(i > 1 ? " " : "") + argv[i];
    note("restarted.txt", args);
  };
  up.Loaded(std::vector<std::string>(argv + 1, argv + argc));
  if (restarted) return 0;
  if (argc < 3) return 2;
  up.InfoFileURL = argv[1];
  up.VersionNumber = argv[2];
  up.OnNoUpdateAvailable = [&] {
    note("status.txt", "no update");
    plat::PostQuit(loop.id());
  };
  up.OnNoInfoFile = up.OnNoUpdateAvailable;
  up.OnAborted = [&] {
    note("status.txt", "aborted");
    plat::PostQuit(loop.id());
  };
  up.OnFileDone = [](const std::string& name) { note("status.txt", "downloaded " + name); };
  up.OnEndUpgrade = [](bool&) { note("status.txt", "handing over"); };
  up.CheckUpdate(false);
  return loop.Run();
}
