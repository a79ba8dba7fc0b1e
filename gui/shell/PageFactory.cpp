/*
 * Keeps the registered page and frame makers and the shell hooks, and makes pages from them,
 * falling back to placeholders.
 */
#include "gui/shell/PageFactory.h"

#include <map>

#include "gui/shell/PlaceholderPages.h"

namespace bv::gui {
namespace {

// Function-local statics are built on first use, so registration from another file's static
// initialiser works whatever the initialisation order.
std::map<FixedPage, PageFactory::FixedPageMaker>& fixedMakers() {
  static std::map<FixedPage, PageFactory::FixedPageMaker> m;
  return m;
}

std::map<ServerKind, PageFactory::ServerFrameMaker>& frameMakers() {
  static std::map<ServerKind, PageFactory::ServerFrameMaker> m;
  return m;
}

}  // namespace

void PageFactory::registerFixedPage(FixedPage page, FixedPageMaker maker) {
  // Registering the same page again replaces the earlier maker.
  fixedMakers()[page] = std::move(maker);
}

void PageFactory::registerServerFrame(ServerKind kind, ServerFrameMaker maker) {
  frameMakers()[kind] = std::move(maker);
}

ShellHooks& PageFactory::hooks() {
  static ShellHooks h;
  return h;
}

AdminPage* PageFactory::makeFixedPage(FixedPage page, TBVGUIMainForm& main) {
  // An empty registered maker counts as none, so the placeholder is made instead.
  if (auto it = fixedMakers().find(page); it != fixedMakers().end() && it->second) return it->second(main);
  switch (page) {
    case FixedPage::ServerManager: return new PlaceholderServerManagerPage(main);
    case FixedPage::Cache: return new PlaceholderPage(QObject::tr("Cache"));
    case FixedPage::DynamicDns: return new PlaceholderPage(QObject::tr("Dynamic DNS"));
  }
  // Reached only for a value outside the enum's listed pages.
  return nullptr;
}

ServerFrame* PageFactory::makeServerFrame(ServerKind kind, const QString& serverName, TBVGUIMainForm& main) {
  if (auto it = frameMakers().find(kind); it != frameMakers().end() && it->second)
    return it->second(serverName, main);
  return new PlaceholderServerFrame(kind, serverName, main);
}

}  // namespace bv::gui
