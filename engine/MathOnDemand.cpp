// The maths functions that linked-in libraries call.
//
// The program itself needs no maths library, but three libraries it links statically
// refer to a few of its functions: the allocator's sampling profiler (log, exp, round;
// only when profiling is switched on), the XML library's XPath (fmod) and the C++
// runtime's floating-point text conversions (fegetround, fesetround). A needed libm
// would be mapped and set up at every start for calls that most runs never make. The
// link (engine/CMakeLists.txt) sends those references here (--wrap):
// - the profiler's come from platform/PlainMath.h: it calls them while the allocator
//   starts, when loading a library (which allocates) would deadlock;
// - the others look up libm's own on their first call.
#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <string>

#include "platform/PlainMath.h"
#include "platform/ServiceLog.h"

namespace {

void* libm() {
  static void* const handle = [] {
    void* h = dlopen("libm.so.6", RTLD_NOW | RTLD_LOCAL);
    if (!h) {
      plat::ServiceLog(std::string("cannot load libm.so.6: ") + dlerror(), plat::LogLevel::Error);
      std::abort();
    }
    return h;
  }();
  return handle;
}

template <typename Fn>
Fn resolve(std::atomic<Fn>& slot, const char* name) {
  Fn f = slot.load(std::memory_order_acquire);
  if (f) return f;
  f = reinterpret_cast<Fn>(dlsym(libm(), name));
  if (!f) {
    plat::ServiceLog(std::string("libm.so.6 has no ") + name, plat::LogLevel::Error);
    std::abort();
  }
  slot.store(f, std::memory_order_release);
  return f;
}

}  // namespace

#define BV_LAZY_LIBM(ret, name, params, args)                                   \
  extern "C" __attribute__((visibility("hidden"))) ret __wrap_##name params { \
    static std::atomic<ret(*) params> fn{nullptr};                                \
    return resolve(fn, #name) args;                                               \
  }

BV_LAZY_LIBM(double, fmod, (double x, double y), (x, y))
BV_LAZY_LIBM(int, fegetround, (), ())
BV_LAZY_LIBM(int, fesetround, (int mode), (mode))

extern "C" __attribute__((visibility("hidden"))) double __wrap_log(double x) { return plat::NaturalLog(x); }
extern "C" __attribute__((visibility("hidden"))) double __wrap_exp(double x) { return plat::Exponential(x); }
extern "C" __attribute__((visibility("hidden"))) double __wrap_round(double x) { return plat::RoundToWhole(x); }
