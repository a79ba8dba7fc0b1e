/*
 * Builds the Filter page of a server tab from three rule-list panels and two resolution switches,
 * with texts chosen by server kind. Loading asks the engine for each switch, checks it, and shows
 * or hides its tab, then loads the panel now in front. Clicking a switch sends the new state. A
 * refusal puts the box back; a success shows or hides the tab and loads whichever panel ends up in
 * front. m_silent counts nested showTab calls so the tab changes these cause do not load panels on
 * their own.
 */
#include "gui/pages/FilterRulesPage.h"

#include <QPointer>
#include <QSignalBlocker>

#include "gui/shell/WindowHelpers.h"
#include "ui_FilterRulesPage.h"

namespace bv::gui {

using protocol::BVData;
using protocol::Field;

namespace {

// Where the FTP and the web Filter pages differ: the switches' captions, and hints, which
// the web page gives neither its switches nor its rule lists.
struct FilterTexts {
  const char* countrySwitch;
  const char* domainSwitch;
  const char* countrySwitchHint;  // nullptr: none
  const char* domainSwitchHint;
  bool ruleHints;
};

const FilterTexts kFtpTexts{"Enable country filter", "Enable domain filter",
                            "Sets the country resolution for logging and filtering",
                            "Sets the domain resolution for logging and filtering", true};
const FilterTexts kHttpTexts{"Country filter", "Domain filter", nullptr, nullptr, false};

const FilterTexts& textsOf(ServerKind kind) { return kind == ServerKind::Ftp ? kFtpTexts : kHttpTexts; }

// A null pointer gives an empty string, which leaves the switch with no tooltip.
QString hint(const char* text) { return text ? QObject::tr(text) : QString(); }

QString resolutionHelp(bool country, ServerKind kind) {
  const QString what = country ? QStringLiteral("country") : QStringLiteral("domain");
  // Example: the country text on the web (Http) page says "speed"; every other case says "socket
  // establishment speed".
  const QString speed = country && kind == ServerKind::Http ? QStringLiteral("speed") : QStringLiteral("socket establishment speed");
  return QStringLiteral(
             "This item is REQUIRED for the %1 filter to work. It will enable IP-to-country resolution and let the "
             "logs and the actions display the country of the clients logged in. Enabled by default but should be "
             "closed when the country filter is not needed (i.e. intranet usage) to bolster %2 by as much as 60%.")
      .arg(what, speed);
}

}  // namespace

FilterRulesPage::FilterRulesPage(ServerPageHost& host, QWidget* parent)
    : ServerPage(host, parent), m_ui(std::make_unique<Ui::FilterRulesPage>()), m_messages(MessagesOf(host.serverKind())) {
  m_ui->setupUi(this);
  const ServerKind kind = host.serverKind();
  const FilterTexts& texts = textsOf(kind);
  // The panels are created and added as tabs in the enum order IpTab, DomainTab, CountryTab, so a
  // tab index doubles as an index into m_panels.
  m_panels[IpTab] = new RuleListPanel(host, RuleKind::Ip, texts.ruleHints);
  m_panels[DomainTab] = new RuleListPanel(host, RuleKind::HostName, texts.ruleHints);
  m_panels[CountryTab] = new RuleListPanel(host, RuleKind::Country, texts.ruleHints);
  m_ui->FilterPageControl->addTab(m_panels[IpTab], tr("IP Filter"));
  m_ui->FilterPageControl->addTab(m_panels[DomainTab], tr("Domain Filter"));
  m_ui->FilterPageControl->addTab(m_panels[CountryTab], tr("Country Filter"));
  m_ui->CountryResolutionCheckBox->setText(tr(texts.countrySwitch));
  m_ui->DomainResolutionCheckBox->setText(tr(texts.domainSwitch));
  m_ui->CountryResolutionCheckBox->setToolTip(hint(texts.countrySwitchHint));
  m_ui->DomainResolutionCheckBox->setToolTip(hint(texts.domainSwitchHint));
  // kind is captured by value, so the help boxes read nothing from the page when shown.
  connect(m_ui->CountryResolutionHelpBitBtn, &QPushButton::clicked, this, [kind] { ShowInfoBox(resolutionHelp(true, kind)); });
  connect(m_ui->DomainResolutionHelpBitBtn, &QPushButton::clicked, this, [kind] { ShowInfoBox(resolutionHelp(false, kind)); });
  connect(m_ui->CountryResolutionCheckBox, &QCheckBox::clicked, this, [this] { resolutionClicked(true); });
  connect(m_ui->DomainResolutionCheckBox, &QCheckBox::clicked, this, [this] { resolutionClicked(false); });
  connect(m_ui->FilterPageControl, &QTabWidget::currentChanged, this, &FilterRulesPage::tabChanged);
}

FilterRulesPage::~FilterRulesPage() = default;

RuleListPanel* FilterRulesPage::panel(RuleKind kind) const {
  // Any kind that is neither Ip nor HostName maps to the Country panel.
  return m_panels[kind == RuleKind::Ip ? IpTab : kind == RuleKind::HostName ? DomainTab : CountryTab];
}

void FilterRulesPage::showTab(int tab, bool shown) {
  // While m_silent is above zero, tabChanged ignores the currentChanged signals from hiding or
  // selecting a tab. A counter rather than a flag stays correct when calls nest.
  ++m_silent;
  m_ui->FilterPageControl->setTabVisible(tab, shown);
  if (shown) m_ui->FilterPageControl->setCurrentIndex(tab);
  --m_silent;
}

void FilterRulesPage::initialize() {
  if (!mayLoad()) return;
  QPointer<FilterRulesPage> self(this);
  // Domain is asked first, then country. Showing a tab also makes it current, so with both on the
  // Country tab ends up in front.
  for (bool country : {false, true}) {
    const BVData req = newRequest(country ? m_messages.filter.countryEnabled : m_messages.filter.domainEnabled);
    BVData resp(req.typeName(), false);
    // A failed send stops the load; the switches and tabs keep what they had and no panel is
    // loaded.
    if (!send(req, resp)) return;
    const bool on = resp.getBool(Field::result);
    (country ? m_ui->CountryResolutionCheckBox : m_ui->DomainResolutionCheckBox)->setChecked(on);
    showTab(country ? CountryTab : DomainTab, on);
  }
  // Loaded directly because showTab kept tabChanged from doing it.
  m_panels[m_ui->FilterPageControl->currentIndex()]->initialize();
}

void FilterRulesPage::tabChanged(int index) {
  // index is -1 when no tab is current; that case is skipped.
  if (m_silent > 0 || index < 0 || !mayHandle()) return;
  m_panels[index]->initialize();
}

void FilterRulesPage::resolutionClicked(bool country) {
  if (!mayHandle()) return;
  QCheckBox* box = country ? m_ui->CountryResolutionCheckBox : m_ui->DomainResolutionCheckBox;
  const bool on = box->isChecked();
  BVData req = newRequest(country ? m_messages.filter.enableCountry : m_messages.filter.enableDomain);
  req.setBool(country ? Field::countryResolutionEnabled : Field::domainResolutionEnabled, on);
  const Change change = applyChange(req, tr("The %1 resolution was not switched.").arg(country ? QLatin1String("country") : QLatin1String("domain")));
  // On Failed the box keeps the state the user clicked.
  if (change == Change::Failed) return;
  if (change == Change::Refused) {
    // Refused means the engine kept its state, so the box is set back with its signals blocked.
    const QSignalBlocker block(box);
    box->setChecked(!on);
    return;
  }
  const int tab = country ? CountryTab : DomainTab;
  const int before = m_ui->FilterPageControl->currentIndex();
  showTab(tab, on);
  // The tab now in front is loaded: the one switched on, or the one that took the place
  // of the tab switched off.
  const int now = m_ui->FilterPageControl->currentIndex();
  // Example: Domain is in front and domain resolution is switched off. Hiding the tab moves the
  // current index, so now differs from before and the new front panel is loaded. Switching off a
  // tab that is not in front loads nothing.
  if (on || now != before) m_panels[now]->initialize();
}

}  // namespace bv::gui
