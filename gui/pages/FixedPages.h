// The fixed pages of the main window: Server Manager, Cache and Dynamic DNS.
// RegisterFixedPages() hands their makers to the page factory; the page library calls it
// at start-up from a static object (the program links the library whole), tests call it
// themselves.
#pragma once

namespace bv::gui {

void RegisterFixedPages();

}  // namespace bv::gui
