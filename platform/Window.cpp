#include "platform/Window.h"

#include <atomic>
#include <mutex>
#include <new>
#include <vector>

#include "platform/LoopCore.h"

namespace plat {
namespace detail {
namespace {

// Slots live in fixed chunks that are never moved or freed, so the owner thread
// can read its window's slot without the registry lock. The generation is 0 while
// a slot is free; a stale WindowId never matches a later window in the same slot.
// Chunks are small and the table of chunk pointers is reserved untouched (zero
// pages from the system), so a process with a few windows keeps a few pages.
constexpr uint32_t kChunkBits = 7;
constexpr uint32_t kChunkSize = 1u << kChunkBits;
constexpr uint32_t kMaxChunks = 1u << 16;  // 8M windows alive at once

struct Slot {
  std::atomic<uint32_t> gen{0};
  uint32_t lastGen = 0;
  std::shared_ptr<LoopCore> core;  // written under the lock
  // Owner-thread fields.
  std::shared_ptr<Window::Proc> proc;
  std::shared_ptr<Window::ExceptionHandler> onException;
  int depth = 0;
};

// kMaxChunks null pointers, read and written through std::atomic_ref; never freed.
// Zero-initialised static storage: its pages are only made when a chunk is stored,
// and the leak checker of sanitizer builds sees the chunks through it.
Slot* gChunkTable[kMaxChunks];

struct Registry {
  std::mutex mu;
  Slot** const chunks = gChunkTable;
  std::vector<uint32_t> free;
  uint32_t next = 1;  // slot 0 is never used

  std::atomic_ref<Slot*> chunk(uint32_t c) { return std::atomic_ref<Slot*>(chunks[c]); }
};

Registry& Reg() {
  static auto* r = new Registry();  // never destroyed: ids may be used during exit
  return *r;
}

Slot* SlotAt(uint32_t s) {
  if ((s >> kChunkBits) >= kMaxChunks) return nullptr;
  Slot* chunk = Reg().chunk(s >> kChunkBits).load(std::memory_order_acquire);
  return chunk ? &chunk[s & (kChunkSize - 1)] : nullptr;
}

}  // namespace

std::shared_ptr<LoopCore> WindowCore(WindowId id) {
  if (!id.valid()) return nullptr;
  Registry& reg = Reg();
  std::lock_guard<std::mutex> lk(reg.mu);
  Slot* s = SlotAt(id.slot);
  if (!s || s->gen.load(std::memory_order_relaxed) != id.gen) return nullptr;
  return s->core;
}

bool PostToWindow(WindowId id, Message&& m) {
  // A window destroyed after this check still gets nothing: its generation is
  // checked again on the owner thread before the procedure runs.
  auto core = WindowCore(id);
  return core && core->post(std::move(m));
}

bool WindowAliveHere(WindowId id) {
  Slot* s = SlotAt(id.slot);
  return s && id.valid() && s->gen.load(std::memory_order_acquire) == id.gen;
}

bool DeliverToWindow(LoopCore&, Message& m) {
  Slot* s = SlotAt(m.wnd.slot);
  if (!s || !m.wnd.valid() || s->gen.load(std::memory_order_acquire) != m.wnd.gen) return false;
  auto proc = s->proc;  // the procedure may destroy its window or replace itself
  if (!proc || !*proc) return true;
  ++s->depth;
  try {
    (*proc)(m);
  } catch (...) {
    auto e = std::current_exception();
    std::shared_ptr<Window::ExceptionHandler> handler;
    if (s->gen.load(std::memory_order_acquire) == m.wnd.gen) handler = s->onException;
    if (handler && *handler) {
      try {
        (*handler)(m, e);
      } catch (...) {
        ReportException(m.wnd, m, std::current_exception());
      }
    } else {
      ReportException(m.wnd, m, e);
    }
  }
  if (s->gen.load(std::memory_order_acquire) == m.wnd.gen) --s->depth;
  return true;
}

}  // namespace detail

using detail::Reg;
using detail::Slot;
using detail::SlotAt;

Window::Window(Proc proc) {
  EventLoop& loop = EventLoop::ForThisThread();
  auto core = loop.core().shared_from_this();
  auto& reg = Reg();
  std::lock_guard<std::mutex> lk(reg.mu);
  uint32_t index;
  if (!reg.free.empty()) {
    index = reg.free.back();
    reg.free.pop_back();
  } else {
    index = reg.next++;
    uint32_t c = index >> detail::kChunkBits;
    if (c >= detail::kMaxChunks) throw std::length_error("too many windows");
    if (!reg.chunk(c).load(std::memory_order_relaxed))
      reg.chunk(c).store(new Slot[detail::kChunkSize], std::memory_order_release);
  }
  Slot* s = SlotAt(index);
  uint32_t gen = s->lastGen + 1;
  if (gen == 0) gen = 1;
  s->lastGen = gen;
  s->core = std::move(core);
  s->proc = std::make_shared<Proc>(std::move(proc));
  s->onException.reset();
  s->depth = 0;
  s->gen.store(gen, std::memory_order_release);
  id_ = WindowId{index, gen};
}

Window::~Window() {
  Slot* s = SlotAt(id_.slot);
  if (!s) return;
  std::shared_ptr<detail::LoopCore> core;
  std::shared_ptr<Proc> proc;
  std::shared_ptr<ExceptionHandler> handler;
  {
    auto& reg = Reg();
    std::lock_guard<std::mutex> lk(reg.mu);
    if (s->gen.load(std::memory_order_relaxed) != id_.gen) return;
    s->gen.store(0, std::memory_order_release);
    core = std::move(s->core);
    proc = std::move(s->proc);
    handler = std::move(s->onException);
    s->depth = 0;
    reg.free.push_back(id_.slot);
  }
  if (core && core->isOwnerThread() && !core->ended()) core->killWindowTimers(id_);
  // proc and handler are freed here, outside the lock (they may own objects).
}

LoopId Window::owner() const {
  return OwnerOf(id_);
}

void Window::setProc(Proc proc) {
  Slot* s = SlotAt(id_.slot);
  if (s && s->gen.load() == id_.gen) s->proc = std::make_shared<Proc>(std::move(proc));
}

void Window::setExceptionHandler(ExceptionHandler handler) {
  Slot* s = SlotAt(id_.slot);
  if (s && s->gen.load() == id_.gen) s->onException = std::make_shared<ExceptionHandler>(std::move(handler));
}

int Window::dispatchDepth() const {
  Slot* s = SlotAt(id_.slot);
  return s && s->gen.load() == id_.gen ? s->depth : 0;
}

bool Window::IsAlive(WindowId id) {
  return detail::WindowCore(id) != nullptr;
}

LoopId Window::OwnerOf(WindowId id) {
  auto core = detail::WindowCore(id);
  return core ? core->id() : LoopId{};
}

bool Window::DeliverNow(WindowId id, Message& m) {
  m.wnd = id;
  EventLoop* loop = EventLoop::Current();
  if (!loop) return false;
  return detail::DeliverToWindow(loop->core(), m);
}

}  // namespace plat
