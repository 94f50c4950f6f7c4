#pragma once

#include <mspack.h>

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "tools/scanner/formats/part_sink.h"

namespace fenru::scanner {

// The calls made into libmspack, loaded the first time a help file or a file packed by the old
// compress tools is opened.
struct MspackLibrary {
  decltype(&::mspack_create_chm_decompressor) create_chm;
  decltype(&::mspack_destroy_chm_decompressor) destroy_chm;
  decltype(&::mspack_create_szdd_decompressor) create_szdd;
  decltype(&::mspack_destroy_szdd_decompressor) destroy_szdd;
  decltype(&::mspack_create_kwaj_decompressor) create_kwaj;
  decltype(&::mspack_destroy_kwaj_decompressor) destroy_kwaj;
};
const MspackLibrary* mspackLibrary();

inline constexpr const char* kNoMspack = "cannot load the library for Microsoft formats (libmspack)";

// The library's files, in memory: the one to read is named kIn; what it writes (to kOut) is the
// sink's current part, asked for before it is kept, so that past a limit the write fails.
class MemorySystem {
 public:
  static constexpr const char* kIn = "in";
  static constexpr const char* kOut = "out";
  MemorySystem(std::span<const std::uint8_t> in, PartSink& sink);
  mspack_system* system() { return &system_.base; }
  // What was written since the last take, and whether a limit stopped it; emptied.
  std::vector<std::uint8_t> take() { return std::exchange(out_, {}); }
  bool stopped() const { return stopped_; }
  void again() { stopped_ = false; }

 private:
  struct System {
    mspack_system base;
    MemorySystem* self;
  };
  struct File;
  static mspack_file* open(mspack_system* sys, const char* name, int mode);
  static void close(mspack_file* f);
  static int read(mspack_file* f, void* buffer, int bytes);
  static int write(mspack_file* f, void* buffer, int bytes);
  static int seek(mspack_file* f, off_t offset, int mode);
  static off_t tell(mspack_file* f);
  static void message(mspack_file*, const char*, ...) {}
  static void* alloc(mspack_system*, size_t bytes);
  static void release(void* p);
  static void copy(void* src, void* dest, size_t bytes);

  System system_;
  std::span<const std::uint8_t> in_;
  PartSink& sink_;
  std::vector<std::uint8_t> out_;
  bool stopped_ = false;
};

}  // namespace fenru::scanner
