// TFolderSelectionForm: browses the folders (and files) of the machine the engine runs
// on, through GET_FOLDER_LIST, and returns the chosen path; GET_FOLDER_LIST_NO_DEFAULT
// checks the choice before the dialog closes.
//
// Paths are the engine's POSIX paths: "/" is the top of the tree, every node carries
// the full path of its folder and sits under its parent's node (missing ancestors are
// added), and paths compare exactly. A folder the engine refuses is reported and its
// node removed; a failed exchange closes the dialog and the main window.
//
//   QString path = TFolderSelectionForm(owner, RemotePathMode::Folder).run();  // "" = none
//
// Every accepted choice becomes the folder the next dialog starts in (program-wide).
//
// Owner: whoever runs it (on its stack), main thread. FolderSelectionForm points at it
// while it is shown.
#pragma once

#include <QDialog>
#include <QHash>
#include <QPointer>
#include <memory>

#include "gui/shell/Prompts.h"

class QLineEdit;
class QListWidget;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace bv::protocol {
class BVData;
}

namespace Ui {
class TFolderSelectionForm;
}

namespace bv::gui {

class TFolderSelectionForm : public QDialog {
  Q_OBJECT

 public:
  TFolderSelectionForm(QWidget* owner, RemotePathMode mode);
  ~TFolderSelectionForm() override;

  // Shows the dialog modally with the open-dialog record and returns result().
  QString run();
  QString result() const { return m_result; }

  // Adds the node for path (and its missing ancestors); the existing node if there is one.
  QTreeWidgetItem* AddPathNode(const QString& path);
  QTreeWidgetItem* nodeOf(const QString& path) const { return m_nodes.value(path); }

  static QString startFolder();
  static void setStartFolder(const QString& folder);

  QLineEdit* pathEdit() const;
  QLineEdit* fileNameEdit() const;
  QTreeWidget* tree() const;
  QListWidget* fileList() const;
  QPushButton* goButton() const;
  QPushButton* okButton() const;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void treeViewChange();
  void goClick();
  void okClick();
  void helpClick();
  // Execute; false when it failed (the dialog and the main window then close) or the
  // dialog was freed meanwhile: the caller stops at once.
  bool exchange(const protocol::BVData& req, protocol::BVData& resp);
  void exchangeFailed();
  void removeNode(QTreeWidgetItem* node);
  static QString pathOf(const QTreeWidgetItem* node);

  std::unique_ptr<Ui::TFolderSelectionForm> m_ui;
  const RemotePathMode m_mode;
  QHash<QString, QTreeWidgetItem*> m_nodes;
  QString m_result;
  bool m_shown = false;
};

extern QPointer<TFolderSelectionForm> FolderSelectionForm;

}  // namespace bv::gui
