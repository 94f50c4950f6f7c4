#pragma once

#include <dlfcn.h>

#include <atomic>

namespace fenru::scanner {

// A library loaded the first time a scan needs it, by its versioned name: each one linked in
// would be loaded and relocated at every start, also by the many runs that never call it.
// Already there when the program itself links it (the tests do).
inline void* openLibrary(const char* soname) { return ::dlopen(soname, RTLD_NOW | RTLD_LOCAL); }

// Sets f to the library's call of that name; false when it has none.
template <typename F>
bool bindCall(void* lib, const char* name, F& f) {
  f = reinterpret_cast<F>(::dlsym(lib, name));
  return f != nullptr;
}

// Whether a library a run needed could not be loaded. Signatures may then be missing and files
// unread, so neither the signature cache nor the record of clean files is saved: a later run
// with the library must not take this run's results for whole ones.
inline constexpr const char* kNotWhole = "a library the scan needs could not be loaded";
inline std::atomic<bool>& libraryMissed() {
  static std::atomic<bool> missed{false};
  return missed;
}

// The library's calls as load() found them, loaded at the first ask; a failure is noted.
template <typename Calls>
const Calls* loadedOnce(const Calls* (*load)()) {
  static const Calls* const calls = load();
  if (!calls) libraryMissed() = true;
  return calls;
}

}  // namespace fenru::scanner
