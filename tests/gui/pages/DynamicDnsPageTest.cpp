// The Dynamic DNS page on a scripted engine: the sorted list loading its last name, the
// pending-name protocol (question on selection, Add, leaving and closing), the save
// checks, removal, the status poll.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTextEdit>

#include "gui/pages/TDynamicDnsFrame.h"
#include "tests/gui/pages/PageFixture.h"
#include "tests/gui/support/TestMain.h"
#include "ui_TDynamicDnsFrame.h"

using namespace bv::gui;
using namespace bv::gui::test;
using bv::protocol::BVData;
using bv::protocol::Field;
using bv::protocol::MessageType;

namespace {

// Drives the Dynamic DNS page (TDynamicDnsFrame, page index 2) against a scripted engine and
// scripted prompts. prompts.names answers name requests, prompts.yesNo answers questions in order,
// and prompts.boxes records each message shown. DnsSession.open lists the names and scripts the
// parameter load of the one the page selects, and add() puts a new name through the Add button. A
// name added but not yet saved is pending: selecting another name or leaving the page asks first,
// and Yes deletes that name in the engine.
BVData domains(const std::vector<std::string>& names) {
  BVData r(MessageType::GET_DYNAMIC_DNS_DOMAINS, false);
  r.setList(Field::dynamicDNSDomainList, names);
  return r;
}

// Builds a GET_DYNAMIC_DNS_PARAMETERS answer with a fixed password. Its manualDYNDNSEnabled field
// carries the IP text that lands in ManualDynDNSIPEdit, and the status lines are shown joined by
// newlines.
BVData parameters(const std::string& user, const std::string& type, bool autoDetect, const std::string& ip,
                  const std::vector<std::string>& status = {}) {
  BVData r(MessageType::GET_DYNAMIC_DNS_PARAMETERS, false);
  r.set(Field::userName, user);
  r.set(Field::password, "pw");
  r.set(Field::dynamicDNSType, type);
  r.setBool(Field::autoDetectWANIP, autoDetect);
  r.set(Field::manualDYNDNSEnabled, ip);
  r.setList(Field::dynDNSStatus, status);
  return r;
}

BVData statusLines(MessageType type, const std::vector<std::string>& lines) {
  BVData r(type, false);
  r.setList(Field::dynDNSStatus, lines);
  return r;
}

QStringList items(QListWidget* list) {
  QStringList out;
  for (int i = 0; i < list->count(); ++i) out << list->item(i)->text();
  return out;
}

QListWidgetItem* find(QListWidget* list, const QString& name) {
  const auto found = list->findItems(name, Qt::MatchExactly);
  return found.isEmpty() ? nullptr : found.front();
}

struct DnsSession : PageFixture {
  TDynamicDnsFrame* page = nullptr;
  Ui::TDynamicDnsFrame* ui = nullptr;
  // Shows the page with these names; the last in sorted order is loaded.
  void open(const std::vector<std::string>& names, const std::string& last = {}) {
    load({"root"});
    page = qobject_cast<TDynamicDnsFrame*>(main->pageControl()->widget(2));
    ui = &page->ui();
    f.transport->expect("GET_DYNAMIC_DNS_DOMAINS").answer(domains(names));
    // With no last name nothing is loaded, as for an empty list. Otherwise last must be the name
    // sorted last, since that is the one the page asks parameters for.
    if (!last.empty())
      f.transport->expect("GET_DYNAMIC_DNS_PARAMETERS", {{"dynamicDNSDomainName", last}})
          .answer(parameters("user1", "0", false, "203.0.113.9", {"> update sent", "! refused"}));
    main->pageControl()->setCurrentWidget(page);
    f.settle();
  }
  // The queued name answers the Add prompt. No parameter load is scripted, because a freshly added
  // name is pending and has nothing stored to load.
  void add(const QString& name) {
    prompts.names.push_back(name);
    f.transport->expect("ADD_DYN_DNS_DOMAIN", {{"dynamicDNSDomainName", name.toStdString()}})
        .answer(GuiFixture::result(MessageType::ADD_DYN_DNS_DOMAIN, true));
    ui->AddDynDNSDomainButton->click();
    f.settle();
  }
};

}  // namespace

