/*
 * Runs the Dynamic DNS page, with one synchronous exchange per action and a QPointer check after
 * each one. TabSheetDynamicDNSShow fills the sorted list and picks its last name. Every selection
 * change goes through listChange, which first settles a pending name and then calls loadDomain to
 * fetch that name's settings and status. Adding a name makes it pending with empty entries, until
 * a successful save or a delete ends that state. m_selected names the domain that Save, Remove and
 * the status poll act on. m_listBusy keeps selection signals from loading anything while the list
 * is rebuilt or a load is running.
 */
#include "gui/pages/TDynamicDnsFrame.h"

#include <QPointer>
#include <QRegularExpressionValidator>
#include <QSignalBlocker>
#include <algorithm>

#include "gui/shell/AdminClient.h"
#include "gui/shell/MessageText.h"
#include "gui/shell/WindowHelpers.h"
#include "protocol/BVData.h"
#include "ui_TDynamicDnsFrame.h"

namespace bv::gui {

using protocol::BVData;
using protocol::Field;
using protocol::MessageType;

namespace {

// The domain caption is cut to this many characters by ShortenText.
constexpr int kDomainCaptionLength = 26;


// The question shared by every path that would leave a pending name: switching, leaving the page,
// and adding another name.
QString pendingQuestion() {
  return QStringLiteral("You did not enter settings for the domain specified. If you continue the domain will be "
                        "deleted.");
}

// Raises a flag for a scope and puts back what was there before.
class Raised {
 public:
  // m_outer keeps the value from before, so a nested Raised does not lower a flag still held by an
  // outer scope.
  explicit Raised(bool& flag) : m_flag(flag), m_outer(flag) { flag = true; }
  ~Raised() { m_flag = m_outer; }

