// QtLoopDriver: the main thread's plat loop runs inside Qt's loop. Every case waits in a
// QEventLoop that has nothing else to wake it (no timer of the program, no window), so a
// lost wake-up leaves a round trip hanging until the guard ends the wait and the count
// comes out short. The round trips are many and their timing varied, so that posts land
// both while Qt sleeps and while it is about to.
#include <QEventLoop>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "gui/shell/QtLoopDriver.h"
#include "platform/EventLoop.h"
#include "tests/gui/support/TestMain.h"

using namespace bv::gui;

namespace {

constexpr int kRounds = 1000;
constexpr int kGuardMs = 60000;

// Between two posts the worker lets the main thread go on for a varying while: not at
// all, a yield, or long enough for it to fall asleep.
void Pause(int i) {
  if (i % 3 == 1) std::this_thread::yield();
  if (i % 3 == 2) std::this_thread::sleep_for(std::chrono::microseconds(200));
}

// Runs a QEventLoop until check(true) (from a handler) or the guard expires.
class Waiter {
 public:
  void check(bool done) {
    if (done) m_loop.quit();
  }
  void run() {
    QTimer::singleShot(kGuardMs, &m_loop, &QEventLoop::quit);
    m_loop.exec(QEventLoop::ExcludeUserInputEvents);
  }

 private:
  QEventLoop m_loop;
};

// A thread that posts to the main loop. Joining it serves the main loop meanwhile, so a
// worker left waiting in RunSync by a failed case still ends.
class Worker {
 public:
  explicit Worker(std::function<void(const std::atomic<bool>& stop)> body)
      : m_thread([this, body = std::move(body)] {
          body(m_stop);
          m_done = true;
        }) {}
  ~Worker() { join(); }
  void join() {
    m_stop = true;
    while (!m_done) {
      plat::EventLoop::ForThisThread().ProcessMessages();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (m_thread.joinable()) m_thread.join();
  }

 private:
  std::atomic<bool> m_stop{false}, m_done{false};
  std::thread m_thread;
};

}  // namespace

class QtLoopDriverTest : public QObject {
  Q_OBJECT

 private slots:
  // The result path of the HTTP client: a worker's posts and synchronised calls, each
  // sent once the one before it was handled.
  void workerPostsAndSyncCallsWakeQt() {
    QtLoopDriver driver;
    const plat::LoopId main = plat::EventLoop::ForThisThread().id();
    std::atomic<int> posted{0}, synced{0};
    Waiter waiter;
    Worker worker([&](const std::atomic<bool>& stop) {
      for (int i = 0; i < kRounds && !stop; ++i) {
        plat::PostCall(main, [&] {
          posted.fetch_add(1);
          waiter.check(posted == kRounds && synced == kRounds);
        });
        while (posted.load() <= i && !stop) std::this_thread::yield();
        Pause(i);
        plat::RunSync(main, [&] {
          synced.fetch_add(1);
          waiter.check(posted == kRounds && synced == kRounds);
        });
        Pause(i + 1);
      }
    });
    waiter.run();
    const int posts = posted, syncs = synced;  // as the wait ended
    worker.join();
    QCOMPARE(posts, kRounds);
    QCOMPARE(syncs, kRounds);
  }

  // Posts of the main thread itself, made by plat handlers and by Qt handlers in turn:
  // none of them writes to a descriptor that Qt watches only when another thread posts.
  void ownPostsFromBothLoopsAreDelivered() {
    QtLoopDriver driver;
    const plat::LoopId main = plat::EventLoop::ForThisThread().id();
    int handled = 0;
    Waiter waiter;
    std::function<void()> step = [&] {
      ++handled;
      waiter.check(handled == kRounds);
      if (handled >= kRounds) return;
      if (handled % 2)
        plat::PostCall(main, step);
      else
        QMetaObject::invokeMethod(this, [&] { plat::PostCall(main, step); }, Qt::QueuedConnection);
    };
    plat::PostCall(main, step);
    waiter.run();
    QCOMPARE(handled, kRounds);
  }

  // A wait inside a plat handler (an administration request made from one): the
  // worker's synchronised calls reach the nested Qt loop, round after round.
  void syncCallsReachAQtLoopNestedInAPlatHandler() {
    QtLoopDriver driver;
    const plat::LoopId main = plat::EventLoop::ForThisThread().id();
    constexpr int kNested = 200;
    int finished = 0;
    bool lost = false;
    Waiter outer;
    std::function<void()> round = [&] {
      bool answered = false;
      QEventLoop nested;
      Worker worker([&](const std::atomic<bool>&) {
        Pause(finished);
        plat::RunSync(main, [&] {
          answered = true;
          nested.quit();
        });
      });
      QTimer::singleShot(kGuardMs, &nested, &QEventLoop::quit);
      nested.exec(QEventLoop::ExcludeUserInputEvents);
      lost = lost || !answered;
      worker.join();
      if (!lost) ++finished;
      outer.check(lost || finished == kNested);
      if (!lost && finished < kNested) plat::PostCall(main, round);
    };
    plat::PostCall(main, round);
    outer.run();
    QVERIFY(!lost);
    QCOMPARE(finished, kNested);
  }
};

BV_GUI_TEST(QtLoopDriverTest)
#include "QtLoopDriverTest.moc"
