/*
 * Binds libmspack's decompressor calls and gives that library a file system held in memory. Its
 * callbacks find their MemorySystem through the System wrapper on open, and through the File
 * handle afterwards. Reads come from the input span; writes gather in out_ once the sink allows
 * them, and after a refusal they fail until again() is called.
 */
#include "tools/scanner/formats/mspack_library.h"

#include <cstdlib>
#include <cstring>

#include "tools/scanner/shared_library.h"

namespace fenru::scanner {

namespace {

const MspackLibrary* load() {
  void* lib = openLibrary(FENRU_LIBMSPACK);
  if (!lib) return nullptr;
  static MspackLibrary calls;
  bool ok = true;
#define FENRU_BIND(field, name) ok = bindCall(lib, name, calls.field) && ok
  FENRU_BIND(create_chm, "mspack_create_chm_decompressor");
  FENRU_BIND(destroy_chm, "mspack_destroy_chm_decompressor");
  FENRU_BIND(create_szdd, "mspack_create_szdd_decompressor");
  FENRU_BIND(destroy_szdd, "mspack_destroy_szdd_decompressor");
  FENRU_BIND(create_kwaj, "mspack_create_kwaj_decompressor");
  FENRU_BIND(destroy_kwaj, "mspack_destroy_kwaj_decompressor");
#undef FENRU_BIND
  return ok ? &calls : nullptr;
}

}  // namespace

const MspackLibrary* mspackLibrary() { return loadedOnce(&load); }

struct MemorySystem::File {
  MemorySystem* owner;
  bool writing;
  std::size_t at = 0;
};

MemorySystem::MemorySystem(std::span<const std::uint8_t> in, PartSink& sink) : in_(in), sink_(sink) {
  // The order is that of mspack_system's own fields. self holds this object's address, so the
  // object must not move while the library uses it.
  system_.base = {&open, &close, &read, &write, &seek, &tell, &message, &alloc, &release, &copy, nullptr};
  system_.self = this;
}

mspack_file* MemorySystem::open(mspack_system* sys, const char* name, int mode) {
  // base is the first member of System, so the library's pointer to it is also a pointer to the
  // whole wrapper.
  auto* self = reinterpret_cast<System*>(sys)->self;
  const bool writing = mode == MSPACK_SYS_OPEN_WRITE;
  if (std::strcmp(name, writing ? kOut : kIn) != 0 || (!writing && mode != MSPACK_SYS_OPEN_READ))
    return nullptr;
  return reinterpret_cast<mspack_file*>(new File{self, writing});
}

void MemorySystem::close(mspack_file* f) { delete reinterpret_cast<File*>(f); }

int MemorySystem::read(mspack_file* f, void* buffer, int bytes) {
  auto* file = reinterpret_cast<File*>(f);
  if (file->writing || bytes < 0) return -1;
  const auto& in = file->owner->in_;
  // Cut to what is left: with 10 bytes of input and at = 8, a request for 6 copies 2, and the next
  // returns 0, the end of the file.
  const std::size_t n = std::min<std::size_t>(std::size_t(bytes), in.size() - std::min(file->at, in.size()));
  std::memcpy(buffer, in.data() + file->at, n);
  file->at += n;
  return int(n);
}

int MemorySystem::write(mspack_file* f, void* buffer, int bytes) {
  auto* file = reinterpret_cast<File*>(f);
  if (!file->writing || bytes < 0 || file->owner->stopped_) return -1;
  MemorySystem& m = *file->owner;
  // Asked before the insert, so refused bytes never reach out_; stopped_ then fails later writes
  // without asking the sink again.
  if (!m.sink_.allow(std::size_t(bytes))) {
    m.stopped_ = true;
    return -1;
  }
  m.out_.insert(m.out_.end(), static_cast<const std::uint8_t*>(buffer), static_cast<const std::uint8_t*>(buffer) + bytes);
  file->at += std::size_t(bytes);
  return bytes;
}

int MemorySystem::seek(mspack_file* f, off_t offset, int mode) {
  auto* file = reinterpret_cast<File*>(f);
  if (file->writing) return -1;
  const auto size = off_t(file->owner->in_.size());
  const off_t to = mode == MSPACK_SYS_SEEK_START ? offset
                   : mode == MSPACK_SYS_SEEK_CUR ? off_t(file->at) + offset
                                                 : size + offset;
  // The end itself is a valid position: in 100 bytes, 0 from the end gives 100, where a read
  // returns 0.
  if (to < 0 || to > size) return -1;
  file->at = std::size_t(to);
  return 0;
}

// For output this counts the bytes written through the handle, even after take() has emptied out_.
off_t MemorySystem::tell(mspack_file* f) { return off_t(reinterpret_cast<File*>(f)->at); }

// Zeroed: the library frees, on some damaged headers, pointers it had not set yet.
void* MemorySystem::alloc(mspack_system*, size_t bytes) { return std::calloc(1, bytes); }
void MemorySystem::release(void* p) { std::free(p); }
void MemorySystem::copy(void* src, void* dest, size_t bytes) { std::memmove(dest, src, bytes); }

}  // namespace fenru::scanner
