/*
 * Walks the file list of a compiled help file and hands each non-empty entry to the sink.
 * MemorySystem stands between the library and memory: it serves the input under the name kIn and
 * gathers what is extracted to kOut, which take() then yields.
 */
#include "tools/scanner/formats/chm_reader.h"

#include <string>
#include <vector>

#include "tools/scanner/formats/mspack_library.h"

namespace fenru::scanner {

void readChm(std::span<const std::uint8_t> file, PartSink& sink) {
  const MspackLibrary* ms = mspackLibrary();
  if (!ms) return sink.problem(kNoMspack);
  MemorySystem memory(file, sink);
  mschm_decompressor* chm = ms->create_chm(memory.system());
  if (!chm) return sink.problem("cannot start the help file reader");
  mschmd_header* header = chm->open(chm, MemorySystem::kIn);
  if (!header) {
    sink.problem("damaged (error " + std::to_string(chm->last_error(chm)) + ")");
    ms->destroy_chm(chm);
    return;
  }
  for (mschmd_file* f = header->files; f && !sink.finished(); f = f->next) {
    if (f->length <= 0) continue;
    const std::string name = f->filename && *f->filename ? f->filename : "?";
    sink.begin(name[0] == '/' ? name.substr(1) : name);
    memory.again();
    const int r = chm->extract(chm, f, MemorySystem::kOut);
    if (r != MSPACK_ERR_OK && !memory.stopped()) sink.problem("damaged (error " + std::to_string(r) + ")");
    const std::vector<std::uint8_t> part = memory.take();
    const std::span<const std::uint8_t> data(part);
    // A file that failed or was stopped ends without data; only a failure is also told.
    sink.end(memory.stopped() || r != MSPACK_ERR_OK ? nullptr : &data);
  }
  // The header and its file list are released through chm, so this comes before chm is destroyed.
  chm->close(chm, header);
  ms->destroy_chm(chm);
}

}  // namespace fenru::scanner
