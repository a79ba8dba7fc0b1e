// StepLoop: the stdin loop of the full-stack page tests. A Python test starts the engine
// and the program, then sends one command per line; the program runs it on the real
// pages and answers "@@ok <command>" or "@@fail <why>" (any message box fails the step)
// before the test checks the effect with a real client. "end" closes the connection.
//
//   test::EngineSession session(prompts, port);
//   TBVGUIMainForm* w = session.connect();
//   auto* frame = test::FindFrame<THttpServerFrame>(*w, "Web");
//   test::RunSteps(session, prompts, [&](const QStringList& c, QString& why) { ... });
#pragma once

#include <QStringList>
#include <QTest>
#include <cstdio>
#include <functional>
#include <iostream>
#include <string>

#include "gui/shell/TBVGUIMainForm.h"
#include "tests/gui/fullstack/EngineSession.h"
#include "tests/gui/support/FakePrompts.h"

namespace bv::gui::test {

inline void Say(const QString& line) {
  std::printf("@@%s\n", qPrintable(line));
  std::fflush(stdout);
}

// The tab of the server of that kind and name, made current (its page on display
// loaded); nullptr when there is none.
template <class Frame>
Frame* FindFrame(TBVGUIMainForm& w, const QString& name) {
  for (int i = w.firstServerTab(); i < w.pageControl()->count(); ++i)
    if (auto* f = qobject_cast<Frame*>(w.frameAt(i)); f && f->serverName() == name) {
      w.pageControl()->setCurrentWidget(f);
      return f;
    }
  return nullptr;
}

// Says "ready", then runs step for every command line until "end" or the end of stdin;
// false (with the step's why) at the first step that failed.
inline bool RunSteps(EngineSession& session, FakePrompts& prompts,
                     const std::function<bool(const QStringList& command, QString& why)>& step) {
  TBVGUIMainForm& w = *session.login->mainWindow();
  if (!QTest::qWaitFor([&] { return !session.client.IsBusy(); }, 10000)) return false;
  Say("ready");
  std::string line;
  while (std::getline(std::cin, line)) {
    const QStringList command = QString::fromStdString(line).split(' ', Qt::SkipEmptyParts);
    if (command.isEmpty()) continue;
    if (command[0] == "end") break;
    QString why;
    bool ok = step(command, why);
    ok = QTest::qWaitFor([&] { return !session.client.IsBusy(); }, 10000) && ok;
    for (const auto& box : prompts.boxes) Say("fail box: " + box.kind + " " + box.text);
    if (!ok || !prompts.boxes.empty() || w.closingForGood()) {
      Say("fail " + command[0] + ": " + why);
      return false;
    }
    Say("ok " + command[0]);
  }
  return true;
}

}  // namespace bv::gui::test
