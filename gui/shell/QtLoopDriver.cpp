/*
 * Couples this thread's plat::EventLoop to Qt's loop. The socket notifier fires when the plat
 * loop's descriptor is readable, and the single-shot timer fires at the plat loop's next deadline;
 * both call pump, which dispatches and then re-arms the timer. armTimer also runs each time Qt's
 * dispatcher is about to block.
 */
#include "gui/shell/QtLoopDriver.h"

#include <QAbstractEventDispatcher>
#include <QSocketNotifier>
#include <QThread>

#include "platform/EventLoop.h"

namespace bv::gui {

QtLoopDriver::QtLoopDriver(QObject* parent)
    : QObject(parent), m_loop(plat::EventLoop::ForThisThread()) {
  m_loop.setExternallyDriven(true);
  plat::SetMainLoop(m_loop.id());
  m_notifier = new QSocketNotifier(m_loop.pollFd(), QSocketNotifier::Read, this);
  connect(m_notifier, &QSocketNotifier::activated, this, &QtLoopDriver::pump);
  m_timer.setSingleShot(true);
  connect(&m_timer, &QTimer::timeout, this, &QtLoopDriver::pump);
  // Posts from this thread do not wake the descriptor: look before Qt goes to sleep.
  if (auto* dispatcher = QThread::currentThread()->eventDispatcher())
    connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, &QtLoopDriver::armTimer);
  // Arms once at the start, so timers already pending in the plat loop are honoured before the
  // first Qt event.
  armTimer();
}

// Once Qt no longer pumps the loop, the loop is handed back to drive itself.
QtLoopDriver::~QtLoopDriver() { m_loop.setExternallyDriven(false); }

void QtLoopDriver::pump() {
  m_loop.ProcessMessages();
  armTimer();
}

// A negative wait means no plat timer is pending, so the Qt timer stops. Otherwise the timer
// restarts only when it would fire later than needed. With 500 ms remaining and a new need of 200
// ms, it restarts at 200; with a need of 800 ms, it keeps the 500, and pump re-arms afterwards.
void QtLoopDriver::armTimer() {
  const int ms = m_loop.nextTimeoutMs();
  if (ms < 0) {
    m_timer.stop();
  } else if (!m_timer.isActive() || m_timer.remainingTime() > ms) {
    m_timer.start(ms);
  }
}

}  // namespace bv::gui
