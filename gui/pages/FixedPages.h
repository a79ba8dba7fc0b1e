// The fixed pages of the main window: Server Manager, Cache and Dynamic DNS.
// RegisterFixedPages() hands their makers to the page factory. The program calls it in
// main(); a test program calls it when it wants them (the server-page tests keep the
// shell's stand-ins, whose load asks the engine nothing).
#pragma once

namespace bv::gui {

void RegisterFixedPages();

}  // namespace bv::gui
