/*
 * Runs one filter list of a server tab, for IP, host-name or country rules, chosen at construction
 * together with its texts and request names. initialize() replaces the list with the engine's mode
 * and rules. Adding a rule sends it to the engine at once and lists it only when the engine
 * accepts it. Deleting rows changes only the list on screen until Apply sends the mode and the
 * whole list through saveSettings(). The engine judges IP rules, accounts::IsValidHostPattern
 * checks host names before they are sent, and countries are picked from a fixed combo of names.
 */
#include "gui/pages/RuleListPanel.h"

#include "engine/accounts/AccountInput.h"
#include "gui/pages/CountryNames.h"
#include "gui/pages/InputRules.h"
#include "gui/shell/WindowHelpers.h"
#include "ui_RuleListPanel.h"

namespace bv::gui {

using protocol::BVData;
using protocol::Field;

namespace {

// These are the texts that differ among the three rule kinds: the noun of the mode combo, the
// tooltips, and the Help box.
struct KindTexts {
  const char* plural;
  const char* inputHint;
  const char* addHint;
  const char* deleteSelectedHint;
  const char* deleteAllHint;
  const char* modeHint;
  const char* applyHint;
  const char* help;
};

const KindTexts& textsOf(RuleKind kind) {
  static const KindTexts ip{
      "IPs",
      "Enter IP address rule here for filtering",
      "Adds the selected IP rule",
      "Deletes the selected IP filter rule",
      "Deletes all filter rules",
      "Chooses the IP filtering schema",
      "Applies and saves the rules without a need for server restart",
      "In order to set IP rules, you need to enter the IP addresses in the dotted form (i.e. 123.123.231.xxx).\nTo "
      "cover ranges, use \"x\"'s like 123.233.xxx.xxx or 123.251.12x-14x.xxx .\nNote that 141.x.x.x will cover only "
      "141.[0-9].[0-9].[0-9] and not for example 141.12.223.34 . Similarly 231.12.12.xx will not apply to "
      "231.12.12.123 . "};
  static const KindTexts host{
      "domains",
      "Enter a host name rule here for filtering",
      "Adds the selected rule to the apply list",
      "Deletes the selected host name rule",
      "Deletes all host name rules",
      "Chooses the host name filtering schema",
      "Applies and saves the host name rules without a need for server restart",
      "Enter a domain rule as a plain domain name (xyz.com), as \"*.\" followed by a domain name to cover every "
      "host under it (*.xyz.com), or as \"*.\" followed by a second-level name and \".*\" to cover that name under "
      "every first-level domain (*.xyz.*)."};
  static const KindTexts country{
      "countries",
      "Select country rule from the combo box",
      "Adds the selected rule to the apply list",
      "Deletes selected country rule",
      "Deletes all country rules",
      "Chooses the country filtering schema",
      "Applies and saves the country rules without a need for server restart",
      "Select countries from the combo box and add to the list box to enable the filter."};
  // Country is returned after the switch, so the function returns a reference on every path.
  switch (kind) {
    case RuleKind::Ip: return ip;
    case RuleKind::HostName: return host;
    case RuleKind::Country: break;
  }
  return country;
}

const RuleMessages& messagesOf(ServerKind server, RuleKind kind) {
  const FilterMessages& f = MessagesOf(server).filter;
  // Picks this kind's request names from the server's filter messages; any kind other than Ip or
  // HostName takes the country ones.
  return kind == RuleKind::Ip ? f.ip : kind == RuleKind::HostName ? f.domain : f.country;
}

}  // namespace

RuleListPanel::RuleListPanel(ServerPageHost& host, RuleKind kind, bool hints, QWidget* parent)
    : ServerPage(host, parent),
      m_ui(std::make_unique<Ui::RuleListPanel>()),
      m_kind(kind),
      m_messages(messagesOf(host.serverKind(), kind)) {
  m_ui->setupUi(this);
  const KindTexts& t = textsOf(kind);
  const QString plural = QString::fromLatin1(t.plural);
  // Index 0 permits only the listed items and index 1 blocks only them. The index is also the mode
  // number sent and received.
  m_ui->ModeComboBox->addItems({tr("Permit only %1 below").arg(plural), tr("Block only %1 below").arg(plural)});
  // The combo shows blocking until initialize() sets the engine's mode.
  m_ui->ModeComboBox->setCurrentIndex(1);
  const bool country = kind == RuleKind::Country;
  // Country rules are picked from the combo box, while the other kinds are typed.
  m_ui->RuleEdit->setVisible(!country);
  m_ui->RuleComboBox->setVisible(country);
  if (hints) {
    m_ui->ModeComboBox->setToolTip(tr(t.modeHint));
    m_ui->AddButton->setToolTip(tr(t.addHint));
    m_ui->DeleteSelectedButton->setToolTip(tr(t.deleteSelectedHint));
    m_ui->DeleteAllButton->setToolTip(tr(t.deleteAllHint));
    m_ui->ApplyButton->setToolTip(tr(t.applyHint));
    (country ? static_cast<QWidget*>(m_ui->RuleComboBox) : m_ui->RuleEdit)->setToolTip(tr(t.inputHint));
  }
  if (country) {
    m_ui->RuleComboBox->addItems(CountryRuleNames());
    // The combo starts with no country selected, so addRule() can tell that nothing was picked.
    m_ui->RuleComboBox->setCurrentIndex(-1);
    m_ui->RuleComboBox->setPlaceholderText(tr("Select a country"));
  } else if (kind == RuleKind::Ip) {
    // Host names get no character filter while typed; addRule() checks each one as a whole.
    AcceptIpRuleChars(m_ui->RuleEdit);
  }
  const QString help = QString::fromLatin1(t.help);
  connect(m_ui->HelpButton, &QPushButton::clicked, this, [help] { ShowInfoBox(help); });
  connect(m_ui->AddButton, &QPushButton::clicked, this, &RuleListPanel::addRule);
  connect(m_ui->RuleEdit, &QLineEdit::returnPressed, this, &RuleListPanel::addRule);
  // This removes the current row only from the screen. Nothing is sent until Apply.
  connect(m_ui->DeleteSelectedButton, &QPushButton::clicked, this, [this] { delete m_ui->RuleListBox->currentItem(); });
  connect(m_ui->DeleteAllButton, &QPushButton::clicked, m_ui->RuleListBox, &QListWidget::clear);
  connect(m_ui->ApplyButton, &QPushButton::clicked, this, &RuleListPanel::saveSettings);
}

RuleListPanel::~RuleListPanel() = default;

QStringList RuleListPanel::rules() const {
  QStringList out;
  for (int i = 0; i < m_ui->RuleListBox->count(); ++i) out << m_ui->RuleListBox->item(i)->text();
  return out;
}

void RuleListPanel::initialize() {
  if (!mayHandle()) return;
  m_ui->RuleListBox->clear();
  const BVData req = newRequest(m_messages.load);
  BVData resp(req.typeName(), false);
  // The list was emptied before the request, so a failed load leaves it empty.
  if (!send(req, resp)) return;
  // Mode 0 permits, and any other number blocks; for example, 2 shows index 1.
  const int mode = static_cast<int>(resp.getNumber(Field::filterMode).value_or(0));
  m_ui->ModeComboBox->setCurrentIndex(mode == 0 ? 0 : 1);
  for (const std::string& rule : resp.getList(Field::filterData)) appendRule(FromWire(rule));
}

void RuleListPanel::appendRule(const QString& rule) {
  auto* item = new QListWidgetItem(rule, m_ui->RuleListBox);
  // A stored country name outside the fixed list is still listed, greyed and in italics, and
  // saveSettings() sends it back with the rest.
  if (m_kind == RuleKind::Country && !IsCountryRuleName(rule)) {
    // Stored by an older program: the lookup never answers this name.
    QFont f = item->font();
    f.setItalic(true);
    item->setFont(f);
    item->setForeground(palette().brush(QPalette::Disabled, QPalette::Text));
    item->setToolTip(tr("The country lookup never answers this name, so the rule matches no client. Delete it and "
                        "add the country from the list."));
  }
}

bool RuleListPanel::listHolds(const QString& rule) const {
  // The comparison ignores case, so "XYZ.com" counts as already listed when "xyz.com" is there.
  for (const QString& r : rules())
    if (r.compare(rule, Qt::CaseInsensitive) == 0) return true;
  return false;
}

void RuleListPanel::addRule() {
  if (!mayHandle()) return;
  // IP rules take their own path, because the engine rather than the page judges them.
  if (m_kind == RuleKind::Ip) {
    addIpRule();
    return;
  }
  QString rule;
  if (m_kind == RuleKind::Country) {
    // An index of -1 means no country was picked.
    rule = m_ui->RuleComboBox->currentIndex() < 0 ? QString() : m_ui->RuleComboBox->currentText();
    if (rule.isEmpty()) {
      ShowGuiErrorBox(tr("Pick a country from the list first."));
      return;
    }
  } else {
    // Blanks at both ends are trimmed before the check and are not sent.
    rule = m_ui->RuleEdit->text().trimmed();
    if (!accounts::IsValidHostPattern(Wire(rule))) {
      ShowGuiErrorBox(tr("A host name rule is made of letters, digits, '.', '-', '_' and '*', for example "
                         "*.example.com"));
      m_ui->RuleEdit->setFocus();
      return;
    }
  }
  // A rule that is already listed is dropped without a box or a request.
  if (listHolds(rule)) return;
  BVData req = newRequest(m_messages.add);
  // Country rules travel in countryName, and host names in filterData.
  req.set(m_kind == RuleKind::Country ? Field::countryName : Field::filterData, Wire(rule));
  if (!sendChange(req, tr("The rule \"%1\" was not added.").arg(rule))) return;
  appendRule(rule);
}

void RuleListPanel::addIpRule() {
  // The text is neither trimmed nor checked for duplicates; whatever the engine accepts is listed
  // exactly as typed.
  const QString rule = m_ui->RuleEdit->text();
  BVData req = newRequest(m_messages.add);
  req.set(Field::ip, Wire(rule));
  BVData resp(req.typeName(), false);
  if (!send(req, resp)) return;
  // A false result means the engine refused the rule, and the edit is cleared for a new try.
  if (!resp.getBool(Field::result)) {
    ShowGuiErrorBox(QStringLiteral("Invalid IP address/rule entered."));
    m_ui->RuleEdit->clear();
    m_ui->RuleEdit->setFocus();
    return;
  }
  appendRule(rule);
}

bool RuleListPanel::saveSettings() {
  if (!mayHandle()) return false;
  BVData req = newRequest(m_messages.replace);
  // The combo index is sent as the mode number, the same mapping that initialize() reads.
  req.setNumber(Field::filterMode, m_ui->ModeComboBox->currentIndex());
  // The whole list is sent as shown, greyed country names included.
  req.setList(Field::filterData, WireList(rules()));
  return sendChange(req, tr("The rules were not saved."));
}

}  // namespace bv::gui