class DynamicDnsPageTest : public QObject {
  Q_OBJECT

 private slots:
  void showListsSortedAndLoadsTheLast() {
    DnsSession s;
    // zeta comes last both as given and once sorted, so it is the name loaded; the list itself is
    // shown sorted.
    s.open({"zeta.example.net", "Alpha.example.net", "mid.example.net"}, "zeta.example.net");
    QCOMPARE(items(s.ui->DynamicDNSDomainsListView),
             QStringList({"Alpha.example.net", "mid.example.net", "zeta.example.net"}));
    QCOMPARE(s.page->selectedDomain(), QString("zeta.example.net"));
    QCOMPARE(s.ui->UserName->text(), QString("user1"));
    QVERIFY(!s.ui->AutoDetectWANIPCheckbox->isChecked());
    // An autoDetect of false in the answer leaves the manual IP edit enabled; the Alpha load
    // below, with true, disables it.
    QVERIFY(s.ui->ManualDynDNSIPEdit->isEnabled());
    QCOMPARE(s.ui->ManualDynDNSIPEdit->text(), QString("203.0.113.9"));
    QCOMPARE(s.ui->DynDNSStatus->toPlainText(), QString("> update sent\n! refused"));

    // A failed load does not keep the next one from happening.
    s.f.transport->expect("GET_DYNAMIC_DNS_PARAMETERS", {{"dynamicDNSDomainName", "mid.example.net"}})
        .answer(GuiFixture::error("gone"));
    // Selecting mid sends its load, which fails; selecting Alpha right after must still send its
    // own load.
    s.ui->DynamicDNSDomainsListView->setCurrentItem(find(s.ui->DynamicDNSDomainsListView, "mid.example.net"));
    s.f.transport->expect("GET_DYNAMIC_DNS_PARAMETERS", {{"dynamicDNSDomainName", "Alpha.example.net"}})
        .answer(parameters("user2", "1", true, ""));
    s.ui->DynamicDNSDomainsListView->setCurrentItem(find(s.ui->DynamicDNSDomainsListView, "Alpha.example.net"));
    s.f.settle();
    QCOMPARE(s.ui->DynamicDNSTypeComboBox->currentIndex(), 1);
    QVERIFY(!s.ui->ManualDynDNSIPEdit->isEnabled());
    QVERIFY(!s.main->closingForGood());  // this page never takes the failure path
    s.f.verifyScript();
  }

  void emptyListDisablesTheEntries() {
    DnsSession s;
    s.open({});
    QVERIFY(!s.ui->UserName->isEnabled());
    QVERIFY(!s.ui->SaveDNSBtn->isEnabled());
    QVERIFY(!s.ui->AutoDetectWANIPCheckbox->isEnabled());
    s.page->refreshActivePage();  // no current domain: no poll
    s.f.verifyScript();
  }

