// FtpPathsPage: the Paths page of an FTP server tab: the server's groups and users, the
// folders the selected account has been given, and the account's rights on the selected
// folder (eight rights and the home-folder mark). Every click on a right goes to the
// engine at once. The page a frame opens on; delegated administrators see it too.
//
// Folders are the engine's POSIX paths, stored with a trailing '/'.
//
// Guards: m_treeBusy while the tree is rebuilt or a selection is handled; m_rightsLoading
// while the boxes are filled from the engine (their toggles then send nothing).
//
// Owner: the frame's page control, main thread.
#pragma once

#include <memory>

#include "gui/pages/ServerPage.h"

class QMenu;
class QTreeWidgetItem;

namespace Ui {
class FtpPathsPage;
}

namespace bv::gui {

class FtpPathsPage : public ServerPage {
  Q_OBJECT

 public:
  explicit FtpPathsPage(ServerPageHost& host, QWidget* parent = nullptr);
  ~FtpPathsPage() override;

  void initialize() override;

  Ui::FtpPathsPage& ui() const { return *m_ui; }
  QMenu* folderMenu() const { return m_folderMenu; }

  void addFolder();
  void removeFolder();

 private:
  void accountChanged(QTreeWidgetItem* node);
  void folderChanged();
  void loadFolderRights();
  bool canEditRights() const;
  void saveFolderRights();
  void homeToggled(bool checked);
  QString accountName() const;
  QString folderPath() const;

  std::unique_ptr<Ui::FtpPathsPage> m_ui;
  QMenu* m_folderMenu;
  QTreeWidgetItem* m_account = nullptr;  // forgotten when the tree is rebuilt
  QTreeWidgetItem* m_folder = nullptr;   // forgotten when the folder list is refilled
  bool m_treeBusy = false;
  bool m_rightsLoading = false;
};

}  // namespace bv::gui
