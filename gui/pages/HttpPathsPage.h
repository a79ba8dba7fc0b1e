// HttpPathsPage: the Paths page of a web server tab: the folders of the selected domain;
// for the selected folder whether it is the domain's home folder and whether it requires
// authentication, and the users and groups assigned to it; for the selected assignment
// its seven rights on the folder. The tree on the left holds every group and user of the
// domain, the source of new assignments. Every click goes to the engine at once. The
// page a web tab opens on; delegated administrators see it too.
//
// Assigning and unassigning are offered only on a folder that requires authentication,
// and never for "Guest" (the account of requests without credentials). Folders are the
// engine's POSIX paths, stored with a trailing '/'.
//
// Guards: m_treeBusy while the tree is rebuilt or a selection handled; m_folderBusy while
// a folder's options, assignments or rights are loaded or saved. Boxes set by code send
// nothing.
//
// Owner: the frame's page control, main thread.
#pragma once

#include <memory>

#include "gui/pages/ServerPage.h"

class QMenu;
class QTreeWidgetItem;

namespace Ui {
class HttpPathsPage;
}

namespace bv::gui {

class HttpPathsPage : public ServerPage {
  Q_OBJECT

 public:
  explicit HttpPathsPage(ServerPageHost& host, QWidget* parent = nullptr);
  ~HttpPathsPage() override;

  void initialize() override;

  Ui::HttpPathsPage& ui() const { return *m_ui; }
  QMenu* folderMenu() const { return m_folderMenu; }
  QMenu* assignedMenu() const { return m_assignedMenu; }

  void addFolder();
  void removeFolder();
  void assignAccount();
  void removeAssignment();

 private:
  void accountChanged(QTreeWidgetItem* node);
  void folderChanged();
  void resetFolderView();
  void loadFolder(QTreeWidgetItem* row);
  void assignedChanged();
  void rightToggled();
  void homeClicked(bool checked);
  void authenticationClicked(bool checked);
  void fillFolders(const std::vector<std::string>& paths);
  QString folderPath() const;
  QTreeWidgetItem* assignedRow() const;

  std::unique_ptr<Ui::HttpPathsPage> m_ui;
  QMenu* m_folderMenu;
  QMenu* m_assignedMenu;
  QTreeWidgetItem* m_folder = nullptr;  // the folder whose options are shown
  bool m_treeBusy = false;
  bool m_folderBusy = false;
};

}  // namespace bv::gui