  // A name added but not saved is pending: other names ask before it is deleted.
  void pendingNameProtocol() {
    DnsSession s;
    s.open({"old.example.net"}, "old.example.net");
    // A name equal to a listed one except for case is refused with a box and nothing is sent, so
    // the duplicate check ignores case.
    s.prompts.names.push_back("OLD.example.net");
    s.ui->AddDynDNSDomainButton->click();
    QCOMPARE(s.prompts.boxes.back().text,
             QString("The domain OLD.example.net already exists. Please either delete or modify it."));
    QCOMPARE(s.prompts.nameRequests.back().allowStar && s.prompts.nameRequests.back().allowDot &&
                 s.prompts.nameRequests.back().allowDash && s.prompts.nameRequests.back().restricted,
             true);

    s.add("new.example.net");  // no parameters asked for the pending name
    QVERIFY(s.page->domainPending());
    QCOMPARE(s.page->selectedDomain(), QString("new.example.net"));
    // The pending name has no stored parameters, so the fields are empty and the manual IP edit is
    // disabled. saveChecks accordingly expects autoDetectWANIP true for such a name.
    QVERIFY(s.ui->UserName->text().isEmpty());
    QVERIFY(!s.ui->ManualDynDNSIPEdit->isEnabled());

    QListWidget* list = s.ui->DynamicDNSDomainsListView;
    // One queued answer is used per question. No keeps the selection on the pending name, and the
    // question's caption is checked below.
    s.prompts.yesNo = {false};
    list->setCurrentItem(find(list, "old.example.net"));
    QCOMPARE(list->currentItem()->text(), QString("new.example.net"));  // refused
    QCOMPARE(s.prompts.boxes.back().caption, QString("Do you want to continue?"));

    s.prompts.yesNo = {true};
    // Yes deletes the pending name in the engine and then loads the parameters of the name now
    // selected.
    s.f.transport->expect("DELETE_DYN_DNS_DOMAIN", {{"dynamicDNSDomainName", "new.example.net"}})
        .answer(GuiFixture::result(MessageType::DELETE_DYN_DNS_DOMAIN, true));
    s.f.transport->expect("GET_DYNAMIC_DNS_PARAMETERS", {{"dynamicDNSDomainName", "old.example.net"}})
        .answer(parameters("user1", "0", true, ""));
    list->setCurrentItem(find(list, "old.example.net"));
    s.f.settle();
    QCOMPARE(items(list), QStringList({"old.example.net"}));
    QVERIFY(!s.page->domainPending());
    s.f.verifyScript();
  }

  void leavingThePageAsksToo() {
    DnsSession s;
    s.open({});
    s.add("home.example.net");
    s.prompts.yesNo = {false};
    // Switching the main window's page asks the same question, and No keeps index 2, the Dynamic
    // DNS page.
    s.main->pageControl()->setCurrentIndex(0);  // leaving is refused
    QCOMPARE(s.main->pageControl()->currentIndex(), 2);

    // Yes: deleted in the engine, the page may be left.
    s.prompts.yesNo = {true};
    s.f.transport->expect("DELETE_DYN_DNS_DOMAIN", {{"dynamicDNSDomainName", "home.example.net"}})
        .answer(GuiFixture::result(MessageType::DELETE_DYN_DNS_DOMAIN, true));
    // confirmLeave asks, gets Yes, deletes the pending name and returns true. The list is then
    // empty, because that name was its only entry.
    QVERIFY(s.page->confirmLeave());
    QVERIFY(!s.page->domainPending());
    QCOMPARE(s.ui->DynamicDNSDomainsListView->count(), 0);
    QVERIFY(s.page->confirmLeave());  // nothing pending: no question
    s.f.verifyScript();
  }

