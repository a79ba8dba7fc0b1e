// Pictures of every page of an FTP server tab (and the log field picker), taken by the
// screenshot driver after the main window's own pictures; and, last, the boxes a change
// brings when the server cannot start on it or the engine cannot store it.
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

// Applies the Options page of serverName on a port another socket holds (the server is
// left stopped on it) and shoots the box that comes, then the box of a change the
// engine could not store: ftp-options-not-started-box.png, not-stored-box.png.
bool ShootFtpChangeBoxes(TBVGUIMainForm& main, const QString& serverName,
                         const std::function<bool(QWidget*, const QString&)>& shoot);

// The password prompt of the Users page of serverName with "new pw " typed (a blank at
// the end), then the box that says why it is not sent: password-prompt.png,
// password-refused-box.png.
bool ShootPasswordBoxes(TBVGUIMainForm& main, const QString& serverName,
                        const std::function<bool(QWidget*, const QString&)>& shoot);

}  // namespace bv::gui
