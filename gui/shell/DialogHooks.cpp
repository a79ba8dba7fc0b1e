/*
 * Fills the three shell hooks with lambdas that run when the main window asks. An owner that is
 * not the main form still gets the dialogs, with the startup switch shown on and an empty engine
 * version, and the switch's result is then dropped; the version check runs only while
 * BVGUIMainForm is set.
 */
#include "gui/shell/DialogHooks.h"

#include "gui/shell/PageFactory.h"
#include "gui/shell/TAboutForm.h"
#include "gui/shell/TBVGUIMainForm.h"
#include "gui/shell/TTipsForm.h"
#include "gui/shell/UpgradeChecks.h"

namespace bv::gui {

void InstallDialogHooks() {
  ShellHooks& h = PageFactory::hooks();
  h.showTips = [](QWidget* owner) {
    auto* main = qobject_cast<TBVGUIMainForm*>(owner);
    TTipsForm form(owner, main ? main->showTipsAtStartup() : true);
    form.run();
    if (main) main->setShowTipsAtStartup(form.startupSwitch());
  };
  h.showAbout = [](QWidget* owner) {
    auto* main = qobject_cast<TBVGUIMainForm*>(owner);
    TAboutForm form(owner, main ? QString::fromStdString(main->engineVersion()) : QString());
    form.run();
  };
  h.checkEngineVersion = [](const std::string& engineVersion, bool manual) {
    if (BVGUIMainForm) UpgradeChecks::of(BVGUIMainForm).checkEngine(engineVersion, manual);
  };
}

}  // namespace bv::gui