  // Type -1 leaves no service selected. Only the second service (index 1) needs an e-mail address,
  // and these rows show the rule: exactly one '@' passes, even as the last character, while none
  // or two fail. The first service accepts a@b@c as it is.
  void saveChecks_data() {
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("box");  // empty: sent
    QTest::newRow("no user") << "" << "pw" << 0 << "Username cannot be empty";
    QTest::newRow("no password") << "u" << "" << 0 << "Password cannot be empty";
    QTest::newRow("no service") << "u" << "pw" << -1 << "Dynamic DNS type cannot be empty";
    QTest::newRow("two @, second service") << "a@b@c" << "pw" << 1 << "Username should be an e-mail address";
    QTest::newRow("no @, second service") << "ab" << "pw" << 1 << "Username should be an e-mail address";
    QTest::newRow("two @, first service") << "a@b@c" << "pw" << 0 << "";
    QTest::newRow("@ last, second service") << "abc@" << "pw" << 1 << "";
  }
  void saveChecks() {
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(int, type);
    QFETCH(QString, box);
    DnsSession s;
    s.open({});
    s.add("home.example.net");
    s.ui->UserName->setText(user);
    s.ui->Password->setText(password);
    s.ui->DynamicDNSTypeComboBox->setCurrentIndex(type);
    s.ui->ManualDynDNSIPEdit->setText("198.51.100.7");  // sent although disabled
    // Only rows without a box script the save, so in the others any request would be unscripted.
    // The expected password is "pw", the value every sending row types.
    if (box.isEmpty())
      s.f.transport->expect("SET_DYNAMIC_DNS_PARAMETERS", {{"dynamicDNSDomainName", "home.example.net"},
                                                           {"userName", user.toStdString()},
                                                           {"password", "pw"},
                                                           {"dynamicDNSType", std::to_string(type)},
                                                           {"autoDetectWANIP", "true"},
                                                           {"manualDYNDNSEnabled", "198.51.100.7"}})
          .answer(statusLines(MessageType::SET_DYNAMIC_DNS_PARAMETERS, {"> settings saved"}));
    s.ui->SaveDNSBtn->click();
    s.f.settle();
    s.f.verifyScript();
    // A sent save ends the pending state and shows the answer's status lines. A refused save shows
    // an info box and the name stays pending, so leaving would still ask.
    if (box.isEmpty()) {
      QVERIFY(!s.page->domainPending());
      QCOMPARE(s.ui->DynDNSStatus->toPlainText(), QString("> settings saved"));
    } else {
      QCOMPARE(s.prompts.boxes.back().kind, QString("info"));
      QCOMPARE(s.prompts.boxes.back().text, box);
      QVERIFY(s.page->domainPending());
    }
  }

  void removeAndPoll() {
    DnsSession s;
    s.open({"a.example.net", "b.example.net"}, "b.example.net");
    s.f.transport->expect("GET_DYNAMIC_DNS_STATUS", {{"dynamicDNSDomainName", "b.example.net"}})
        .answer(statusLines(MessageType::GET_DYNAMIC_DNS_STATUS, {"> checked"}));
    s.page->refreshActivePage();
    // The poll for the selected domain appends its line to the status lines loaded with it.
    QCOMPARE(s.ui->DynDNSStatus->toPlainText(), QString("> update sent\n! refused\n> checked"));

    // Two answers are queued: No for the first Remove, which then sends nothing, and Yes for the
    // second.
    s.prompts.yesNo = {false, true};
    s.ui->RemoveDynDNSDomainButton->click();  // No
    QCOMPARE(s.prompts.boxes.back().text, QString("Do you really want to delete the domain b.example.net ?"));
    s.f.transport->expect("DELETE_DYN_DNS_DOMAIN", {{"dynamicDNSDomainName", "b.example.net"}})
        .answer(GuiFixture::result(MessageType::DELETE_DYN_DNS_DOMAIN, true));
    s.f.transport->expect("GET_DYNAMIC_DNS_PARAMETERS", {{"dynamicDNSDomainName", "a.example.net"}})
        .answer(parameters("u", "0", true, ""));
    s.ui->RemoveDynDNSDomainButton->click();
    s.f.settle();
    QCOMPARE(items(s.ui->DynamicDNSDomainsListView), QStringList({"a.example.net"}));
    QCOMPARE(s.page->selectedDomain(), QString("a.example.net"));

    s.prompts.yesNo = {true};
    s.f.transport->expect("DELETE_DYN_DNS_DOMAIN").answer(GuiFixture::result(MessageType::DELETE_DYN_DNS_DOMAIN, true));
    s.ui->RemoveDynDNSDomainButton->click();
    s.f.settle();
    // Removing the last name leaves nothing selected and the entries disabled. After that, Remove
    // only shows a box: it asks nothing and sends nothing.
    QVERIFY(s.page->selectedDomain().isEmpty());
    QVERIFY(!s.ui->UserName->isEnabled());
    s.ui->RemoveDynDNSDomainButton->click();
    QCOMPARE(s.prompts.boxes.back().text, QString("Please select a domain from the list view first."));
    s.f.verifyScript();
  }
};

BV_GUI_TEST(DynamicDnsPageTest)
#include "DynamicDnsPageTest.moc"
