/*
 * Runs the Status page of a server tab for both kinds of server. readStatus fills the lamps,
 * labels and buttons from one status exchange, and the start, restart, stop and remove handlers
 * each send a message from the kind's ServerMessages profile. The differences between the FTP and
 * the web page are data in StatusSteps, picked by stepsOf from the profile's kind.
 * confirmAndRestart first asks whether the server is active and, when it is and has clients, asks
 * the user before restarting; the host's restartAfterChange runs it too. After a warning,
 * showEngineState reads the status back, or gives the three server buttons back when it cannot.
 */
#include "gui/pages/ServerStatusPage.h"

#include <QPointer>

#include "engine/shell/Stamps.h"
#include "gui/pages/PageIcons.h"
#include "gui/shell/WindowHelpers.h"
#include "ui_ServerStatusPage.h"

namespace bv::gui {

using protocol::BVData;
using protocol::Field;

namespace {

// Where the FTP and the web Status pages differ.
struct StatusSteps {
  // Passed through tr() as it stands when the remove button gets its tooltip.
  const char* removeHint;
  // Start and Restart show what the server's state is afterwards (web: asked again,
  // also when the restart was declined), else what the restart answered (FTP).
  bool viewFromActive;
  // A failed exchange of the stop step ends it quietly (web), else the frame's failure
  // path runs (FTP).
  bool quietStop;
};

// Fields in order removeHint, viewFromActive, quietStop: the FTP page shows the restart's own
// answer and takes the failure path when a stop exchange fails.
const StatusSteps kFtpSteps{"Removes the FTP server and stops listening", false, false};
const StatusSteps kHttpSteps{"Removes the HTTP server", true, true};

// Every kind other than Ftp gets the web steps.
const StatusSteps& stepsOf(ServerKind kind) { return kind == ServerKind::Ftp ? kFtpSteps : kHttpSteps; }

QString shortSize(const BVData& resp, Field f) {
  // The totals come as real numbers; the fraction is dropped.
  const double v = FromWire(resp.get(f)).toDouble();
  return QString::fromStdString(shell::ByteSizeText(v > 0 ? static_cast<uint64_t>(v) : 0, false));
}

}  // namespace

// Counts other than 0 and 1, negatives included, take the plural form: 12 gives "12 users".
QString ClientCountText(int64_t count) {
  if (count == 0) return QStringLiteral("No user");
  if (count == 1) return QStringLiteral("1 user");
  return QStringLiteral("%1 users").arg(count);
}

ServerStatusPage::ServerStatusPage(ServerPageHost& host, QWidget* parent)
    : ServerPage(host, parent), m_ui(std::make_unique<Ui::ServerStatusPage>()), m_messages(MessagesOf(host.serverKind())) {
  m_ui->setupUi(this);
  const QString word = QString::fromLatin1(m_messages.word);
  m_ui->ServerStatusGroupBox->setTitle(tr("%1 Server Status").arg(word));
  m_ui->RedImage->setPixmap(PageIcons::statusLamp(false));
  m_ui->GreenImage->setPixmap(PageIcons::statusLamp(true));
  // Only the red lamp shows until the first status reading arrives.
  m_ui->GreenImage->hide();
  m_ui->RestartBitBtn->setToolTip(tr("Restarts the %1 server").arg(word));
  m_ui->StartBitBtn->setToolTip(tr("Starts the %1 server").arg(word));
  m_ui->StopBitBtn->setToolTip(tr("Stops the %1 server").arg(word));
  m_ui->DeleteServerButton->setText(tr("Remove %1 Server").arg(word));
  m_ui->DeleteServerButton->setToolTip(tr(stepsOf(m_messages.kind).removeHint));
  connect(m_ui->RefreshStatusBitBtn, &QPushButton::clicked, this, &ServerStatusPage::refresh);
  connect(m_ui->RestartBitBtn, &QPushButton::clicked, this, &ServerStatusPage::restartClicked);
  connect(m_ui->StartBitBtn, &QPushButton::clicked, this, &ServerStatusPage::restartClicked);
  connect(m_ui->StopBitBtn, &QPushButton::clicked, this, &ServerStatusPage::stopClicked);
  connect(m_ui->DeleteServerButton, &QPushButton::clicked, this, &ServerStatusPage::removeClicked);
}

ServerStatusPage::~ServerStatusPage() = default;

void ServerStatusPage::refresh() {
  // The whole refresh is skipped while the frame is suspended or blocked.
  if (mayLoad()) readStatus(false);
}

bool ServerStatusPage::readStatus(bool quiet) {
  const BVData req = newRequest(m_messages.status.status);
  BVData resp(req.typeName(), false);
  // A failed exchange returns before any label changes, so the page keeps what it showed.
  if (!(quiet ? sendQuiet(req, resp) : send(req, resp))) return false;
  // showStopped also tells the host the server stopped, on every reading of a stopped server and
  // not only when the state changes.
  if (resp.getBool(Field::serverRunning))
    showRunning();
  else
    showStopped();
  // A missing clientCount field counts as 0 clients, so the host is told there are none.
  const int64_t clients = resp.getNumber(Field::clientCount).value_or(0);
  m_ui->ClientCountLabel->setText(ClientCountText(clients));
  host().reportClients(clients != 0);
  // Written after showRunning or showStopped, which put in 0KB placeholders, so the totals just
  // read are what shows.
  m_ui->TransferredKBDisplayLabel->setText(shortSize(resp, Field::uploadBytes) + QStringLiteral(" UL, ") +
                                           shortSize(resp, Field::downloadBytes) + QStringLiteral(" DL"));
  return true;
}

void ServerStatusPage::showEngineState(bool quiet) {
  QPointer<ServerStatusPage> self(this);
  // The page is checked after the failed read because the exchange may have freed it; enabling all
  // three buttons lets the user try again while the state is unknown.
  if (!readStatus(quiet) && self) setServerButtonsEnabled(true);
}

void ServerStatusPage::showRunning() {
  m_ui->GreenImage->show();
  m_ui->RedImage->hide();
  m_ui->StatusLabel->setText(QStringLiteral("Running"));
  m_ui->TransferredKBDisplayLabel->setText(QStringLiteral("0KB UL, 0KB DL"));
  m_ui->StartBitBtn->setEnabled(false);
  m_ui->StopBitBtn->setEnabled(true);
  m_ui->RestartBitBtn->setEnabled(true);
}

void ServerStatusPage::showStopped() {
  host().serverStopped();
  m_ui->StatusLabel->setText(QStringLiteral("Stopped"));
  m_ui->TransferredKBDisplayLabel->setText(QStringLiteral("0KB UL, 0KB DL"));
  m_ui->GreenImage->hide();
  m_ui->RedImage->show();
  m_ui->StartBitBtn->setEnabled(true);
  m_ui->StopBitBtn->setEnabled(false);
  m_ui->RestartBitBtn->setEnabled(true);
}

void ServerStatusPage::setServerButtonsEnabled(bool enabled) {
  m_ui->RestartBitBtn->setEnabled(enabled);
  m_ui->StartBitBtn->setEnabled(enabled);
  m_ui->StopBitBtn->setEnabled(enabled);
}

int64_t ServerStatusPage::clientCount(bool quiet) {
  const BVData req = newRequest(m_messages.status.userCount);
  BVData resp(req.typeName(), false);
  if (!(quiet ? sendQuiet(req, resp) : send(req, resp))) return -1;
  // A missing userCount field gives 0 and therefore no question; -1 is kept for a failed exchange.
  return resp.getNumber(Field::userCount).value_or(0);
}

ServerStatusPage::RestartOutcome ServerStatusPage::confirmAndRestart() {
  if (!mayHandle()) return RestartOutcome::Failed;
  const BVData active = newRequest(m_messages.status.active);
  BVData activeResp(active.typeName(), false);
  if (!send(active, activeResp)) return RestartOutcome::Failed;
  // Only a server the engine reports active is checked for clients; an inactive one is restarted
  // at once, without a question.
  if (activeResp.getBool(Field::result)) {
    const int64_t clients = clientCount();
    if (clients < 0) return RestartOutcome::Failed;
    QPointer<ServerStatusPage> self(this);
    // Declined returns before any button is disabled, so the page is left as it was.
    if (clients != 0 &&
        AskYesNo(host().boxOwner(),
                 QStringLiteral("The changes you have made requires the restarting of server which requires the "
                                "disconnection of the connected %1 users. Do you accept to restart?")
                     .arg(clients),
                 QStringLiteral("Really Restart %1 Server?").arg(QString::fromLatin1(m_messages.word))) != kIdYes)
      return RestartOutcome::Declined;
    // The page may have been freed while the question box was open.
    if (!self) return RestartOutcome::Failed;
  }
  setServerButtonsEnabled(false);
  const BVData restart = newRequest(m_messages.status.restart);
  BVData resp(restart.typeName(), false);
  bool warned = false;
  if (!sendOnce(restart, resp, false, &warned)) {
    // A warning leaves it unknown whether the server restarted, so the status is read back, which
    // also sets the buttons again.
    if (!warned) return RestartOutcome::Failed;
    showEngineState(false);
    return RestartOutcome::Warned;
  }
  // The result says whether the server listens after the restart.
  return resp.getBool(Field::result) ? RestartOutcome::Started : RestartOutcome::NotStarted;
}

void ServerStatusPage::restartClicked() {
  const RestartOutcome outcome = confirmAndRestart();
  // Failed and Warned return at once: the page is gone or already shows what was read back.
  if (outcome == RestartOutcome::Failed || outcome == RestartOutcome::Warned) return;
  bool running = outcome == RestartOutcome::Started;
  // The web page asks again even after Declined, so the view follows the engine; the FTP page
  // returns on Declined and otherwise shows the restart's answer, Started as running and
  // NotStarted through reportNotStarted.
  if (stepsOf(m_messages.kind).viewFromActive) {
    const BVData req = newRequest(m_messages.status.active);
    BVData resp(req.typeName(), false);
    if (!send(req, resp)) return;
    running = resp.getBool(Field::result);
  } else if (outcome == RestartOutcome::Declined) {
    return;
  }
  if (running)
    showRunning();
  else
    reportNotStarted();
}

void ServerStatusPage::reportNotStarted(const QString& stored) {
  showStopped();
  const QString word = QString::fromLatin1(m_messages.word);
  // With stored "The options were stored" and word HTTP the box starts "The options were stored,
  // but the HTTP server could not start."
  const QString what = stored.isEmpty() ? tr("The %1 server could not start.").arg(word)
                                        : tr("%1, but the %2 server could not start.").arg(stored, word);
  // The engine may run on another machine: the box names where it keeps the reason.
  ShowInfoBox(what + tr(" Possibly the port is allocated by another server. Please select another port from Options."
                        "\n\nThe engine writes the reason to its standard error and to the system log (run as a "
                        "service: the system journal, journalctl -u BVService)."));
}

void ServerStatusPage::stopClicked() {
  if (!mayHandle()) return;
  // The web page passes quiet to both exchanges of the stop step, so neither a failed count nor a
  // failed stop runs the frame's failure path.
  const bool quiet = stepsOf(m_messages.kind).quietStop;
  const int64_t clients = clientCount(quiet);
  if (clients < 0) return;
  QPointer<ServerStatusPage> self(this);
  if (clients != 0 &&
      AskYesNo(host().boxOwner(),
               QStringLiteral("Do you really want to stop the server, killing the %1 connected users?").arg(clients),
               QStringLiteral("Server stopping confirmation")) != kIdYes)
    return;
  if (!self) return;
  // Stop and Restart are disabled while the stop is sent; Start keeps its state.
  m_ui->StopBitBtn->setEnabled(false);
  m_ui->RestartBitBtn->setEnabled(false);
  const BVData req = newRequest(m_messages.status.stop);
  BVData resp(req.typeName(), false);
  // Done shows the stopped view without asking again; Refused reads the status back; Failed gives
  // Stop and Restart back.
  const Change change = applyChange(req, resp, tr("The server was not stopped."), quiet);
  // The page may have been freed during the stop exchange.
  if (!self) return;
  if (change == Change::Refused) {
    // A warning or a refusal: the engine may have stopped the server all the same.
    showEngineState(quiet);
  } else if (change != Change::Done) {
    m_ui->StopBitBtn->setEnabled(true);
    m_ui->RestartBitBtn->setEnabled(true);
  } else {
    showStopped();
  }
}

void ServerStatusPage::removeClicked() {
  if (!mayHandle()) return;
  const QString word = QString::fromLatin1(m_messages.word);
  QPointer<ServerStatusPage> self(this);
  // A no, or a page freed while the question was open, sends nothing.
  if (AskYesNo(host().boxOwner(),
               QStringLiteral("Do you really want to remove the %1 server \"%2\" ?").arg(word, host().hostedServerName()),
               QStringLiteral("Really remove the %1 server?").arg(word)) != kIdYes ||
      !self)
    return;
  const BVData req = newRequest(m_messages.status.remove);
  // The host is told only after the engine confirmed the removal; a refusal shows a text naming
  // the server.
  if (!sendChange(req, tr("The %1 server \"%2\" was not removed.").arg(word, host().hostedServerName()))) return;
  host().serverRemoved();
}

}  // namespace bv::gui
