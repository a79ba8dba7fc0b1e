// Plugs the About and Tips windows and the engine's version check into the main window
// (PageFactory::hooks()). The program calls it once before the login window; tests that
// want the real dialogs call it too.
#pragma once

namespace bv::gui {

void InstallDialogHooks();

}  // namespace bv::gui
