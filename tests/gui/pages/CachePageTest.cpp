// The Cache page on a scripted engine: loading sends nothing back, user changes send the
// four options, the list with its three sorts, Clear, the timer's refresh.
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

#include "gui/pages/TCacheFrame.h"
#include "tests/gui/pages/PageFixture.h"
#include "tests/gui/support/TestMain.h"
#include "ui_TCacheFrame.h"

using namespace bv::gui;
using namespace bv::gui::test;
using bv::protocol::BVData;
using bv::protocol::Field;
using bv::protocol::MessageType;

namespace {

// Drives the Cache page (TCacheFrame) on a main window whose engine is a scripted transport. Each
// test scripts the requests it expects and their answers, acts on the page, and ends with
// verifyScript to check that the scripted requests, and only those, went out. CacheSession scripts
// GET_CACHE_OPTIONS and GET_CACHE_DATA before showing the page, so every test starts from a page
// filled from options() and data(kRows).
BVData options(bool folders, bool files, const std::string& mode, const std::string& size) {
  BVData r(MessageType::GET_CACHE_OPTIONS, false);
  r.setBool(Field::directoryCacheEnabled, folders);
  r.setBool(Field::fileCacheEnabled, files);
  r.set(Field::cacheMode, mode);
  r.set(Field::cacheSize, size);
  return r;
}

// Builds a GET_CACHE_DATA answer in which each row is one comma text of path, size, hit count and
// a flag. A size holding a comma is quoted, so "1,023.50MB" stays one field and is shown without
// the quotes.
BVData data(const std::vector<std::string>& rows, const std::string& rate = "50%", const std::string& size = "3MB") {
  BVData r(MessageType::GET_CACHE_DATA, false);
  r.setList(Field::cacheData, rows);
  r.set(Field::totalCacheHitRate, rate);
  r.set(Field::totalCacheSize, size);
  return r;
}

QStringList column(QTreeWidget* list, int c) {
  QStringList out;
  for (int i = 0; i < list->topLevelItemCount(); ++i) out << list->topLevelItem(i)->text(c);
  return out;
}

// These five rows give every sort a tie or a trap. b.iso and C.bin share 3 hits, so the name must
// split them. C.bin's size has a thousands separator, and the names differ in case. e.log's hit
// count "x" is unreadable; in the expected hit orders it sits beside d.bin's 0, and the name
// splits them.
const std::vector<std::string> kRows = {
    "/srv/b.iso,\"1.50GB\",3,false", "/srv/a.txt,12KB,9,false", "/srv/C.bin,\"1,023.50MB\",3,false",
    "/srv/d.bin,\"2.00MB\",0,false", "/srv/e.log,\"999KB\",x,false",
};

struct CacheSession : PageFixture {
  TCacheFrame* page = nullptr;
  void open() {
    load({"root"});
    page = qobject_cast<TCacheFrame*>(main->pageControl()->widget(1));
    // Both loads are scripted before the page is made current, because making it current is what
    // sends them, and settle() then lets the answers arrive. The mode "2" is the one shown as
    // "Keep biggest size files".
    f.transport->expect("GET_CACHE_OPTIONS").answer(options(true, false, "2", "64"));
    f.transport->expect("GET_CACHE_DATA").answer(data(kRows));
    main->pageControl()->setCurrentWidget(page);  // the page entry
    f.settle();
  }
};

}  // namespace

class CachePageTest : public QObject {
  Q_OBJECT

 private slots:
  void entryLoadsWithoutSendingBack() {
    CacheSession s;
    s.open();
    Ui::TCacheFrame& u = s.page->ui();
    QCOMPARE(u.CacheModeComboBox->currentText(), QString("Keep biggest size files"));
    QVERIFY(u.EnableDirectoryCacheCheckBox->isChecked());
    QVERIFY(!u.EnableFileCacheCheckBox->isChecked());
    QCOMPARE(u.CacheCapacityEdit->text(), QString("64"));
    QCOMPARE(u.CacheHitRatePanel->text(), QString("50%"));
    QCOMPARE(u.CacheSizePanel->text(), QString("3MB"));
    QCOMPARE(column(u.ListViewCache, 0),
             QStringList({"/srv/a.txt", "/srv/b.iso", "/srv/C.bin", "/srv/d.bin", "/srv/e.log"}));
    QCOMPARE(u.ListViewCache->topLevelItem(2)->text(1), QString("1,023.50MB"));
    s.f.verifyScript();  // no SET_CACHE_OPTIONS among the requests
  }

