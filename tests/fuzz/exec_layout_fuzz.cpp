// The executable layouts on arbitrary bytes: never a read outside them, and the tables fetched
// beyond the first bytes give what the same bytes give when all of them are at hand.
#include <algorithm>
#include <string>

#include "fuzz/fuzz_support.h"
#include "tools/scanner/exec_layout.h"
#include "tools/scanner/authenticode.h"
#include "tools/scanner/pe_imports.h"
#include "tools/scanner/pe_layout.h"
#include "tools/scanner/pe_version.h"

namespace {

using namespace fenru::scanner;

bool same(const std::optional<ExecLayout>& a, const std::optional<ExecLayout>& b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return true;
  return a->entryKnown == b->entryKnown && a->entryOffset == b->entryOffset &&
         std::equal(a->sections.begin(), a->sections.end(), b->sections.begin(), b->sections.end(),
                    [](const ExecSection& x, const ExecSection& y) {
                      return x.offset == y.offset && x.size == y.size;
                    });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 256 * 1024) return -1;
  const std::span<const std::uint8_t> all(data, size);
  // The head is what the matcher holds before it matches; a few first bytes are the head too.
  const std::size_t cut = size < 64 ? size : 64 + data[0] % 64;
  const auto head = all.first(std::min(size, cut));
  const ReadAt readAt = [all](std::uint64_t at, std::span<std::uint8_t> into) {
    if (at > all.size() || into.size() > all.size() - at) return false;
    std::copy_n(all.begin() + std::ptrdiff_t(at), into.size(), into.begin());
    return true;
  };
  const auto elf = parseElf(all, {});
  FUZZ_CHECK(same(elf, parseElf(head, readAt)), "ELF tables read at their offsets differ");
  if (elf) FUZZ_CHECK(elf->sections.size() <= 0xffff, std::to_string(elf->sections.size()));
  const auto macho = parseMachO(all, {});
  FUZZ_CHECK(same(macho, parseMachO(head, readAt)), "Mach-O tables read at their offsets differ");
  if (macho) FUZZ_CHECK(macho->entryKnown && macho->entryOffset == 0, "a Mach-O entry point");
  const auto pe = parsePe(all, size);
  const auto peFromHead = parsePe(head, size, readAt);
  FUZZ_CHECK(pe || !peFromHead, "a PE read from its first bytes only");
  if (pe && peFromHead) FUZZ_CHECK(same(layoutOf(*pe), layoutOf(*peFromHead)), "PE layouts differ");
  if (pe)
    for (const auto& s : pe->sections) FUZZ_CHECK(s.size == 0 || s.offset + s.size <= size, "a section past the end");
  if (pe) {
    // The tables read from the parts kept, and the signature read as the certificate rules read
    // it: never past what was kept.
    PeParts parts;
    keepImportParts(*pe, parts);
    keepVersionParts(*pe, parts);
    AuthenticodeDigest digest;
    const bool signed_ = digest.start(*pe);
    if (signed_) parts.keep(digest.tableFrom(), digest.tableTo());
    parts.add(0, all);
    digest.add(0, all);
    if (auto text = importHashText(*pe, parts)) FUZZ_CHECK(text->size() <= (1u << 20) + 600, "an import text past its limit");
    FUZZ_CHECK(versionInfo(*pe, parts).size() <= 4096, "too many version pairs");
    if (signed_ && digest.tableTo() > digest.tableFrom())
      if (auto table = parts.at(digest.tableFrom(), digest.tableTo() - digest.tableFrom())) {
        CertRule rule;
        rule.trusted = true;
        rule.codeSign = true;
        rule.modulus = {1};
        checkAuthenticode(*table, digest, std::span(&rule, 1));
      }
  }
  return 0;
}
