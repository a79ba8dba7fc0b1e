// Pictures of every page of an FTP server tab (and the log field picker), taken by the
// screenshot driver after the main window's own pictures.
#pragma once

#include <QString>
#include <functional>

class QWidget;

namespace bv::gui {

class TBVGUIMainForm;

// Shows each page of the tab of serverName in turn and calls shoot(window, file name)
// for it; false when a picture failed or the tab is missing.
bool ShootFtpPages(TBVGUIMainForm& main, const QString& serverName,
                   const std::function<bool(QWidget*, const QString&)>& shoot);

}  // namespace bv::gui