 private:
  bool& m_flag;
  bool m_outer;
};

}  // namespace

TDynamicDnsFrame::TDynamicDnsFrame() : m_ui(std::make_unique<Ui::TDynamicDnsFrame>()) {
  m_ui->setupUi(this);
  // Only digits and dots can be typed into the manual IP field.
  m_ui->ManualDynDNSIPEdit->setValidator(
      new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9.]*")), this));
  connect(m_ui->DynamicDNSDomainsListView, &QListWidget::currentItemChanged, this, &TDynamicDnsFrame::listChange);
  connect(m_ui->AddDynDNSDomainButton, &QPushButton::clicked, this, &TDynamicDnsFrame::AddDynDNSDomainButtonClick);
  connect(m_ui->RemoveDynDNSDomainButton, &QPushButton::clicked, this,
          &TDynamicDnsFrame::RemoveDynDNSDomainButtonClick);
  connect(m_ui->SaveDNSBtn, &QPushButton::clicked, this, &TDynamicDnsFrame::SaveDNSBtnClick);
  connect(m_ui->AutoDetectWANIPCheckbox, &QCheckBox::clicked, this, &TDynamicDnsFrame::AutoDetectWANIPCheckboxClick);
}

TDynamicDnsFrame::~TDynamicDnsFrame() = default;

void TDynamicDnsFrame::enableEntries(bool on) {
  Ui::TDynamicDnsFrame& u = *m_ui;
  for (QWidget* w : {static_cast<QWidget*>(u.UserName), static_cast<QWidget*>(u.Password),
                     static_cast<QWidget*>(u.UserNameLabel), static_cast<QWidget*>(u.PasswordLabel),
                     static_cast<QWidget*>(u.TypeLabel), static_cast<QWidget*>(u.DynamicDNSTypeComboBox),
                     static_cast<QWidget*>(u.AutoDetectWANIPCheckbox), static_cast<QWidget*>(u.SaveDNSBtn)})
    w->setEnabled(on);
  // Turning the entries on leaves the manual IP field alone; callers then set it from the
  // auto-detect box.
  if (!on) {
    u.ManualDynDNSIPEdit->setEnabled(false);
    u.ManualIPLabel->setEnabled(false);
  }
}

void TDynamicDnsFrame::AutoDetectWANIPCheckboxClick() {
  // The manual address can be edited only while auto-detect is unticked.
  const bool manual = !m_ui->AutoDetectWANIPCheckbox->isChecked();
  m_ui->ManualIPLabel->setEnabled(manual);
  m_ui->ManualDynDNSIPEdit->setEnabled(manual);
}

// ---------------------------------------------------------------------------------------
// The list

void TDynamicDnsFrame::TabSheetDynamicDNSShow() {
  QPointer<TDynamicDnsFrame> self(this);
  BVData req(MessageType::GET_DYNAMIC_DNS_DOMAINS, true), resp(MessageType::GET_DYNAMIC_DNS_DOMAINS, false);
  const bool ok = TheAdminClient().Execute(req, resp);
  // On failure or destruction the old list stays as it was.
  if (!self || !ok) return;
  QStringList names;
  for (const std::string& n : resp.getList(Field::dynamicDNSDomainList)) names << QString::fromStdString(n);
  names.sort(Qt::CaseInsensitive);
  QListWidget* list = m_ui->DynamicDNSDomainsListView;
  // The guard keeps clear() and addItems() from reaching listChange through currentItemChanged.
  m_listBusy = true;
  list->setUpdatesEnabled(false);
  list->clear();
  list->addItems(names);
  list->setUpdatesEnabled(true);
  m_listBusy = false;
  // With no names, the entries are disabled and m_selected keeps its value.
  if (names.isEmpty()) {
    enableEntries(false);
    return;
  }
  // The last name becomes the current domain (loaded unless it already was).
  QListWidgetItem* last = list->item(list->count() - 1);
  {
    const QSignalBlocker block(list);
    list->setCurrentItem(last);
  }
  // Called directly because the signal was blocked; a nullptr previous means that a No to the
  // pending question leaves no item current.
  listChange(last, nullptr);
}

void TDynamicDnsFrame::listChange(QListWidgetItem* current, QListWidgetItem* previous) {
  // Ignored while the list is being rebuilt or a load holds the guard, and also when the selection
  // is cleared.
  if (m_listBusy || !current) return;
  QListWidget* list = m_ui->DynamicDNSDomainsListView;
  // Coming back to the pending name itself asks nothing.
  if (m_pending && current->text() != m_pendingName) {
    QPointer<TDynamicDnsFrame> self(this);
    const QString target = current->text();
    const bool go = askDeletePending();
    if (!self) return;
    if (!go) {
      const QSignalBlocker block(list);
      // No puts the selection back on the name that was current before, without another change
      // signal.
      list->setCurrentItem(previous);
      return;
    }
    // The target is looked up again by its text, since the question and the delete may have
    // changed the list in the meantime.
    const auto found = list->findItems(target, Qt::MatchExactly);
    if (found.isEmpty()) return;
    current = found.front();
    if (list->currentItem() != current) {
      const QSignalBlocker block(list);
      list->setCurrentItem(current);
    }
  }
  loadDomain(current);
}

void TDynamicDnsFrame::loadDomain(QListWidgetItem* item) {
  // Choosing the name already shown fetches nothing.
  if (!item || item->text() == m_selected) return;
  QPointer<TDynamicDnsFrame> self(this);
  // Selection changes made during the exchange load nothing, and the guard drops back however the
  // function returns.
  Raised guard(m_listBusy);
  m_selected = item->text();
  m_ui->CurrentDynDNSDomainLabel->setText(ShortenText(m_selected, kDomainCaptionLength, false));
  // A pending name has nothing stored in the engine yet, so only the caption is updated.
  if (m_pending) return;
  BVData req(MessageType::GET_DYNAMIC_DNS_PARAMETERS, true), resp(MessageType::GET_DYNAMIC_DNS_PARAMETERS, false);
  req.set(Field::dynamicDNSDomainName, m_selected.toStdString());
  const bool ok = TheAdminClient().Execute(req, resp);
  if (!self || !ok) return;
  Ui::TDynamicDnsFrame& u = *m_ui;
  enableEntries(true);
  u.UserName->setText(FieldText(resp, Field::userName));
  u.Password->setText(FieldText(resp, Field::password));
  const int64_t type = resp.getNumber(Field::dynamicDNSType).value_or(0);
  // An unknown service type falls back to entry 0.
  u.DynamicDNSTypeComboBox->setCurrentIndex(type >= 0 && type < u.DynamicDNSTypeComboBox->count() ? static_cast<int>(type) : 0);
  u.AutoDetectWANIPCheckbox->setChecked(resp.getBool(Field::autoDetectWANIP));
  const bool manual = !u.AutoDetectWANIPCheckbox->isChecked();
  u.ManualDynDNSIPEdit->setEnabled(manual);
  u.ManualIPLabel->setEnabled(manual);
  // The manual address is read only when auto-detect is off, and a field with auto-detect on keeps
  // its old text.
  if (manual) u.ManualDynDNSIPEdit->setText(FieldText(resp, Field::manualDYNDNSEnabled));
  u.DynDNSStatus->clear();
  AppendScreenLog(FieldText(resp, Field::dynDNSStatus), u.DynDNSStatus);
}

void TDynamicDnsFrame::removeItem(const QString& name) {
  QListWidget* list = m_ui->DynamicDNSDomainsListView;
  for (int i = 0; i < list->count(); ++i) {
    if (list->item(i)->text() == name) {
      // Signals are blocked so that removing the current item does not start a load.
      const QSignalBlocker block(list);
      delete list->takeItem(i);
      return;
    }
  }
}

// ---------------------------------------------------------------------------------------
// The pending name

bool TDynamicDnsFrame::deletePending() {
  QPointer<TDynamicDnsFrame> self(this);
  BVData req(MessageType::DELETE_DYN_DNS_DOMAIN, true), resp(MessageType::DELETE_DYN_DNS_DOMAIN, false);
  req.set(Field::dynamicDNSDomainName, m_pendingName.toStdString());
  const bool ok = TheAdminClient().Execute(req, resp);
  // On failure the name stays pending and stays in the list.
  if (!self || !ok) return false;
  removeItem(m_pendingName);
  m_pending = false;
  return true;
}

bool TDynamicDnsFrame::askDeletePending() {
  QPointer<TDynamicDnsFrame> self(this);
  if (AskYesNo(nullptr, pendingQuestion(), QStringLiteral("Do you want to continue?")) != kIdYes) return false;
  if (!self) return false;
  deletePending();  // a failed exchange keeps the name pending; the change goes ahead
  return true;
}

bool TDynamicDnsFrame::confirmLeave() {
  // Nothing is pending, so leaving needs no question.
  if (!m_pending) return true;
  return askDeletePending();
}

// ---------------------------------------------------------------------------------------
// Buttons

void TDynamicDnsFrame::AddDynDNSDomainButtonClick() {
  QPointer<TDynamicDnsFrame> self(this);
  if (m_pending) {
    // No, or a frame destroyed while the box was open, cancels the whole add.
    if (AskYesNo(nullptr, pendingQuestion(), QStringLiteral("Do you want to continue?")) != kIdYes || !self) return;
    BVData req(MessageType::DELETE_DYN_DNS_DOMAIN, true), resp(MessageType::DELETE_DYN_DNS_DOMAIN, false);
    req.set(Field::dynamicDNSDomainName, m_pendingName.toStdString());
    TheAdminClient().Execute(req, resp);  // the answer is not examined
    if (!self) return;
    // The pending name is dropped from the list and from the pending state whatever the engine
    // replied.
    removeItem(m_pendingName);
    m_pending = false;
  }
  const QString name = AskName(QStringLiteral("Enter Dynamic DNS Domain Name"), false, true, true, true, true);
  if (!self || name.isEmpty()) return;
  QListWidget* list = m_ui->DynamicDNSDomainsListView;
  for (int i = 0; i < list->count(); ++i) {
    // Names compare without regard to case, so "Home.Example" counts as a duplicate of
    // "home.example".
    if (list->item(i)->text().compare(name, Qt::CaseInsensitive) == 0) {
      ShowInfoBox(QStringLiteral("The domain ") + name + QStringLiteral(" already exists. Please either delete or modify it."));
      return;
    }
  }
  BVData req(MessageType::ADD_DYN_DNS_DOMAIN, true), resp(MessageType::ADD_DYN_DNS_DOMAIN, false);
  req.set(Field::dynamicDNSDomainName, name.toStdString());
  const bool ok = TheAdminClient().Execute(req, resp);
  if (!self || !ok) return;
  // The reply is rejected only when it carries this type name with a false result.
  if (resp.typeName() == "ADD_DYN_DNS_DOMAIN" && !resp.getBool(Field::result)) {
    ShowGuiErrorBox(QStringLiteral("The engine did not add the domain %1.").arg(name));
    return;
  }
  // The name becomes pending before it is selected, so listChange sees the pending name itself,
  // asks nothing, and loadDomain only sets m_selected and the caption.
  m_pending = true;
  m_pendingName = name;
  list->addItem(name);
  list->setCurrentItem(list->item(list->count() - 1));
  Ui::TDynamicDnsFrame& u = *m_ui;
  u.UserName->clear();
  u.Password->clear();
  // Index -1 leaves the type empty, which Save rejects until a type is chosen.
  u.DynamicDNSTypeComboBox->setCurrentIndex(-1);
  u.ManualDynDNSIPEdit->clear();
  u.DynDNSStatus->clear();
  enableEntries(true);
  // Auto-detect is not ticked here, yet the manual field stays off until the box is clicked.
  u.ManualDynDNSIPEdit->setEnabled(false);
  u.ManualIPLabel->setEnabled(false);
  u.UserName->setFocus();
}

void TDynamicDnsFrame::SaveDNSBtnClick() {
  Ui::TDynamicDnsFrame& u = *m_ui;
  const QString user = u.UserName->text();
  if (user.isEmpty()) {
    ShowInfoBox(QStringLiteral("Username cannot be empty"));
    return;
  }
  if (u.Password->text().isEmpty()) {
    ShowInfoBox(QStringLiteral("Password cannot be empty"));
    return;
  }
  const int type = u.DynamicDNSTypeComboBox->currentIndex();
  if (type < 0) {
    ShowInfoBox(QStringLiteral("Dynamic DNS type cannot be empty"));
    return;
  }
  // Type entry 1 needs exactly one '@': "me@host" passes, while "me" and "a@b@c" are refused.
  if (type == 1 && user.count(QLatin1Char('@')) != 1) {
    ShowInfoBox(QStringLiteral("Username should be an e-mail address"));
    return;
  }
  QPointer<TDynamicDnsFrame> self(this);
  BVData req(MessageType::SET_DYNAMIC_DNS_PARAMETERS, true), resp(MessageType::SET_DYNAMIC_DNS_PARAMETERS, false);
  // Saves under m_selected, which for a new name is the pending name set through listChange.
  req.set(Field::dynamicDNSDomainName, m_selected.toStdString());
  req.set(Field::userName, user.toStdString());
  req.set(Field::password, u.Password->text().toStdString());
  req.set(Field::dynamicDNSType, std::to_string(type));
  req.setBool(Field::autoDetectWANIP, u.AutoDetectWANIPCheckbox->isChecked());
  req.set(Field::manualDYNDNSEnabled, u.ManualDynDNSIPEdit->text().toStdString());
  const bool ok = TheAdminClient().Execute(req, resp);
  if (!self || !ok) return;
  AppendScreenLog(FieldText(resp, Field::dynDNSStatus), u.DynDNSStatus);
  // A saved name stops being pending, so choosing another name no longer asks.
  m_pending = false;
}

void TDynamicDnsFrame::RemoveDynDNSDomainButtonClick() {
  QListWidget* list = m_ui->DynamicDNSDomainsListView;
  if (!list->currentItem()) {
    ShowInfoBox(QStringLiteral("Please select a domain from the list view first."));
    return;
  }
  QPointer<TDynamicDnsFrame> self(this);
  if (AskYesNo(nullptr, QStringLiteral("Do you really want to delete the domain ") + m_selected + QStringLiteral(" ?"),
               QStringLiteral("Really delete the domain?")) != kIdYes ||
      !self)
    return;
  BVData req(MessageType::DELETE_DYN_DNS_DOMAIN, true), resp(MessageType::DELETE_DYN_DNS_DOMAIN, false);
  req.set(Field::dynamicDNSDomainName, m_selected.toStdString());
  const bool ok = TheAdminClient().Execute(req, resp);
  if (!self || !ok) return;
  const QString removed = m_selected;
  // The row is found before removal, so a neighbour can be chosen afterwards.
  int row = -1;
  for (int i = 0; i < list->count() && row < 0; ++i)
    if (list->item(i)->text() == removed) row = i;
  removeItem(removed);
  // Deleting the pending name ends the pending state without a question.
  if (m_pending && m_pendingName == removed) m_pending = false;
  if (list->count() == 0) {
    Ui::TDynamicDnsFrame& u = *m_ui;
    m_selected.clear();
    u.CurrentDynDNSDomainLabel->clear();
    m_listBusy = false;
    u.UserName->clear();
    u.Password->clear();
    u.DynamicDNSTypeComboBox->setCurrentIndex(-1);
    u.ManualDynDNSIPEdit->clear();
    enableEntries(false);
    return;
  }
  // The name shown is gone: show its neighbour (a deleted name's status is never asked).
  m_selected.clear();
  // With rows a, b and c, deleting c (row 2) leaves two rows; the clamp gives row 1, b. Deleting a
  // shows b, which now sits at row 0. Clearing m_selected first makes loadDomain fetch even a name
  // equal to the old one.
  QListWidgetItem* next = list->item(std::clamp(row, 0, list->count() - 1));
  {
    const QSignalBlocker block(list);
    list->setCurrentItem(next);
  }
  listChange(next, nullptr);
}

void TDynamicDnsFrame::PollDynDNSStatus() {
  // No domain chosen means no poll.
  if (m_selected.isEmpty()) return;
  QPointer<TDynamicDnsFrame> self(this);
  BVData req(MessageType::GET_DYNAMIC_DNS_STATUS, true), resp(MessageType::GET_DYNAMIC_DNS_STATUS, false);
  req.set(Field::dynamicDNSDomainName, m_selected.toStdString());
  const bool ok = TheAdminClient().Execute(req, resp);
  if (self && ok) AppendScreenLog(FieldText(resp, Field::dynDNSStatus), m_ui->DynDNSStatus);
}

}  // namespace bv::gui
