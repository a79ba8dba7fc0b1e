// RightsPanel: the folder rights of one account as check boxes, under the headings
// "File Rights" and "Folder Rights". The set of rights is a table (FtpFolderRights() for
// the FTP Paths page, HttpFolderRights() for the web one), each right bound to the
// message field that carries it.
//
//   panel.setRights(FtpFolderRights());
//   panel.load(resp);            // checks from the answer; emits nothing
//   panel.store(req);            // every right as "true"/"false"
//   connect(&panel, &RightsPanel::rightToggled, ...);   // a box changed, by the user or
//                                                        // by code outside load()
//
// Owner: its parent widget, main thread.
#pragma once

#include <QWidget>
#include <vector>

#include "protocol/BVData.h"

class QCheckBox;
class QVBoxLayout;

namespace bv::gui {

struct RightCell {
  protocol::Field field;
  const char* caption;
  const char* hint;
  bool folderRight;  // under "Folder Rights", else under "File Rights"
};

const std::vector<RightCell>& FtpFolderRights();
const std::vector<RightCell>& HttpFolderRights();

class RightsPanel : public QWidget {
  Q_OBJECT

 public:
  explicit RightsPanel(QWidget* parent = nullptr);

  void setRights(const std::vector<RightCell>& rights);
  QCheckBox* box(protocol::Field field) const;
  void setBoxesEnabled(bool enabled);
  void clearBoxes();
  void load(const protocol::BVData& resp);
  void store(protocol::BVData& req) const;

 signals:
  void rightToggled(protocol::Field field);

 private:
  struct Entry {
    protocol::Field field;
    QCheckBox* box;
  };
  std::vector<Entry> m_entries;
  QVBoxLayout* m_layout;
  int m_silent = 0;
};

}  // namespace bv::gui
