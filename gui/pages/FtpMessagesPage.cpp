/*
 * Loads and saves the FTP messages. initialize asks the engine for the banner, the login lines and
 * the goodbye text and fills the three fields. saveSettings checks every text as a single line,
 * then sends all three in one request through the restarting change path. When the change is
 * stored but the server is not listening afterwards, the page reloads to show what the engine
 * kept.
 */
#include "gui/pages/FtpMessagesPage.h"

#include <QPointer>

#include "engine/admin/messages/AdminInput.h"
#include "gui/shell/WindowHelpers.h"
#include "ui_FtpMessagesPage.h"

namespace bv::gui {

using protocol::BVData;
using protocol::Field;
using protocol::MessageType;

FtpMessagesPage::FtpMessagesPage(ServerPageHost& host, QWidget* parent)
    : ServerPage(host, parent), m_ui(std::make_unique<Ui::FtpMessagesPage>()) {
  m_ui->setupUi(this);
  connect(m_ui->ApplyAndSaveMessagesBitBtn, &QPushButton::clicked, this, &FtpMessagesPage::saveSettings);
}

FtpMessagesPage::~FtpMessagesPage() = default;

QStringList FtpMessagesPage::loginLines() const {
  // An empty memo gives no lines rather than the one empty line that split would return.
  if (m_ui->AfterLoginMemo->document()->isEmpty()) return {};
  return m_ui->AfterLoginMemo->toPlainText().split(QLatin1Char('\n'));
}

void FtpMessagesPage::initialize() {
  if (!mayLoad()) return;
  const BVData req = newRequest(MessageType::GET_FTP_MESSAGES);
  BVData resp(req.typeName(), false);
  if (!send(req, resp)) return;
  m_ui->BannerEdit->setText(FromWire(resp.get(Field::customBanner)));
  m_ui->AfterLoginMemo->setPlainText(FromWireList(resp.getList(Field::loginMessage)).join(QLatin1Char('\n')));
  m_ui->GoodByeMessageEdit->setText(FromWire(resp.get(Field::goodbyeMessage)));
}

bool FtpMessagesPage::saveSettings() {
  if (!mayHandle()) return false;
  const QStringList lines = loginLines();
  // The banner and goodbye text join the login lines only for the check; the request below sends
  // each in its own field.
  std::vector<std::string> texts = WireList(lines);
  texts.push_back(Wire(m_ui->BannerEdit->text()));
  texts.push_back(Wire(m_ui->GoodByeMessageEdit->text()));
  if (!admin::AllSingleLineTexts(texts)) {
    ShowGuiErrorBox(tr("The messages cannot hold tabs or other control characters, and each line is at most %1 "
                       "bytes long.")
                        .arg(admin::kMaxTextBytes));
    return false;
  }
  BVData req = newRequest(MessageType::SET_FTP_MESSAGES);
  req.set(Field::customBanner, Wire(m_ui->BannerEdit->text()));
  req.setList(Field::loginMessage, WireList(lines));
  req.set(Field::goodbyeMessage, Wire(m_ui->GoodByeMessageEdit->text()));
  // The QPointer becomes null if the page is destroyed during the change, so it is tested before
  // reloading.
  QPointer<FtpMessagesPage> self(this);
  const Change change = applyRestartingChange(req, tr("The messages were stored"));
  if (self && change == Change::StoredNotListening) initialize();  // shows what the engine stored
  return change == Change::Done;
}

}  // namespace bv::gui
