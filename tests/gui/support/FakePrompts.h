// FakePrompts: answers every box and prompt of the program without a screen and records
// what was shown. Install with SetPrompts(&fake); uninstall with SetPrompts(nullptr).
#pragma once

#include <QStringList>
#include <deque>
#include <functional>

#include "gui/shell/Prompts.h"

namespace bv::gui::test {

class FakePrompts : public Prompts {
 public:
  struct Box {
    QString kind, caption, text;
  };

  void errorBox(const QString& caption, const QString& text) override { boxes.push_back({"error", caption, text}); }
  void infoBox(const QString& caption, const QString& text) override { boxes.push_back({"info", caption, text}); }
  bool askYesNo(QWidget*, const QString& text, const QString& caption) override {
    boxes.push_back({"question", caption, text});
    if (yesNo.empty()) return false;
    const bool a = yesNo.front();
    yesNo.pop_front();
    return a;
  }
  QString askName(const NameRequest& r) override {
    nameRequests.push_back(r);
    if (names.empty()) return {};
    const QString n = names.front();
    names.pop_front();
    return n;
  }
  QString chooseRemotePath(RemotePathMode mode) override {
    pathModes.push_back(mode);
    if (paths.empty()) return {};
    const QString p = paths.front();
    paths.pop_front();
    return p;
  }
  bool openUrl(const QString& target) override {
    openedUrls << target;
    return urlOpens;
  }
  QColor pickColor(const QColor& start) override {
    colorStarts.push_back(start);
    if (colors.empty()) return {};
    const QColor c = colors.front();
    colors.pop_front();
    return c;
  }

  int count(const QString& kind) const {
    int n = 0;
    for (const Box& b : boxes) n += b.kind == kind;
    return n;
  }

  std::vector<Box> boxes;
  std::deque<bool> yesNo;
  std::deque<QString> names;  // QString() answers as a cancelled prompt
  std::deque<QString> paths;  // answers of the remote folder dialog
  std::vector<RemotePathMode> pathModes;
  std::deque<QColor> colors;  // answers of the colour dialog; an invalid colour cancels
  std::vector<QColor> colorStarts;
  std::vector<NameRequest> nameRequests;
  QStringList openedUrls;
  bool urlOpens = true;
};

}  // namespace bv::gui::test
