// PageFactory: where the pages plug into the shell. The shell makes every page of the
// main window through it; a page library registers its makers from a static object
// (the program links page libraries whole), and until something is registered the
// shell's placeholders stand in.
//
//   static const bool reg = (PageFactory::registerServerFrame(ServerKind::Ftp,
//       [](const QString& name, TBVGUIMainForm& main) { return new TFtpServerFrame(name, main); }),
//       true);
//
// Hooks for the parts of the main window that live elsewhere (tips, about, the engine's
// version check) work the same way; a menu item whose hook is missing is disabled.
//
// Threads: register before the main window is made (static initialisation or main());
// the makers run on the main thread.
#pragma once

#include <QString>
#include <functional>
#include <string>

class QWidget;

namespace bv::gui {

class AdminPage;
class ServerFrame;
class TBVGUIMainForm;

enum class FixedPage { ServerManager, Cache, DynamicDns };
enum class ServerKind { Ftp, Http };

struct ShellHooks {
  std::function<void(QWidget* owner)> showTips;
  std::function<void(QWidget* owner)> showAbout;
  // Checks for a newer engine than engineVersion; manual: the user asked (show results).
  std::function<void(const std::string& engineVersion, bool manual)> checkEngineVersion;
};

class PageFactory {
 public:
  using FixedPageMaker = std::function<AdminPage*(TBVGUIMainForm& main)>;
  using ServerFrameMaker = std::function<ServerFrame*(const QString& serverName, TBVGUIMainForm& main)>;

  static void registerFixedPage(FixedPage page, FixedPageMaker maker);
  static void registerServerFrame(ServerKind kind, ServerFrameMaker maker);
  static ShellHooks& hooks();

  // The registered page, else the placeholder. The Server Manager page must be a
  // ServerManagerPage.
  static AdminPage* makeFixedPage(FixedPage page, TBVGUIMainForm& main);
  static ServerFrame* makeServerFrame(ServerKind kind, const QString& serverName, TBVGUIMainForm& main);
};

}  // namespace bv::gui
