// LogSettingsPage: the Log page of a server tab: the server's screen log, polled from
// the engine while the page is on display, and the log settings (format, log file,
// rotation, file and screen logging, and the W3C fields through TLogFieldsForm).
//
// The poll asks only for lines newer than the last one it got (lastReadTime lives as
// long as the page, across page switches and "Clear Screen", until a web tab chooses
// another domain); a failed poll is skipped without a box. Settings are sent only by "Apply & Save Now"; choosing a format only
// asks the engine for that format's file name.
//
// Checked on the page: a log file name holds none of * < > " | ? and no control
// character (folders are separated by '/').
//
// The FTP and web pages differ in their texts only (LogTexts in the .cpp); the web
// page's requests name the selected domain, and it loads nothing without one.
//
// Owner: the frame's page control, main thread.
#pragma once

#include <cstdint>
#include <memory>

#include "gui/pages/ServerMessages.h"
#include "gui/pages/ServerPage.h"

namespace Ui {
class LogSettingsPage;
}

namespace bv::gui {

class LogSettingsPage : public ServerPage {
  Q_OBJECT

 public:
  explicit LogSettingsPage(ServerPageHost& host, QWidget* parent = nullptr);
  ~LogSettingsPage() override;

  void initialize() override;
  bool saveSettings() override;
  void refreshActivePage() override { pollScreenLog(); }

  void pollScreenLog();
  void clearScreen();
  // Another domain was chosen: the view empties and the next poll starts from 0.
  void forgetScreenLog();
  void chooseLogFields();
  void browseLogFile();
  int64_t lastReadTime() const { return m_lastReadTime; }

  Ui::LogSettingsPage& ui() const { return *m_ui; }

 private:
  void formatChanged(int index);
  void fileLogsToggled(bool on);
  void copyToClipboard();

  std::unique_ptr<Ui::LogSettingsPage> m_ui;
  const LogMessages m_messages;
  int64_t m_lastReadTime = 0;
  bool m_loading = false;
};

// Whether a log file name may be sent: none of * < > " | ? and no control character.
bool IsAcceptableLogFileName(const QString& name);

}  // namespace bv::gui
