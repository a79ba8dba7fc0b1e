// PageFixture: a main window on a scripted engine with the real fixed pages, loaded
// (INITIALIZE, and for a super administrator the administrator list).
//
//   PageFixture p;
//   p.load({"alice", "root"});                    // super administrator "root"
//   p.f.transport->expect("GET_ADMIN_SETTINGS", {{"adminUsername", "alice"}}).answer(...);
#pragma once

#include <QTabWidget>
#include <memory>

#include "gui/pages/FixedPages.h"
#include "gui/shell/TBVGUIMainForm.h"
#include "tests/gui/support/GuiFixture.h"

namespace bv::gui::test {

// Remote folder answers for the pages' folder pickers.
class PagePrompts : public FakePrompts {
 public:
  QString chooseRemotePath(RemotePathMode) override {
    if (paths.empty()) return {};
    QString p = paths.front();
    paths.pop_front();
    return p;
  }
  std::deque<QString> paths;
};

struct PageFixture {
  GuiFixture f;
  PagePrompts prompts;
  std::unique_ptr<TBVGUIMainForm> main;

  PageFixture() {
    RegisterFixedPages();
    SetPrompts(&prompts);
  }
  ~PageFixture() {
    main.reset();
    SetPrompts(nullptr);
  }

  static protocol::BVData users(const std::vector<std::string>& names) {
    protocol::BVData r(protocol::MessageType::GET_ADMIN_USERS, false);
    r.setList(protocol::Field::adminUsersAll, names);
    return r;
  }

  // A full load; a super administrator's load fills the administrator list.
  void load(const std::vector<std::string>& admins, bool super = true, std::vector<std::string> ftp = {}) {
    f.transport->expect("INITIALIZE").answer(GuiFixture::initialize(ftp, {}, super));
    if (super) f.transport->expect("GET_ADMIN_USERS", {{"result", "0"}}).answer(users(admins));
    main = std::make_unique<TBVGUIMainForm>();
    BVGUIMainForm = main.get();
    main->InitialLoad();
    f.settle();
  }

  template <class Page>
  Page* page(int index) const {
    return qobject_cast<Page*>(main->pageControl()->widget(index));
  }
};

}  // namespace bv::gui::test
