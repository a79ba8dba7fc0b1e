// whenShown: answers a modal window from the event loop once it is up.
//
//   whenShown(UpgradeMessageForm, [](ZozAutoUpgraderUpgradeMessageForm* f) { f->ui().YesBtn->click(); });
//   ShowUpgradeBox(...);        // runs modally; the lambda clicks inside its loop
//
// `form` is the window's program-wide QPointer (set while it is shown); the check repeats
// every 10 ms until it is set.
#pragma once

#include <QPointer>
#include <QTimer>

namespace bv::gui::test {

template <class Form, class Act>
void whenShown(QPointer<Form>& form, Act act) {
  QTimer::singleShot(10, [&form, act] {
    if (!form) {
      whenShown(form, act);
      return;
    }
    act(form.data());
  });
}

}  // namespace bv::gui::test