  // A header click flips the previous direction, whatever column it used.
  void sortsByNameSizeAndHits() {
    // Direction trace: the entry leaves name ascending. The first click on size flips that to
    // descending, the first click on hits flips it to ascending, and the second to descending.
    // Name then comes back ascending.
    CacheSession s;
    s.open();
    QTreeWidget* list = s.page->ui().ListViewCache;
    s.page->ListViewCacheColumnClick(1);  // size, descending: GB, then MB, then the rest
    QCOMPARE(column(list, 0), QStringList({"/srv/b.iso", "/srv/C.bin", "/srv/d.bin", "/srv/e.log", "/srv/a.txt"}));
    s.page->ListViewCacheColumnClick(2);  // hits, ascending; equal counts by name
    QCOMPARE(column(list, 0), QStringList({"/srv/d.bin", "/srv/e.log", "/srv/b.iso", "/srv/C.bin", "/srv/a.txt"}));
    s.page->ListViewCacheColumnClick(2);  // hits, descending; equal counts by name, descending
    QCOMPARE(column(list, 0), QStringList({"/srv/a.txt", "/srv/C.bin", "/srv/b.iso", "/srv/e.log", "/srv/d.bin"}));
    s.page->ListViewCacheColumnClick(0);  // name, ascending, without regard to case
    QCOMPARE(column(list, 0), QStringList({"/srv/a.txt", "/srv/b.iso", "/srv/C.bin", "/srv/d.bin", "/srv/e.log"}));

    // A reload keeps the sort.
    s.page->ListViewCacheColumnClick(1);
    // The click above turns name ascending into size descending. The reload's rows arrive small
    // first and are shown big first, so new rows follow the kept column and direction. Only
    // GET_CACHE_DATA is scripted, so this refresh does not reload the options.
    s.f.transport->expect("GET_CACHE_DATA").answer(data({"/x/small,1KB,1,false", "/x/big,\"3.00GB\",1,false"}));
    s.page->refreshActivePage();
    QCOMPARE(column(list, 0), QStringList({"/x/big", "/x/small"}));
    s.f.verifyScript();
  }

  // order is the sign compareRows must give for a before b, where 1 means a sorts after b by size.
  // The rows are named "a" and "b", so a size tie yields -1, as in the truncated row where 1.20MB
  // and 1.90MB both count as 1MB.
  void sizeComparison_data() {
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<int>("order");
    QTest::newRow("GB above MB") << "1.00GB" << "999.99MB" << 1;
    QTest::newRow("MB above KB") << "1.00MB" << "1023KB" << 1;
    QTest::newRow("thousands separator") << "1,023.50MB" << "2.00MB" << 1;
    QTest::newRow("decimal comma") << "3,5MB" << "2.9MB" << 1;
    QTest::newRow("truncated: equal, then name") << "1.20MB" << "1.90MB" << -1;
    QTest::newRow("unreadable counts 0") << "??MB" << "0.50MB" << -1;
  }
  void sizeComparison() {
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(int, order);
    const int c = TCacheFrame::compareRows(TCacheFrame::SortColumn::Size, "a", a, "0", "b", b, "0");
    QCOMPARE(c > 0 ? 1 : (c < 0 ? -1 : 0), order);
  }

  void userChangesSendTheOptions() {
    CacheSession s;
    s.open();
    Ui::TCacheFrame& u = s.page->ui();
    u.CacheCapacityEdit->clear();
    QTest::keyClicks(u.CacheCapacityEdit, "12345");  // a fifth digit is refused
    QCOMPARE(u.CacheCapacityEdit->text(), QString("1234"));
    // Each change sends all four options as text, not just the one changed, so every expectation
    // lists the whole set.
    auto expectSet = [&s](const char* folders, const char* files, const char* mode, const char* size) {
      s.f.transport->expect("SET_CACHE_OPTIONS", {{"directoryCacheEnabled", folders},
                                                  {"fileCacheEnabled", files},
                                                  {"cacheMode", mode},
                                                  {"cacheSize", size}})
          .answer(GuiFixture::result(MessageType::SET_CACHE_OPTIONS, true));
    };
    // Typing into the capacity edit sent nothing by itself. Its 1234 rides along with the next
    // change, here the file-cache click, which sets files to true while the mode is still 2.
    expectSet("true", "true", "2", "1234");
    QTest::mouseClick(u.EnableFileCacheCheckBox, Qt::LeftButton);
    expectSet("true", "true", "0", "1234");
    // setCurrentIndex alone does not emit activated, the signal of a user's choice, so the test
    // emits it as a user's pick would.
    u.CacheModeComboBox->setCurrentIndex(0);
    emit u.CacheModeComboBox->activated(0);
    expectSet("true", "true", "0", "1234");
    u.SetCacheSizeBitBtn->click();
    s.f.settle();
    s.f.verifyScript();
  }

  void clearAndFailedReload() {
    CacheSession s;
    s.open();
    Ui::TCacheFrame& u = s.page->ui();
    s.f.transport->expect("CLEAR_CACHE").answer(GuiFixture::result(MessageType::CLEAR_CACHE, true));
    u.ClearBitBtn->click();
    QCOMPARE(u.ListViewCache->topLevelItemCount(), 0);
    QCOMPARE(u.CacheSizePanel->text(), QString("3MB"));  // until the next reload

    // A failed reload stays on the page and does not block later option changes.
    s.f.transport->expect("GET_CACHE_DATA").answer(GuiFixture::error("busy"));
    u.RefreshBitBtn->click();
    // The loading flag is cleared after the failure, so the next load is not held back, and the
    // failure does not start closing the window.
    QVERIFY(!s.page->cacheLoading());
    QVERIFY(!s.main->closingForGood());
    s.f.transport->expect("SET_CACHE_OPTIONS").answer(GuiFixture::result(MessageType::SET_CACHE_OPTIONS, true));
    u.SetCacheSizeBitBtn->click();
    // The timer's refresh only with "Auto Refresh".
    u.AutoRefreshCheckBox->setChecked(false);
    // With Auto Refresh unchecked, the timer's refresh sends nothing; no request is scripted for
    // it, so verifyScript would catch one.
    s.page->refreshActivePage();
    s.f.settle();
    s.f.verifyScript();
  }
};

BV_GUI_TEST(CachePageTest)
#include "CachePageTest.moc"
