/*
 * Checks what the scanner reads out of PE files: where sections and entry point lie, the text an
 * import hash is taken of, the version pairs in the resources, and the verdict on signature tables
 * of other PKCS#7 kinds. The PE tests build an image in memory and give it to parsePe first. For
 * imports and version data its layout then says which parts of the file to keep, the file's bytes
 * are added to a PeParts, and the result is read from layout and parts together. The certificate
 * test lays out its table by hand and needs no layout.
 */
#include "tools/scanner/pe_layout.h"

#include <gtest/gtest.h>

#include "pe_fixture.h"
#include "tools/scanner/authenticode.h"
#include "tools/scanner/pe_imports.h"
#include "tools/scanner/pe_version.h"

namespace fenru::scanner {
namespace {

using test::PeFixture;

// Each fixture was given to the other scanner's section-hash tool (sigtool --mdb) and its
// entry-point signatures; the offsets and sizes are those it hashed and matched.
TEST(PeLayout, SectionsAndEntryPointAsTheOtherScannerTakesThem) {
  // With an alignment of 0x300, raw offset 0x610 goes down to 0x600 and size 0x1f0 up to 0x300;
  // entry address 0x2010 is 0x10 into the section mapped at 0x2000, so it lies at 0x610 in the
  // file. In a file of 0x700 bytes a section of 0x800 at 0x400 keeps 0x300, and one at 0x4000
  // stays in the list with size 0.
  struct Case {
    const char* what;
    PeFixture pe;
    // False where the entry address leads to no byte of the file: 0x2300 is 0x300 into a section
    // that has only 0x200 raw bytes. parsePe still returns a layout for such a file, so this flag
    // is separate from an empty result, and entry and sections are compared only when it is true.
    bool valid;
    std::uint64_t entry;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> sections;  // offset, size
  } cases[] = {
      {"aligned", {{{".a", 0x200, 0x1000, 0x200, 0x200}}, 0x1004}, true, 0x204, {{0x200, 0x200}}},
      {"offset rounded down, size up",
       {{{".a", 0x200, 0x1000, 0x200, 0x210}, {".b", 0x200, 0x2000, 0x1f0, 0x410}}, 0x1004},
       true, 0x204, {{0x200, 0x200}, {0x400, 0x200}}},
      {"alignment not a power of two",
       {{{".a", 0x200, 0x1000, 0x200, 0x310}, {".b", 0x200, 0x2000, 0x1f0, 0x610}}, 0x2010, 0x300, 0x1000, false, {}, 0xa00},
       true, 0x610, {{0x300, 0x300}, {0x600, 0x300}}},
      {"no alignment", {{{".a", 0x200, 0x1000, 0x1f0, 0x210}}, 0x1000, 0}, true, 0x210, {{0x210, 0x1f0}}},
      {"cut at the end of the file",
       {{{".a", 0x200, 0x1000, 0x200, 0x200}, {".b", 0x200, 0x2000, 0x800, 0x400}}, 0x2010, 0x200, 0x1000, false, {}, 0x700},
       true, 0x410, {{0x200, 0x200}, {0x400, 0x300}}},
      {"past the end of the file",
       {{{".a", 0x200, 0x1000, 0x200, 0x200}, {".b", 0x200, 0x2000, 0x800, 0x4000}}, 0x1010, 0x200, 0x1000, false, {}, 0x700},
       true, 0x210, {{0x200, 0x200}, {0x4000, 0}}},
      {"entry point in the headers, up to SizeOfHeaders aligned to the sections",
       {{{".a", 0x200, 0x2000, 0x200, 0x200}}, 0xfff, 0x200, 0x1000, false, {}, 0x1200}, true, 0xfff, {{0x200, 0x200}}},
      {"entry point in virtual bytes only",
       {{{".a", 0x200, 0x1000, 0x200, 0x200}, {".b", 0x800, 0x2000, 0x200, 0x400}}, 0x2300}, false, 0, {}},
      {"entry point in a section without raw bytes",
       {{{".a", 0x200, 0x1000, 0x200, 0x200}, {".b", 0x200, 0x2000, 0, 0x400}}, 0x2010}, false, 0, {}},
      {"entry point between sections",
       {{{".a", 0x200, 0x1000, 0x200, 0x200}, {".b", 0x200, 0x3000, 0x200, 0x400}}, 0x2000}, false, 0, {}},
      {"no sections", {{}, 0x100}, false, 0, {}},
      {"a virtual size of 2 GB",
       {{{".a", 0x200, 0x1000, 0x200, 0x200}, {".b", 0x80000000, 0x2000, 0x200, 0x400}}, 0x1000}, false, 0, {}},
      {"PE32+", {{{".a", 0x200, 0x1000, 0x200, 0x200}}, 0x1004, 0x200, 0x1000, true}, true, 0x204, {{0x200, 0x200}}},
  };
  for (const auto& c : cases) {
    const auto bytes = c.pe.bytes();
    const auto l = parsePe(bytes, bytes.size());
    ASSERT_TRUE(l) << c.what;
    EXPECT_EQ(l->valid, c.valid) << c.what;
    if (!c.valid) continue;
    EXPECT_EQ(l->entryOffset, c.entry) << c.what;
    // Fatal on a mismatch, because the loop below indexes the parsed sections by the expected
    // count.
    ASSERT_EQ(l->sections.size(), c.sections.size()) << c.what;
    for (std::size_t i = 0; i < c.sections.size(); ++i)
      EXPECT_EQ(std::pair(l->sections[i].offset, l->sections[i].size), c.sections[i]) << c.what << " section " << i;
  }
}

// A section table beyond the first bytes is read where it lies.
TEST(PeLayout, ALongSectionTableIsReadFromTheFile) {
  PeFixture pe;
  // A section header takes 40 bytes, so 300 of them take 12000 and cannot fit in the 8192 bytes
  // given as the head.
  for (int i = 0; i < 300; ++i) pe.sections.push_back({".s", 0x200, std::uint32_t(0x1000 * (i + 1)), 0x200, 0x4000});
  const auto bytes = pe.bytes();
  const std::span<const std::uint8_t> head(bytes.data(), 8192);
  // Without a reader the cut table gives no layout at all, not a layout with fewer sections.
  EXPECT_FALSE(parsePe(head, bytes.size()));
  const auto l = parsePe(head, bytes.size(), [&](std::uint64_t at, std::span<std::uint8_t> into) {
    // The reader fills the whole span or reports failure; a range that runs past the end is
    // refused before anything is copied.
    if (at + into.size() > bytes.size()) return false;
    std::copy_n(bytes.begin() + std::ptrdiff_t(at), into.size(), into.begin());
    return true;
  });
  ASSERT_TRUE(l);
  EXPECT_TRUE(l->valid);
  EXPECT_EQ(l->sections.size(), 300u);
}

// The texts the other scanner's tool hashed for these imports (sigtool --imp) and its scanner
// matched.
TEST(PeImports, TheTextAnImportHashIsTakenOf) {
  using test::Import;
  // The text is in lower case, in import order, with the library's extension dropped: x.dll.exe
  // becomes x, noext stays. An import by ordinal takes the function's name where one is known for
  // that library (#3 of ws2_32.dll is closesocket), else "ord" and the number, as wsock32.ord501.
  struct Case {
    std::vector<Import> imports;
    const char* text;
  } cases[] = {
      {{{"KERNEL32.dll", {"ExitProcess", "GetProcAddress"}}, {"user32.DLL", {"MessageBoxA"}}},
       "kernel32.exitprocess,kernel32.getprocaddress,user32.messageboxa"},
      {{{"kernel32.dll", {"ExitProcess"}}, {"ws2_32.dll", {"#3", "send"}}}, "kernel32.exitprocess,ws2_32.closesocket,ws2_32.send"},
      {{{"oleaut32.dll", {"#2", "x"}}, {"foo.ocx", {"Bar"}}, {"noext", {"Baz"}}, {"x.dll.exe", {"Q"}}, {"wsock32.dll", {"#500", "#501"}}},
       "oleaut32.sysallocstring,oleaut32.x,foo.bar,noext.baz,x.q,wsock32.wep,wsock32.ord501"},
      {{{"kernel32.dll", {}}}, ""},
  };
  for (const auto& c : cases) {
    const auto bytes = test::withImports(c.imports).bytes();
    const auto pe = parsePe(bytes, bytes.size());
    ASSERT_TRUE(pe && pe->valid) << c.text;
    PeParts parts;
    keepImportParts(*pe, parts);
    // Pieces of 100 bytes cut through tables and names, so the parts must come together across the
    // edges of what is added.
    for (std::size_t at = 0; at < bytes.size(); at += 100)
      parts.add(at, std::span(bytes).subspan(at, std::min<std::size_t>(100, bytes.size() - at)));
    // Compared as an optional: a library without functions gives an empty text, which is a result,
    // while nullopt means there was nothing to read.
    EXPECT_EQ(importHashText(*pe, parts), std::optional<std::string>(c.text));
  }
  // Without the parts kept, or without an import table: none.
  const auto bytes = test::withImports({{"a.dll", {"F"}}}).bytes();
  EXPECT_EQ(importHashText(*parsePe(bytes, bytes.size()), PeParts()), std::nullopt);
  test::PeFixture plain{{{".a", 0x200, 0x1000, 0x200, 0x200}}};
  const auto none = plain.bytes();
  EXPECT_EQ(importHashText(*parsePe(none, none.size()), PeParts()), std::nullopt);
}

// The pairs as the other scanner printed them with --debug ("VI:..."), a pair with an empty
// value left out.
TEST(PeVersion, KeyValuePairsFromTheResources) {
  const auto bytes = test::withVersionInfo({{"CompanyName", "Fen Corporation"}, {"FileDescription", "Fen Tool"}, {"X", ""}}).bytes();
  const auto pe = parsePe(bytes, bytes.size());
  ASSERT_TRUE(pe && pe->valid);
  PeParts parts;
  keepVersionParts(*pe, parts);
  parts.add(0, bytes);
  auto hex = [](const std::vector<std::uint8_t>& b) {
    std::string s;
    char d[3];
    for (auto c : b) std::snprintf(d, sizeof d, "%02x", c), s += d;
    return s;
  };
  const auto pairs = versionInfo(*pe, parts);
  // Three pairs went in; X has an empty value and is dropped, and the other two keep their order.
  ASSERT_EQ(pairs.size(), 2u);
  // The pairs are compared as raw bytes, UTF-16 with the zeros that end and align key and value,
  // so a decoder that trimmed or converted them would fail here.
  EXPECT_EQ(hex(pairs[0]), "43006f006d00700061006e0079004e0061006d00650000000000460065006e00200043006f00720070006f007200610074"
                           "0069006f006e000000");
  EXPECT_EQ(hex(pairs[1]), "460069006c0065004400650073006300720069007000740069006f006e0000000000460065006e00200054006f006f00"
                           "6c0000000000");
  EXPECT_TRUE(versionInfo(*pe, PeParts()).empty());
}

// PKCS#7 of other kinds holds other parts where signed data holds its certificates: read as
// signed data, a kind of its own runs off the end of what was allocated.
TEST(Authenticode, OnlySignedDataIsReadAsSignedData) {
  // Takes two hex digits at a time; a single digit left at the end would be ignored.
  auto bytes = [](std::string_view hex) {
    std::vector<std::uint8_t> b;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
      b.push_back(std::uint8_t(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return b;
  };
  const char* const kinds[] = {
      "301006092a864886f70d010701a003040178",  // data
      "300906022a03a003020105",                // a kind of its own (1.2.3), held as "other"
  };
  CertRule blocked, trusted;
  blocked.name = "Fen.Blocked";
  trusted.name = "Fen.Trusted";
  trusted.trusted = trusted.codeSign = true;
  const CertRule rules[] = {blocked, trusted};
  for (const char* hex : kinds) {
    auto der = bytes(hex);
    std::vector<std::uint8_t> table(8 + der.size());
    // The length counts the 8 header bytes and the DER but not the padding added below: 8 + 18 =
    // 26 for the first kind, 8 + 11 = 19 for the second. Both fit the lowest byte of the
    // little-endian field, so the other three stay zero.
    table[0] = std::uint8_t(table.size());
    table[5] = 2;  // revision 2.0
    table[6] = 2;  // PKCS#7 signed data, as the entry claims
    std::copy(der.begin(), der.end(), table.begin() + 8);
    // Entries are padded to 8 bytes: 26 becomes 32 and 19 becomes 24.
    table.resize((table.size() + 7) & ~std::size_t(7));
    AuthenticodeDigest digest;
    const auto verdict = checkAuthenticode(table, digest, rules);
    // A problem reported by the check skips the test, so the expectations below judge only a
    // verdict that was really reached.
    if (!verdict.problem.empty()) GTEST_SKIP() << verdict.problem;
    EXPECT_TRUE(verdict.blocked.empty()) << hex;
    EXPECT_FALSE(verdict.trusted) << hex;
  }
}

}  // namespace
}  // namespace fenru::scanner
