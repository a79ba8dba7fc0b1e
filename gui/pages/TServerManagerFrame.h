// TServerManagerFrame: the Server Manager page. Administrators (add, remove, reset a
// password, the super flag), what a delegated administrator may manage (web domains,
// FTP servers with a per-server user limit, folders), the administration endpoint's
// address (root only, with a roll-back when the engine cannot be reached there), and
// the logged-in administrator's own password.
//
// Rules of the room:
// - Every change is sent at once (SET_ADMIN_SETTINGS / SET_ADMIN_FOLDERS); the engine's
//   answer to a send is not examined, the view is reloaded from it where it matters.
// - The main window's pageSyncBusy brackets every fill of the lists, trees, check box
//   and value list, so that filling sends nothing; handlers of user changes do nothing
//   while it is up.
// - Unchecking "Super Admin" sends empty delegation lists (whatever the controls show,
//   they belong to the administrator shown before) and reloads the administrator.
// - A request may end with the window gone (a reload, the failure path): QPointers are
//   checked after every Execute.
//
// Owner: the main window's page control (made through PageFactory); main thread.
#pragma once

#include <QPointer>
#include <memory>

#include "gui/shell/AdminPage.h"
#include "protocol/BVData.h"

class QTreeWidget;
class QTreeWidgetItem;

namespace Ui {
class TServerManagerFrame;
}

namespace bv::gui {

class TBVGUIMainForm;

class TServerManagerFrame : public ServerManagerPage {
  Q_OBJECT

 public:
  explicit TServerManagerFrame(TBVGUIMainForm& main);
  ~TServerManagerFrame() override;
  Ui::TServerManagerFrame& ui() { return *m_ui; }

  // ServerManagerPage
  void setAdminEndpoint(const QString& ip, const QString& port) override;
  void setSuperAdmin(bool super) override;
  void refreshAdminView() override { AdminSettingsUsersListViewSelectItem(); }
  void reloadAdminsKeepingSelection() override;
  QString adminServerIP() const override { return m_adminServerIP; }

  // Handlers (public for the tests).
  void TabSheetSuperAdminSettingsShow();
  void AdminSettingsUsersListViewSelectItem();
  void TabSheetCurrentUserShow();
  void AddAdminUserBitBtnClick();
  void RemoveAdminUserBitBtnClick();
  void ResetAdminUserPasswordBitBtnClick();
  void AdminSettingsAddFolderBitBtnClick();
  void AdminSettingsRemoveFolderBitBtnClick();
  void AdminSettingsWebAssignBitBtnClick();
  void AdminSettingsWebUnassignBitBtnClick();
  void AdminSettingsFTPAssignBitBtnClick();
  void AdminSettingsUnassignFTPClick();
  void SuperAdminCheckBoxClick();
  void AdminServerSubmitBitBtnClick();
  void ApplyCurrentUserSettingsBitBtnClick();

  // Tree helper: the line "server*domain" under its server node in tree.
  static QTreeWidgetItem* AddServerDomainNode(const QString& line, QTreeWidget* tree);
  // How long the endpoint change waits before it checks the new address (tests: 0).
  static void setEndpointSettleMs(int ms);

 private:
  bool request(const protocol::BVData& req, protocol::BVData& resp);
  QString selectedName() const;
  void showDelegation(bool show);
  void SendAdminSettings();
  void SendAdminFolders();
  void LoadAdminFolders(const QString& name);
  void ValueListEditorFTPStringsChange();
  bool isRoot() const;
  bool loggedInAs(const QString& name) const;
  static void setLoginPassword(const QString& password);

  std::unique_ptr<Ui::TServerManagerFrame> m_ui;
  TBVGUIMainForm& m_main;
  QString m_adminServerIP;
  bool m_endpointHiddenForGood = false;
};

}  // namespace bv::gui
