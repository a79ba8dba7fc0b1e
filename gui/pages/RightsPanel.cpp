/*
 * Turns a table of rights into check boxes and moves their states to and from engine messages.
 * setRights() builds the boxes and records each one with its field in m_entries, which box(),
 * load(), store() and the enabling and clearing methods then walk. m_silent is raised around
 * load() and clearBoxes(), so the boxes they change emit no rightToggled. Each call to setRights()
 * adds further headings and boxes after those already in the layout.
 */
#include "gui/pages/RightsPanel.h"

#include <QCheckBox>
#include <QLabel>
#include <QVBoxLayout>

namespace bv::gui {

using protocol::Field;

const std::vector<RightCell>& FtpFolderRights() {
  // The table's order is the order of the boxes within each heading. The last member decides
  // whether a box goes under Folder Rights.
  static const std::vector<RightCell> rights = {
      {Field::downloadChecked, "Download", "Sets the selected folder as downloadable to the selected user or group", false},
      {Field::uploadChecked, "Upload", "Sets the selected folder as uploadable to the selected user or group", false},
      {Field::deleteChecked, "Delete", "Sets the selected folder as deletable to the selected user or group", false},
      {Field::cdChecked, "Change", "Sets the selected folder as switchable (by \"cd\") to the selected user or group", true},
      {Field::listChecked, "List", "Sets the selected folder listing visible to the selected user or group", true},
      {Field::createChecked, "Create",
       "Sets the selected folder enabled to have new folders inside it to the selected user or group", true},
      {Field::removeChecked, "Remove",
       "Sets the selected folder enabled to have delete folders inside it to the selected user or group", true},
      {Field::inheritChecked, "Inherit", "Inherit the settings to descendent folders", true},
  };
  return rights;
}

const std::vector<RightCell>& HttpFolderRights() {
  // This is the FTP table without its Change right, so the web panel has seven boxes to the FTP
  // panel's eight.
  static const std::vector<RightCell> rights = {
      {Field::downloadChecked, "Download", "Set download permission to the selected user/group for the selected path",
       false},
      {Field::uploadChecked, "Upload", "Set upload permission to the selected user/group for the selected path", false},
      {Field::deleteChecked, "Delete", "Set delete permission to the selected user/group for the selected path", false},
      {Field::listChecked, "List", "Set list directory permission to the selected user/group for the selected path",
       true},
      {Field::createChecked, "Create",
       "Set create directory permission to the selected user/group for the selected path", true},
      {Field::removeChecked, "Remove",
       "Set remove directory permission to the selected user/group for the selected path", true},
      {Field::inheritChecked, "Inherit",
       "Set whether the settings are inherited to subfolders in selected user/group for the selected path", true},
  };
  return rights;
}

RightsPanel::RightsPanel(QWidget* parent) : QWidget(parent), m_layout(new QVBoxLayout(this)) {
  m_layout->setContentsMargins(0, 0, 0, 0);
}

void RightsPanel::setRights(const std::vector<RightCell>& rights) {
  auto heading = [this](const QString& text) {
    auto* label = new QLabel(text, this);
    QFont f = label->font();
    f.setBold(true);
    label->setFont(f);
    m_layout->addWidget(label);
  };
  // The table is walked twice, file rights first, each pass under its own bold heading.
  for (bool folders : {false, true}) {
    heading(folders ? tr("Folder Rights") : tr("File Rights"));
    for (const RightCell& r : rights) {
      if (r.folderRight != folders) continue;
      auto* box = new QCheckBox(tr(r.caption), this);
      box->setToolTip(tr(r.hint));
      // The object name is built from the untranslated caption, for example "Right_Download", so
      // it stays the same in any language.
      box->setObjectName(QStringLiteral("Right_") + QString::fromLatin1(r.caption));
      m_layout->addWidget(box);
      m_entries.push_back({r.field, box});
      const Field field = r.field;
      // field is copied into the lambda, so each box reports its own right.
      connect(box, &QCheckBox::toggled, this, [this, field] {
        if (m_silent == 0) emit rightToggled(field);
      });
    }
  }
  m_layout->addStretch(1);
  // The stretch keeps the boxes packed at the top. The boxes start disabled until the owner calls
  // setBoxesEnabled(true).
  setBoxesEnabled(false);
}

QCheckBox* RightsPanel::box(Field field) const {
  for (const Entry& e : m_entries)
    if (e.field == field) return e.box;
  // Returns nullptr for a field that is not in the table, for example cdChecked on the web panel.
  return nullptr;
}

void RightsPanel::setBoxesEnabled(bool enabled) {
  for (const Entry& e : m_entries) e.box->setEnabled(enabled);
}

void RightsPanel::clearBoxes() {
  // The counter is raised around the changes, so the toggled handlers emit nothing.
  ++m_silent;
  for (const Entry& e : m_entries) e.box->setChecked(false);
  --m_silent;
}

void RightsPanel::load(const protocol::BVData& resp) {
  ++m_silent;
  // Every box is set from the answer, so none keeps the state of the account shown before.
  for (const Entry& e : m_entries) e.box->setChecked(resp.getBool(e.field));
  --m_silent;
}

void RightsPanel::store(protocol::BVData& req) const {
  // Every right in the table is written, checked or not.
  for (const Entry& e : m_entries) req.setBool(e.field, e.box->isChecked());
}

}  // namespace bv::gui
