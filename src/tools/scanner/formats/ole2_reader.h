#pragma once

#include <cstdint>
#include <span>

#include "tools/scanner/formats/part_sink.h"

namespace fenru::scanner {

// An OLE2 compound file (doc, xls, ppt, msi) through libgsf: every stream, as a part named by
// its path; besides, the file an embedded object's Ole10Native stream holds, each VBA
// module's source decompressed, and the objects a presentation keeps in its document stream.
void readOle2(std::span<const std::uint8_t> file, PartSink& sink);

// Of an Ole10Native stream: the file it holds and the name it gave it; empty when it is not
// one.
struct NativeObject {
  std::string name;
  std::span<const std::uint8_t> data;
};
NativeObject nativeObject(std::span<const std::uint8_t> stream);

}  // namespace fenru::scanner
