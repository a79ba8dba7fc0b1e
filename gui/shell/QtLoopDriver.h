// QtLoopDriver: runs the main thread's plat::EventLoop from inside Qt's event loop.
//
// The HTTP client (ZozHTTP) hands the results of its worker back to the thread that owns
// it through that thread's plat loop. The desktop program's main thread runs Qt's loop,
// so this driver watches the plat loop's descriptor and its next timer and dispatches
// whatever is ready, also inside nested Qt loops (a waiting administration request, a
// modal dialog). Posts made by the main thread itself are picked up before Qt sleeps.
//
// Owner: the main thread, for the whole run; it makes the driver after the
// QApplication and frees it before the loop (both usually on main's stack).
#pragma once

#include <QObject>
#include <QTimer>

class QSocketNotifier;

namespace plat {
class EventLoop;
}

namespace bv::gui {

class QtLoopDriver : public QObject {
  Q_OBJECT

 public:
  // Binds the calling thread's plat loop (made if the thread has none), marks it driven
  // from outside and makes it the process's main loop.
  explicit QtLoopDriver(QObject* parent = nullptr);
  ~QtLoopDriver() override;

 private:
  void pump();
  void armTimer();

  plat::EventLoop& m_loop;
  QSocketNotifier* m_notifier = nullptr;
  QTimer m_timer;
};

}  // namespace bv::gui
