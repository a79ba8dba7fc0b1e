// Pictures of every page of a web server tab, taken by the screenshot driver after the
// FTP pages.
#pragma once

#include <QString>
#include <functional>

class QWidget;

namespace bv::gui {

class TBVGUIMainForm;

// Shows each page of the tab of serverName in turn (with domain selected) and calls
// shoot(window, file name) for it; false when a picture failed or the tab is missing.
bool ShootWebPages(TBVGUIMainForm& main, const QString& serverName, const QString& domain,
                   const std::function<bool(QWidget*, const QString&)>& shoot);

}  // namespace bv::gui
