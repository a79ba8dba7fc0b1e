// TDynamicDnsFrame: the Dynamic DNS page. The engine's dynamic-DNS host names, the
// service account of each, and their status lines.
//
// Rules of the room:
// - A name added here is "pending" until its settings are saved: while it is, other
//   names are not loaded from the engine, and choosing another name, leaving the page or
//   closing the connection asks whether to delete it (Yes deletes it in the engine, No
//   stays; confirmLeave()).
// - The list guard is up while the page fills the list or loads a name: selection
//   changes then load nothing. It is lowered however a load ends.
// - Check failures are information boxes; a failed exchange only ends the action.
//
// Owner: the main window's page control (PageFactory); main thread. The main window
// calls initialize() when the page comes to the front, refreshActivePage() every 6 s
// while it is there (status lines), and confirmLeave() before it is left.
#pragma once

#include <QString>
#include <memory>

#include "gui/shell/AdminPage.h"

class QListWidgetItem;

namespace Ui {
class TDynamicDnsFrame;
}

namespace bv::gui {

class TDynamicDnsFrame : public AdminPage {
  Q_OBJECT

 public:
  TDynamicDnsFrame();
  ~TDynamicDnsFrame() override;
  Ui::TDynamicDnsFrame& ui() { return *m_ui; }

  void initialize() override { TabSheetDynamicDNSShow(); }
  void refreshActivePage() override { PollDynDNSStatus(); }
  bool confirmLeave() override;

  void TabSheetDynamicDNSShow();
  void AddDynDNSDomainButtonClick();
  void RemoveDynDNSDomainButtonClick();
  void SaveDNSBtnClick();
  void PollDynDNSStatus();

  const QString& selectedDomain() const { return m_selected; }
  bool domainPending() const { return m_pending; }
  const QString& pendingDomain() const { return m_pendingName; }

 private:
  void listChange(QListWidgetItem* current, QListWidgetItem* previous);
  void loadDomain(QListWidgetItem* item);
  bool askDeletePending();  // the question; Yes: DELETE sent; answers whether to go on
  bool deletePending();     // DELETE_DYN_DNS_DOMAIN; true on success (item removed)
  void removeItem(const QString& name);
  void enableEntries(bool on);
  void AutoDetectWANIPCheckboxClick();

  std::unique_ptr<Ui::TDynamicDnsFrame> m_ui;
  QString m_selected;
  bool m_pending = false;
  QString m_pendingName;
  bool m_listBusy = false;
};

}  // namespace bv::gui
