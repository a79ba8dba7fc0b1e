#include "platform/Window.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "platform/LoopCore.h"
#include "platform/ShortLock.h"

namespace plat {
namespace detail {
namespace {

// Slots live in fixed chunks that are never moved or freed, so the owner thread
// can read its window's slot without the registry lock. The generation is 0 while
// a slot is free; a stale WindowId never matches a later window in the same slot.
// A chunk is one page; the table of chunk pointers is reserved untouched (zero
// pages from the system), so a process with a few windows keeps a few pages. A
// chunk left without windows gives its page back (ReleaseFreeSlots): the page reads
// as zeros then, which is a free slot, and the chunk's generation floor keeps the
// generations it had.
constexpr uint32_t kChunkBytes = 4096;
constexpr uint32_t kChunkBits = 6;
constexpr uint32_t kChunkSize = 1u << kChunkBits;
constexpr uint32_t kMaxChunks = 1u << 17;  // 8M windows alive at once

struct Slot {
  std::atomic<uint32_t> gen{0};
  uint32_t lastGen = 0;
  std::shared_ptr<LoopCore> core;  // written under the lock
  // Owner-thread fields.
  std::shared_ptr<Window::Proc> proc;
  std::shared_ptr<Window::ExceptionHandler> onException;
  int depth = 0;
  // The owning loop's id, written with the generation: lets the owner thread find
  // its own windows without the registry lock.
  std::atomic<uint32_t> loop{0};
};
static_assert(sizeof(Slot) * kChunkSize == kChunkBytes, "a chunk is one page");

// kMaxChunks null pointers, read and written through std::atomic_ref; never freed.
// Zero-initialised static storage: its pages are only made when a chunk is stored,
// and the leak checker of sanitizer builds sees the chunks through it.
Slot* gChunkTable[kMaxChunks];

struct ChunkState {  // under the registry lock
  uint32_t live = 0;      // windows in the chunk
  uint32_t genFloor = 0;  // generations below this were used before its page went back
  bool released = false;  // its page went back since it was last used
  bool queued = false;    // in Registry::emptied
};

struct Registry {
  ShortLock mu;  // taken for each window made or freed, by every loop
  Slot** const chunks = gChunkTable;
  // Free slots below `next`, a heap with the lowest on top: windows gather in the
  // first chunks, so the later ones empty after a burst and give their pages back.
  std::vector<uint32_t> free;
  std::vector<ChunkState> state;    // per chunk made
  std::vector<uint32_t> emptied;    // chunks left without windows, page still held
  std::atomic<bool> anyEmptied{false};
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

Slot* NewChunk() {
  // Page-aligned and never freed, so its page can go back to the system alone.
  auto* chunk = static_cast<Slot*>(::operator new(kChunkBytes, std::align_val_t(kChunkBytes)));
  std::uninitialized_value_construct_n(chunk, kChunkSize);
  return chunk;
}

}  // namespace

std::shared_ptr<LoopCore> WindowCore(WindowId id) {
  if (!id.valid()) return nullptr;
  Registry& reg = Reg();
  std::lock_guard<ShortLock> lk(reg.mu);
  Slot* s = SlotAt(id.slot);
  if (!s || s->gen.load(std::memory_order_relaxed) != id.gen) return nullptr;
  return s->core;
}

bool PostToWindow(WindowId id, Message&& m) {
  // A window destroyed after this check still gets nothing: its generation is
  // checked again on the owner thread before the procedure runs.
  // A window posting to itself (the common case) needs no registry lock: only its
  // own thread makes windows for its loop, so a slot whose generation still matches
  // and that names this thread's loop is this thread's window.
  if (EventLoop* here = EventLoop::Current(); here && id.valid()) {
    if (Slot* s = SlotAt(id.slot); s && s->gen.load(std::memory_order_acquire) == id.gen &&
                                   s->loop.load(std::memory_order_acquire) == here->core().id().v)
      return here->core().post(std::move(m));
  }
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
  std::lock_guard<ShortLock> lk(reg.mu);
  uint32_t index;
  if (!reg.free.empty()) {
    std::pop_heap(reg.free.begin(), reg.free.end(), std::greater<>());
    index = reg.free.back();
    reg.free.pop_back();
  } else {
    index = reg.next++;
    uint32_t c = index >> detail::kChunkBits;
    if (c >= detail::kMaxChunks) throw std::length_error("too many windows");
    if (!reg.chunk(c).load(std::memory_order_relaxed)) {
      reg.state.resize(c + 1);
      reg.chunk(c).store(detail::NewChunk(), std::memory_order_release);
    }
  }
  detail::ChunkState& cs = reg.state[index >> detail::kChunkBits];
  ++cs.live;
  cs.released = false;
  Slot* s = SlotAt(index);
  uint32_t gen = std::max(s->lastGen, cs.genFloor) + 1;
  if (gen == 0) gen = 1;
  s->lastGen = gen;
  s->core = std::move(core);
  s->proc = std::make_shared<Proc>(std::move(proc));
  s->onException.reset();
  s->depth = 0;
  s->loop.store(s->core->id().v, std::memory_order_release);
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
    std::lock_guard<ShortLock> lk(reg.mu);
    if (s->gen.load(std::memory_order_relaxed) != id_.gen) return;
    s->gen.store(0, std::memory_order_release);
    s->loop.store(0, std::memory_order_release);
    core = std::move(s->core);
    proc = std::move(s->proc);
    handler = std::move(s->onException);
    s->depth = 0;
    reg.free.push_back(id_.slot);
    std::push_heap(reg.free.begin(), reg.free.end(), std::greater<>());
    const uint32_t c = id_.slot >> detail::kChunkBits;
    detail::ChunkState& cs = reg.state[c];
    if (--cs.live == 0 && !cs.queued) {
      cs.queued = true;
      reg.emptied.push_back(c);
      reg.anyEmptied.store(true, std::memory_order_relaxed);
    }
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

void Window::ReleaseFreeSlots() {
  auto& reg = Reg();
  if (!reg.anyEmptied.load(std::memory_order_relaxed)) return;
  std::lock_guard<ShortLock> lk(reg.mu);
  for (uint32_t c : reg.emptied) {
    detail::ChunkState& cs = reg.state[c];
    cs.queued = false;
    if (cs.live != 0 || cs.released) continue;
    // Every slot is free (generation 0, nothing held); only the last generations
    // are kept, as the floor, before the page reads as zeros.
    Slot* chunk = reg.chunk(c).load(std::memory_order_relaxed);
    for (uint32_t i = 0; i < detail::kChunkSize; ++i) cs.genFloor = std::max(cs.genFloor, chunk[i].lastGen);
    if (madvise(chunk, detail::kChunkBytes, MADV_DONTNEED) == 0) cs.released = true;
  }
  reg.emptied.clear();
  reg.emptied.shrink_to_fit();
  reg.anyEmptied.store(false, std::memory_order_relaxed);
  // Slots above the last chunk with windows are all free: they leave the free list
  // and are handed out again from `next` (their chunks stay, with their floors).
  uint32_t top = static_cast<uint32_t>(reg.state.size());
  while (top > 0 && reg.state[top - 1].live == 0) --top;
  const uint32_t next = std::max<uint32_t>(1, top << detail::kChunkBits);
  if (next < reg.next) {
    reg.next = next;
    std::erase_if(reg.free, [next](uint32_t i) { return i >= next; });
    std::make_heap(reg.free.begin(), reg.free.end(), std::greater<>());
    reg.free.shrink_to_fit();
  }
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
