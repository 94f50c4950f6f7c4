/*
 * Unpacks a single compressed file through libmspack, with input and output both in memory. The
 * part is opened in the sink under a label worked out first, the decompressor writes into the
 * memory system, and the result closes the part, with no data if unpacking failed or was stopped.
 */
#include "tools/scanner/formats/szdd_reader.h"

#include <vector>

#include "tools/scanner/formats/mspack_library.h"

namespace fenru::scanner {

void readSzdd(std::span<const std::uint8_t> file, bool kwaj, const std::string& name, PartSink& sink) {
  const MspackLibrary* ms = mspackLibrary();
  if (!ms) return sink.problem(kNoMspack);
  std::string label = name;
  // Byte 9 is used only if it is printable ASCII: "SETUP.EX_" with 'E' there becomes "SETUP.EXE".
  if (!kwaj && file.size() > 9 && !label.empty() && label.back() == '_' && file[9] >= 0x20 && file[9] < 0x7f)
    label.back() = char(file[9]);  // the last character of the name, kept in the header
  else
    label += " (unpacked)";
  MemorySystem memory(file, sink);
  sink.begin(label);
  int r;
  if (kwaj) {
    mskwaj_decompressor* d = ms->create_kwaj(memory.system());
    r = d ? d->decompress(d, MemorySystem::kIn, MemorySystem::kOut) : MSPACK_ERR_NOMEMORY;
    if (d) ms->destroy_kwaj(d);
  } else {
    msszdd_decompressor* d = ms->create_szdd(memory.system());
    r = d ? d->decompress(d, MemorySystem::kIn, MemorySystem::kOut) : MSPACK_ERR_NOMEMORY;
    if (d) ms->destroy_szdd(d);
  }
  // A stop by the memory system also makes the decompressor fail, so that error is not reported as
  // damage.
  if (r != MSPACK_ERR_OK && !memory.stopped()) sink.problem("damaged (error " + std::to_string(r) + ")");
  const std::vector<std::uint8_t> part = memory.take();
  const std::span<const std::uint8_t> data(part);
  sink.end(memory.stopped() || r != MSPACK_ERR_OK ? nullptr : &data);
}

}  // namespace fenru::scanner
