/*
 * Registers a maker with the page factory for each of the three fixed pages. The Server Manager
 * and Cache makers pass the main form to their frames; the Dynamic DNS maker ignores it.
 */
#include "gui/pages/FixedPages.h"

#include "gui/pages/TCacheFrame.h"
#include "gui/pages/TDynamicDnsFrame.h"
#include "gui/pages/TServerManagerFrame.h"
#include "gui/shell/PageFactory.h"

namespace bv::gui {

void RegisterFixedPages() {
  PageFactory::registerFixedPage(FixedPage::ServerManager,
                                 [](TBVGUIMainForm& main) { return new TServerManagerFrame(main); });
  PageFactory::registerFixedPage(FixedPage::Cache, [](TBVGUIMainForm& main) { return new TCacheFrame(main); });
  PageFactory::registerFixedPage(FixedPage::DynamicDns, [](TBVGUIMainForm&) { return new TDynamicDnsFrame; });
}

}  // namespace bv::gui
