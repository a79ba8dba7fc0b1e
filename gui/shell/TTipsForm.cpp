/*
 * Shows one tip at a time, taken from a fixed list of fourteen and chosen by m_random, in the
 * memo. The first showEvent draws the first tip. Each Next click draws again until the number
 * differs from m_shown, so the same tip never comes twice in a row. run records the dialog in
 * TipsForm and keeps an OpenDialog record for the length of the modal loop, centring the dialog
 * over its owner first. The caller reads startupSwitch afterwards.
 */
#include "gui/shell/TTipsForm.h"

#include <QRandomGenerator>

#include "gui/shell/OpenDialog.h"
#include "gui/shell/WindowHelpers.h"
#include "ui_TTipsForm.h"

namespace bv::gui {

QPointer<TTipsForm> TipsForm;

const QStringList& TTipsForm::tips() {
  // A function-local static: it is built on the first call and shared by every form.
  static const QStringList list = {
      QStringLiteral("If your computer is behind a NAT device and you are using the FTP server, do not forget to "
                     "forward the port 21 and the range of ports you specify in FTP options from your NAT "
                     "device/router. In NAT configuration, your FTP client must be adjusted for \"passive mode\". "
                     "\nIf you want to use the HTTP server, then forward port 80 or your specified port."),
      QStringLiteral("If you give a FTP user group a permission, it will apply to all the users in that group as long "
                     "as they are not overriden by the user's settings."),
      QStringLiteral("You can disconnect FTP users from FTP -> Actions."),
      QStringLiteral("Quillmark Brisvel FTP/Web Server is the only FTP and HTTP server combined on market with "
                     "built-in country based filtering support! Simply go to FTP/HTTP -> Filter."),
      QStringLiteral("If you enable domain filter <Server>->Filter, then you will be able to see your visitors' "
                     "domains as well in logs and in actions. This will reveal the organizations of the networks "
                     "your users are accessing from."),
      QStringLiteral("The cache works for all FTP and HTTP servers. It stores the served documents/files/directory "
                     "listings in RAM for very fast access. It's efficiency is most visible when multiple users are "
                     "downloading."),
      QStringLiteral("In HTTP server, if there is no default page present (can be specified from HTTP -> Default "
                     "Pages), the directory contents will be served as long as the list right is given for the "
                     "user/path."),
      QStringLiteral("You can have as many FTP and/or HTTP servers listening on different ports and threads as you "
                     "want. Also, you can assign multiple domains to a single web server."),
      QStringLiteral("If you want to be able to research your server logs in third party log analysers, then you "
                     "need to enable W3C Log Format from HTTP/FTP->Logs."),
      QStringLiteral("From version 6.3 on, each client in HTTP server runs in its own thread with fast "
                     "thread/connection pooling."),
      QStringLiteral("From version 6.3 on, you can put limits on connections-per-IP for HTTP server as well--in "
                     "domain and user granularity."),
      QStringLiteral("From version 6.3 on, you can enable HTTP uploads with even U/D ratios--in domain and user "
                     "granularity."),
      QStringLiteral("To limit the amount of disk space an HTTP/FTP user can upload (like UNIX), you can use the "
                     "quotas feature in Users."),
      QStringLiteral("If your server's IP address changes from time to time, you can still reach it under one "
                     "domain name: open an account (free or paid) with one of the two dynamic DNS services and "
                     "enter its domain, user name and password in the \"Dynamic DNS\" page."),
  };
  return list;
}

TTipsForm::TTipsForm(QWidget* owner, bool showAtStartup)
    : QDialog(owner), m_ui(std::make_unique<Ui::TTipsForm>()) {
  m_ui->setupUi(this);
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint);
  m_ui->CheckBoxTips->setChecked(showAtStartup);
  // The default source of numbers in [0, n) is the global generator; setRandom replaces it so
  // tests can fix the sequence.
  m_random = [](int n) { return static_cast<int>(QRandomGenerator::global()->bounded(n)); };
  connect(m_ui->NextBitBtn, &QPushButton::clicked, this, &TTipsForm::NextBitBtnClick);
  connect(m_ui->CloseBitBtn, &QPushButton::clicked, this, &QDialog::accept);
}

TTipsForm::~TTipsForm() = default;

bool TTipsForm::startupSwitch() const { return m_ui->CheckBoxTips->isChecked(); }

void TTipsForm::NextBitBtnClick() {
  const int n = static_cast<int>(tips().size());
  int next;
  // Worked case: with m_shown at 3 and draws of 3 then 7, the loop rejects 3 and shows tip 7. At
  // the start m_shown is -1, so the first draw is always taken.
  do {
    next = m_random(n);
  } while (next == m_shown);
  m_shown = next;
  m_ui->Memo->setPlainText(tips()[next]);
}

void TTipsForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Only the first show draws a tip, so showing the dialog again keeps the tip that was on screen.
  if (m_firstShow) {
    m_firstShow = false;
    NextBitBtnClick();
  }
}

int TTipsForm::run() {
  TipsForm = this;
  OpenDialog open(this);
  // adjustSize runs before centring so that the centre is worked out from the final size; a form
  // with no owner keeps its own place.
  if (parentWidget()) {
    adjustSize();
    CentreWindow(this, parentWidget());
  }
  const int result = exec();
  // Cleared after the loop whichever button closed it; the result is exec's code, which is
  // Accepted for the Close button.
  TipsForm = nullptr;
  return result;
}

}  // namespace bv::gui
