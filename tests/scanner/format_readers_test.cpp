/*
 * Checks the scanner's format readers against input that small encoders and builders in the same
 * code produce, so what must come out is known exactly. PDF filters, VBA containers, BinHex and
 * uuencode are checked by decoding back to the original text, with broken input and output limits
 * beside the good cases. The search for embedded files gets known starts planted in random bytes
 * and must report the same ones however the stream is cut. Packer naming is checked on minimal
 * executables built field by field, where one section name, code sequence or trailing block is the
 * clue.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "tools/scanner/formats/binhex.h"
#include "tools/scanner/formats/embedded.h"
#include "tools/scanner/formats/packers.h"
#include "tools/scanner/formats/pdf_filters.h"
#include "tools/scanner/formats/uuencode.h"
#include "tools/scanner/formats/vba.h"

namespace fenru::scanner {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytesOf(std::string_view s) { return {s.begin(), s.end()}; }
std::string textOf(const Bytes& b) { return {b.begin(), b.end()}; }

// Runs a decoder to its end; `most` stops it after that many bytes.
template <class Decode>
std::pair<std::string, std::string> run(Decode decode, std::string_view in, std::size_t most = ~std::size_t(0)) {
  std::string out;
  const Bytes b = bytesOf(in);
  std::string why = decode(b, [&](std::span<const std::uint8_t> piece) {
    out.append(piece.begin(), piece.end());
    // The piece that reaches the limit has already been appended whole, so the result can be
    // longer than `most`. The tests of stopping therefore compare with a looser bound than the
    // limit they pass.
    return out.size() < most;
  });
  return {out, why};
}

// A PDF LZW encoder, for the decoder to undo: codes of 9 to 12 bits, a clear code at the start.
Bytes lzw(std::string_view in, bool earlyChange) {
  Bytes out;
  std::uint32_t acc = 0;
  int bits = 0, width = 9;
  auto put = [&](unsigned code) {
    // Codes go in highest bit first. At most 7 bits wait here before a code of up to 12 is added,
    // so 32 bits are ample, and bytes already written simply shift out at the top.
    acc = acc << width | code;
    bits += width;
    while (bits >= 8) {
      bits -= 8;
      out.push_back(std::uint8_t(acc >> bits));
    }
  };
  std::map<std::string, unsigned> table;
  for (unsigned c = 0; c < 256; ++c) table[std::string(1, char(c))] = c;
  // 0 to 255 stand for single bytes, 256 clears the table and 257 ends the data, so the first
  // string learned gets 258.
  unsigned next = 258;
  put(256);
  std::string w;
  for (char c : in) {
    if (table.count(w + c)) {
      w += c;
      continue;
    }
    put(table[w]);
    table[w + c] = next++;
    // The width grows only after the code has been written, so that code still has the old width.
    // With early change, 10-bit codes begin once entry 511 is added (512 + 1 > 512); without it,
    // one entry later. The table is not cleared again, so the input must need fewer than 4096
    // entries.
    if (next + (earlyChange ? 1 : 0) > (1u << width) && width < 12) ++width;
    w = std::string(1, c);
  }
  if (!w.empty()) put(table[w]);
  put(257);
  // The bits left over are moved to the top of a last byte and padded with zeros.
  if (bits) out.push_back(std::uint8_t(acc << (8 - bits)));
  return out;
}

TEST(PdfFilters, EachDecoderUndoesItsEncoding) {
  const std::string text = "TOBEORNOTTOBEORTOBEORNOT#" + std::string(3000, 'a') + "the end";
  for (bool early : {true, false}) {
    const Bytes coded = lzw(text, early);
    auto [out, why] = run([&](auto in, auto o) { return decodeLzw(in, early, o); }, textOf(coded));
    EXPECT_EQ(out, text) << "LZW, early change " << early;
    EXPECT_EQ(why, "");
  }
  // An odd last hex digit counts as the high half of a byte: 4142434 reads as 41 42 43 40, "ABC@".
  // In a run length, 02 copies the three bytes after it, fe repeats the next one 257 - 254 = 3
  // times and 80 ends the data, so "zz" is left out. Bad input still yields what was decoded
  // before the fault. Literals are split after some escapes because \x would swallow following
  // letters that are hex digits.
  struct Case {
    const char* what;
    std::string (*decode)(std::span<const std::uint8_t>, const PdfOut&);
    std::string in, out, why;
  } cases[] = {
      {"hex, spaces and the end mark", decodeAsciiHex, "46 454e\n52 55>ignored", "FENRU", ""},
      {"hex, an odd digit last", decodeAsciiHex, "4142434", "ABC@", ""},
      {"hex, not hex", decodeAsciiHex, "4142zz", "AB", "not a hex digit"},
      {"base 85", decodeAscii85, "<~87cURD]i,\"Ebo7~>", "Hello World", ""},
      {"base 85, z and a short group", decodeAscii85, "z5l~>", std::string(4, '\0') + "A", ""},
      {"base 85, out of range", decodeAscii85, "87c{", "", "not a base-85 digit"},
      {"run length", decodeRunLength, std::string("\x02" "abc" "\xfe" "x" "\x80" "zz", 9), "abcxxx", ""},
      {"run length, cut short", decodeRunLength, std::string("\x05" "ab", 3), "ab", "cut short"},
  };
  for (const auto& c : cases) {
    auto [out, why] = run(c.decode, c.in);
    EXPECT_EQ(out, c.out) << c.what;
    EXPECT_EQ(why, c.why) << c.what;
  }
}

TEST(PdfFilters, ADecoderStopsWhenToldAndMakesNoMore) {
  // A run of 128 bytes from two, over and over: a bomb unless the output side can stop it.
  std::string bomb;
  // The byte 81 is 129, and 257 - 129 = 128 copies. These 200,000 bytes would unpack to 12.8
  // million.
  for (int i = 0; i < 100000; ++i) bomb += "\x81X";
  auto [out, why] = run(decodeRunLength, bomb, 100000);
  // Being stopped by the receiver is no decoding error, so the reason stays empty.
  EXPECT_EQ(why, "");
  EXPECT_LT(out.size(), 200000u);
  // Each code covers one byte more than the one before, so a million equal bytes take only about
  // 1450 codes, which stays within the encoder's single table.
  const Bytes coded = lzw(std::string(1 << 20, 'z'), true);
  auto [lzwOut, lzwWhy] = run([](auto in, auto o) { return decodeLzw(in, true, o); }, textOf(coded), 70000);
  EXPECT_LT(lzwOut.size(), 200000u);
}

// A compressed container of the given tokens: literal bytes, or {offset, length} copies.
Bytes vbaContainer(const std::vector<std::variant<char, std::pair<unsigned, unsigned>>>& tokens) {
  Bytes chunk;
  // Counts the unpacked bytes, not the coded ones: the layout of a copy token depends on how far
  // the output has come. Everything goes into one chunk, so the unpacked data must stay within
  // 4096 bytes.
  std::size_t done = 0;
  for (std::size_t i = 0; i < tokens.size(); i += 8) {
    // One flag byte leads each group of up to eight tokens; bit k is set when token k is a copy
    // and clear when it is a literal.
    std::uint8_t flags = 0;
    Bytes body;
    for (std::size_t k = 0; k < 8 && i + k < tokens.size(); ++k) {
      if (auto* c = std::get_if<char>(&tokens[i + k])) {
        body.push_back(std::uint8_t(*c));
        ++done;
        continue;
      }
      flags |= std::uint8_t(1 << k);
      auto [offset, length] = std::get<std::pair<unsigned, unsigned>>(tokens[i + k]);
      unsigned bits = 4;
      while (bits < 12 && (1u << bits) < done) ++bits;
      // The offset takes the top bits, at least 4 and just enough to reach back over `done` bytes,
      // and the length takes the rest. After three literals, {3, 9} becomes 2 << 12 | 6 = 0x2006,
      // stored as 06 20.
      const unsigned token = (offset - 1) << (16 - bits) | (length - 3);
      body.push_back(std::uint8_t(token));
      body.push_back(std::uint8_t(token >> 8));
      done += length;
    }
    chunk.push_back(flags);
    chunk.insert(chunk.end(), body.begin(), body.end());
  }
  Bytes out{1};
  // The low 12 bits hold the chunk's size with its two header bytes, less 3; the top four mark a
  // compressed chunk. For a, b, c, {3, 9}, d the chunk is 7 bytes long and the header is 0xb006.
  const unsigned header = 0xb000 | unsigned(chunk.size() + 2 - 3);
  out.push_back(std::uint8_t(header));
  out.push_back(std::uint8_t(header >> 8));
  out.insert(out.end(), chunk.begin(), chunk.end());
  return out;
}

TEST(Vba, DecompressesLiteralsAndCopiesAndRefusesCopiesFromBeforeTheStart) {
  using P = std::pair<unsigned, unsigned>;
  Bytes out;
  auto all = [](std::size_t) { return true; };
  // The copy is longer than its offset, so it reads bytes it has itself just written: nine bytes
  // from three back repeat "abc" three times. A decoder that copied the range as one block would
  // get this wrong.
  EXPECT_EQ(vbaDecompress(vbaContainer({'a', 'b', 'c', P{3, 9}, 'd'}), out, all), "");
  EXPECT_EQ(textOf(out), "abcabcabcabcd");
  out.clear();
  EXPECT_EQ(vbaDecompress(vbaContainer({'a', P{2, 3}}), out, all), "copy before the chunk");
  out.clear();
  EXPECT_EQ(vbaDecompress(bytesOf("\x02rest"), out, all), "not a compressed container");
  // Told to stop, it stops.
  EXPECT_EQ(vbaDecompress(vbaContainer({'a', P{1, 200}}), out, [](std::size_t) { return false; }), "");
  EXPECT_TRUE(out.empty());
}

Bytes record(std::uint16_t id, std::string_view data) {
  // Identifier and size are little-endian. Only the lowest byte of the four-byte size is filled
  // in, so the data must be shorter than 256 bytes.
  std::string r{char(id), char(id >> 8), char(data.size()), 0, 0, 0};
  r += data;
  return bytesOf(r);
}

TEST(Vba, TheDirStreamListsEachModulesStreamAndOffset) {
  Bytes dir = record(0x0004, "Project");
  // The version record's size field says 4 and six bytes follow.
  const std::uint8_t version[] = {0x09, 0, 4, 0, 0, 0, 1, 0, 0, 0, 2, 0};
  dir.insert(dir.end(), std::begin(version), std::end(version));
  // The second module's name differs from its stream's, so a reader that confuses the records
  // 0x0019 and 0x001a is caught. The offset is copied from memory as it lies, which gives the
  // right bytes on a little-endian machine.
  for (auto [name, stream, offset] : {std::tuple{"Module1", "Module1", 0x11}, {"This", "ThisDocument", 0x222}}) {
    for (const auto& r : {record(0x0019, name), record(0x001a, stream),
                          record(0x0031, std::string_view(reinterpret_cast<const char*>(&offset), 4))})
      dir.insert(dir.end(), r.begin(), r.end());
  }
  const auto end = record(0x0010, "");
  dir.insert(dir.end(), end.begin(), end.end());
  const auto modules = vbaModules(dir);
  ASSERT_EQ(modules.size(), 2u);
  EXPECT_EQ(modules[1].name, "This");
  EXPECT_EQ(modules[1].stream, "ThisDocument");
  EXPECT_EQ(modules[1].offset, 0x222u);
}

// A BinHex 4.0 text of one file, with runs coded as the format codes them.
std::string binhex(const std::string& name, const std::string& data) {
  // The message bits are shifted in at the bottom of the register, so two zero bytes must follow
  // to push the last 16 bits through. Empty input gives 0.
  auto crc = [](const std::string& b) {
    std::uint16_t c = 0;
    for (unsigned char byte : b + std::string(2, '\0'))
      for (int i = 7; i >= 0; --i) {
        const bool top = c & 0x8000;
        c = std::uint16_t(c << 1 | (byte >> i & 1));
        if (top) c ^= 0x1021;
      }
    return std::string{char(c >> 8), char(c)};
  };
  auto be32 = [](std::uint32_t v) { return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; };
  std::string h = std::string(1, char(name.size())) + name + std::string(1, '\0') + "TEXTFENR" + std::string(2, '\0') +
                  be32(std::uint32_t(data.size())) + be32(0);
  // Header, data fork and resource fork are each followed by their own check sum; the resource
  // fork is empty.
  std::string plain = h + crc(h) + data + crc(data) + crc("");
  std::string runs;
  for (std::size_t i = 0; i < plain.size();) {
    std::size_t n = 1;
    while (i + n < plain.size() && plain[i + n] == plain[i] && n < 255) ++n;
    // 0x90 marks a run, so a literal one is written as 90 00, one at a time, whatever the run
    // found. Other bytes are run-coded from four on, since the coded form takes three. The 300
    // 'A's in the test become two runs, of 255 and 45.
    if (plain[i] == char(0x90)) runs += std::string("\x90\x00", 2), n = 1;
    else if (n >= 4) runs += plain[i] + std::string("\x90") + char(n);
    else runs += plain.substr(i, n);
    i += n;
  }
  static const char* k = "!\"#$%&'()*+,-012345689@ABCDEFGHIJKLMNPQRSTUVXYZ[`abcdefhijklmpqr";
  std::string text = "(This file must be converted with BinHex 4.0)\r\n:";
  std::uint32_t acc = 0;
  // The colon that opens the data already fills the first column of its line.
  int bits = 0, column = 1;
  for (unsigned char c : runs) {
    acc = acc << 8 | c;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      text += k[acc >> bits & 63];
      if (++column == 64) text += "\r\n", column = 0;
    }
  }
  if (bits) text += k[acc << (6 - bits) & 63];
  return text + ":\r\n";
}

TEST(BinHex, DecodesTheDataForkWithItsRunsAndCapsTheOutput) {
  // Holds a run longer than one count byte can express and a literal 0x90, the two special cases
  // of the run coding.
  const std::string data = "MZ" + std::string(300, 'A') + std::string(1, char(0x90)) + "FENRU-BINHEX";
  const BinHexFile f = decodeBinHex("preamble\r\n" + binhex("clam.exe", data), 1 << 20);
  EXPECT_EQ(f.error, "");
  EXPECT_EQ(f.name, "clam.exe");
  EXPECT_EQ(f.data, data);
  EXPECT_FALSE(f.cut);
  const BinHexFile big = decodeBinHex(binhex("z", std::string(100000, 'z')), 1000);
  EXPECT_TRUE(big.cut);
  EXPECT_LE(big.data.size(), 1000u);
  std::string broken = binhex("x", "data");
  // Takes off the closing colon, its line end and five coded characters, so the data stops short
  // of its last check sum.
  broken.erase(broken.size() - 8);
  EXPECT_NE(decodeBinHex(broken, 1000).error, "");
}

TEST(Uuencode, FindsEveryBeginEndBlockInAText) {
  // '#' announces three bytes, and 0V%T decodes to "Cat"; the lone backquote is a line of length
  // zero. The blocks differ in line ends and encoding, and the last line begins with "begin" but
  // opens no file.
  const std::string text =
      "Hi,\r\nbegin 644 one.txt\r\n#0V%T\r\n`\r\nend\r\nmore words\n"
      "begin-base64 600 two.bin\nRkVOUlU=\n====\nbegin nothing\n";
  std::vector<std::pair<std::string, std::string>> files;
  forEachUuFile(text, 100, [&](std::string name, std::string data, bool cut) {
    EXPECT_FALSE(cut);
    files.emplace_back(name, data);
    return true;
  });
  EXPECT_EQ(files, (std::vector<std::pair<std::string, std::string>>{{"one.txt", "Cat"}, {"two.bin", "FENRU"}}));
}

// A stream of random bytes with starts of every kind set in it, and where each is.
struct Planted {
  Bytes data;
  std::vector<std::pair<std::uint64_t, EmbeddedKind>> at;
};
Planted planted() {
  Planted p;
  std::mt19937 rng(11);
  p.data.resize(20000);
  for (auto& b : p.data) b = std::uint8_t(rng() % 200);  // no 'P' before 'K' by chance... mostly
  // The fixed part of a zip entry's header is 10 + 16 + 4 = 30 bytes, with the name's length, 5,
  // at offset 26 and the name right after it.
  std::string zip = std::string("PK\x03\x04\x14\x00\x00\x00\x08\x00", 10) + std::string(16, '\0') +
                    std::string("\x05\x00\x00\x00", 4) + "a.txt";
  // The field at 0x3c holds 0x40, so the PE mark follows directly on the 64-byte DOS header.
  std::string pe = "MZ" + std::string(0x3a, '\0') + std::string("\x40\x00\x00\x00", 4) + std::string("PE\0\0", 4);
  const std::pair<std::string, EmbeddedKind> starts[] = {
      {zip, EmbeddedKind::Zip},
      {std::string("Rar!\x1a\x07\x01\x00", 8), EmbeddedKind::Rar},
      {std::string("7z\xbc\xaf\x27\x1c\x00\x04", 8), EmbeddedKind::SevenZip},
      {std::string("MSCF\0\0\0\0\x40\x00\x00\x00", 12) + std::string(12, '\0') + "\x03\x01", EmbeddedKind::Cab},
      {pe, EmbeddedKind::Executable},
  };
  // Near the edges of the blocks the stream is fed in, and in the middle.
  std::uint64_t where[] = {61, 4093, 4160, 9000, 12286, 19950 - 64};
  // There are six places for five kinds, so the zip start is used twice. The Rar mark at 4093 runs
  // across 4096, and the executable at 12286 across 12288.
  for (std::size_t i = 0; i < std::size(where); ++i) {
    const auto& [bytes, kind] = starts[i % std::size(starts)];
    std::copy(bytes.begin(), bytes.end(), p.data.begin() + std::ptrdiff_t(where[i]));
    p.at.emplace_back(where[i], kind);
  }
  return p;
}

std::vector<std::pair<std::uint64_t, EmbeddedKind>> search(const Bytes& data, std::size_t block, bool executables) {
  EmbeddedSearch s(executables, 100);
  for (std::size_t at = 0; at < data.size(); at += block)
    s.feed(std::span(data).subspan(at, std::min(block, data.size() - at)));
  // The empty piece goes in last, before the results are read. The loop itself feeds no empty
  // piece, as it ends once the data is used up.
  s.feed({});
  std::vector<std::pair<std::uint64_t, EmbeddedKind>> found;
  for (const auto& f : s.found()) found.emplace_back(f.offset, f.kind);
  return found;
}

TEST(EmbeddedSearch, FindsTheSameStartsHoweverTheStreamIsCut) {
  const Planted p = planted();
  // Random bytes may hold a start by chance, so the planted ones need only be among those found.
  // The result for the uncut stream then serves as the measure for every block size.
  const auto whole = search(p.data, p.data.size(), true);
  for (const auto& at : p.at)
    EXPECT_NE(std::find(whole.begin(), whole.end(), at), whole.end()) << "at " << at.first;
  for (std::size_t block : {1, 2, 3, 31, 63, 64, 65, 127, 4096, 4097})
    EXPECT_EQ(search(p.data, block, true), whole) << "blocks of " << block;
  // Executables only where asked for.
  for (const auto& f : search(p.data, 4096, false)) EXPECT_NE(f.second, EmbeddedKind::Executable);
}

TEST(EmbeddedSearch, TheStreamItselfAndLookalikesAreNoParts) {
  std::string text = "PK\x03\x04 at the start is the stream itself; PK then junk; MZ with no PE; "
                     "Rar! without its marker; 7z\xbc\xaf\x27\x1c\x09 a version that is none";
  // A well-formed DOS header whose offset leads to "NOPE" instead of the PE mark.
  text += std::string("MZ") + std::string(0x3a, 'x') + std::string("\x40\x00\x00\x00", 4) + "NOPE";
  for (const auto& f : search(bytesOf(text), 7, true)) ADD_FAILURE() << "found " << int(f.second) << " at " << f.first;
  // Past `most` starts the search says so, and keeps no more.
  Bytes many;
  // One mark lies at the very start of the stream and 49 follow it, far more than the ten the
  // search may keep.
  for (int i = 0; i < 50; ++i) {
    const std::string s("Rar!\x1a\x07\x00", 7);
    many.insert(many.end(), s.begin(), s.end());
  }
  EmbeddedSearch s(false, 10);
  s.feed(many);
  s.feed({});
  EXPECT_EQ(s.found().size(), 10u);
  EXPECT_TRUE(s.overflowed());
}

// A PE with the named sections, its entry point in the first one, starting with `entryCode`.
Bytes pe(std::vector<std::string> sections, const Bytes& entryCode, const std::string& overlay = "") {
  // Headers fill the first 0x400 bytes and each section has 0x200 bytes of its own. The section
  // table starts at 0x178, which leaves room for 16 entries of 40 bytes.
  Bytes b(0x400 + 0x200 * sections.size(), 0);
  b[0] = 'M', b[1] = 'Z', b[0x3c] = 0x80;
  std::memcpy(&b[0x80], "PE\0\0", 4);
  b[0x84] = 0x4c, b[0x85] = 0x01, b[0x86] = std::uint8_t(sections.size());
  b[0x94] = 0xe0;                 // the optional header's size
  b[0x98] = 0x0b, b[0x99] = 0x01;  // PE32
  b[0xa8 + 1] = 0x10;              // the entry point: RVA 0x1000
  for (std::size_t i = 0; i < sections.size(); ++i) {
    std::uint8_t* s = &b[0x178 + 40 * i];
    std::memcpy(s, sections[i].data(), std::min<std::size_t>(8, sections[i].size()));
    const std::uint32_t rva = 0x1000 * std::uint32_t(i + 1), raw = 0x400 + 0x200 * std::uint32_t(i);
    // Virtual size, virtual address, raw size and raw offset, in the order of the section header.
    // The first section maps 0x1000 to file offset 0x400, so the entry point falls on the code
    // copied there below.
    const std::uint32_t fields[] = {0x1000, rva, 0x200, raw};
    std::memcpy(s + 8, fields, sizeof fields);
  }
  std::copy(entryCode.begin(), entryCode.end(), b.begin() + 0x400);
  // The overlay begins exactly where the last section's raw data ends.
  b.insert(b.end(), overlay.begin(), overlay.end());
  return b;
}

TEST(Packers, NamedFromSectionsEntryCodeAndWhatFollows) {
  const Bytes aspackCode = {0x60, 0xe8, 0x03, 0, 0, 0, 0xe9, 0xeb, 0x04, 0x5d, 0x45, 0x55, 0xc3, 0xe8, 0x01};
  struct Case {
    const char* what;
    Bytes file;
    std::vector<std::string> says;
  } cases[] = {
      {"plain", pe({".text", ".data"}, {0x55, 0x8b, 0xec}), {}},
      {"UPX sections", pe({"UPX0", "UPX1", ".rsrc"}, {}), {"UPX"}},
      {"ASPack by its entry code alone", pe({".text", ".x"}, aspackCode), {"ASPack"}},
      {"yC around UPX: the entry point's first", pe({"yC", "UPX0", "UPX1"}, {}), {"yC", "UPX"}},
      {"AutoIt script after the last section", pe({".text"}, {}, "\xa3\x48\x4b\xbe\x98\x6c\x4a\xa9\x99\x4c\x53\x0a\x86\xd6\x48\x7d" "AU3!EA06"), {"AutoIt"}},
      {"installer files after the last section", pe({".text"}, {}, std::string("setup.exe\0Disk1\\setup.exe\0" "1.0.0.0\0" "544\0MZ", 39)), {"InstallShield"}},
  };
  // The order of the names counts too: where "yC" holds the entry point, it must come before the
  // UPX it wraps.
  for (const auto& c : cases) EXPECT_EQ(packersOf(c.file, {}), c.says) << c.what;
  // This file has no section names to go by, so the mark inside it is the only clue.
  Bytes elf(0x200, 0);
  std::memcpy(elf.data(), "\x7f" "ELF", 4);
  std::memcpy(elf.data() + 0xec, "UPX!", 4);
  EXPECT_EQ(packersOf(elf, {}), std::vector<std::string>{"UPX"});
}

}  // namespace
}  // namespace fenru::scanner
