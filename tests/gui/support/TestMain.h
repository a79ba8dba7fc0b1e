// One program runs several QTest classes; CTest runs each class on its own:
//   gui_shell_tests AdminClientTest [QTest options]
// Without a class name every class runs. A test file registers its class with
//   BV_GUI_TEST(AdminClientTest)
// and the folder has one main.cpp that says BV_GUI_TEST_MAIN().
#pragma once

#include <QApplication>
#include <QTest>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace bv::gui::test {

using TestMakers = std::map<std::string, std::function<std::unique_ptr<QObject>()>>;
inline TestMakers& testMakers() {
  static TestMakers m;
  return m;
}

inline int runGuiTests(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  const std::string only = argc > 1 && argv[1][0] != '-' ? argv[1] : "";
  const int skip = only.empty() ? 0 : 1;
  int failed = 0;
  for (auto& [name, make] : testMakers()) {
    if (!only.empty() && name != only) continue;
    auto t = make();
    std::vector<char*> args{argv[0]};
    for (int i = 1 + skip; i < argc; ++i) args.push_back(argv[i]);
    failed += QTest::qExec(t.get(), static_cast<int>(args.size()), args.data());
  }
  return failed == 0 ? 0 : 1;
}

}  // namespace bv::gui::test

#define BV_GUI_TEST(Class)                                                                 \
  static const bool bv_registered_##Class = (bv::gui::test::testMakers()[#Class] = [] {    \
    return std::unique_ptr<QObject>(new Class);                                            \
  }, true);

#define BV_GUI_TEST_MAIN() \
  int main(int argc, char** argv) { return bv::gui::test::runGuiTests(argc, argv); }
