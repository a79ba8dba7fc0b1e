// ZozAutoUpgraderUI: what the auto-upgrader shows to the user (its boxes, the upgrade
// question, the password box, the download wizard, the browser) behind one interface,
// so that the component itself needs no window system. The desktop program installs
// its Qt dialogs; tests install a fake. Without one (a null pointer) the component asks
// nothing: questions count as "no" and boxes are not shown.
//
// Threads: every call comes on the upgrader's owner thread. The dialogs may run modal
// loops; the component is ready for its own events to arrive meanwhile.
#pragma once

#include <functional>
#include <string>

namespace zoz {

class ZozAutoUpgrader;

class ZozAutoUpgraderUI {
 public:
  enum class Icon { Information, Warning, Error, Question };

  virtual ~ZozAutoUpgraderUI() = default;

  // A message box; with yesNo it has Yes and No buttons and answers true for Yes.
  virtual bool messageBox(const std::string& caption, const std::string& text, Icon icon, bool yesNo) = 0;
  // The upgrade question; true: update now.
  virtual bool askUpgrade(const std::string& message) = 0;
  // The password box; on OK it stores the entries in upgrader.HTTPUsername and
  // upgrader.HTTPPassword and answers true.
  virtual bool askPassword(ZozAutoUpgrader& upgrader) = 0;
  // Opens an http or https address in the web browser; false when nothing took it.
  virtual bool openURL(const std::string& url) = 0;
  // The title that the question and the closing page name.
  virtual std::string applicationTitle() const = 0;

  // The download wizard. showWizard shows it without blocking; the setters fill it;
  // wizardFinish switches it to its closing page. When the window closes (its Finish
  // button, or Cancel confirmed, which also calls upgrader.Abort), the UI calls
  // upgrader.WizardClosed(). wizardClose closes it without asking and without that call.
  virtual void showWizard(ZozAutoUpgrader& upgrader) = 0;
  virtual bool wizardShown() const = 0;
  virtual void wizardSetFile(const std::string& url, const std::string& allFilesText) = 0;
  virtual void wizardSetFileSize(const std::string& text) = 0;
  virtual void wizardSetProgress(int percentsDone, int totalPercentsDone, const std::string& rateText,
                                 const std::string& timeLeftText) = 0;
  virtual void wizardFinish() = 0;
  virtual void wizardClose() = 0;

  // Runs the owner thread's events until done() holds (CheckUpdate with Wait). The
  // default pumps the thread's plat loop; a program whose loop is driven by another
  // toolkit runs that toolkit's loop instead.
  virtual void waitUntil(const std::function<bool()>& done);
};

}  // namespace zoz
