// What files are made of, as the item scanner opens them: the formats libarchive reads, parts
// found inside other files, documents, mail encodings, and what is only recognised.
#include <gsf/gsf.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <string>

#include "scanner/archive_writer.h"
#include "tools/scanner/avc_format.h"
#include "tools/scanner/item_scanner.h"

namespace fenru::scanner {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Members = std::vector<std::string>;

// The one text the test database looks for, 23 bytes long. Tests hide it inside a format and then
// ask at which member path it turned up, so a hit proves that this layer was opened, or that the
// raw bytes matched.
const std::string kMarker = "FENRU-FORMATS-MARKER-42";

// The string's own length counts, not the first NUL, so callers whose text holds zero bytes build
// the string with an explicit length, as in std::string("PK\x07\x08", 4).
Bytes bytesOf(const std::string& s) { return {s.begin(), s.end()}; }
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
// The same seed gives the same bytes on each run, so offsets and expected results stay fixed and a
// second call with equal arguments rebuilds an equal block.
Bytes noise(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& x : b) x = std::uint8_t(rng() % 250);  // never the 0xfa..0xff of a magic's tail
  return b;
}

Bytes pack(const char* format, const char* options, const char* filter,
           const std::vector<std::pair<std::string, Bytes>>& entries) {
  return test::writeArchive(format, options, filter, entries);
}
Bytes zip(const std::string& name, const Bytes& data) { return pack("zip", nullptr, nullptr, {{name, data}}); }

// An OLE2 compound file written by libgsf: {"Storage/Stream": bytes}.
Bytes ole2(const std::map<std::string, Bytes>& streams) {
  // Paths are split at slashes and storages are made on first use. The map keeps one GsfOutfile
  // per full storage path, with the root under the empty path.
  gsf_init();
  GsfOutput* sink = gsf_output_memory_new();
  GsfOutfile* root = gsf_outfile_msole_new(sink);
  std::map<std::string, GsfOutfile*> storages{{"", root}};
  for (const auto& [path, data] : streams) {
    std::string dir;
    std::size_t from = 0;
    // For "Macros/VBA/dir" the first pass makes "Macros" under the root, the second makes "VBA"
    // under "Macros" and keys it as "Macros/VBA". What follows the last slash is left as the
    // stream's name.
    for (std::size_t slash; (slash = path.find('/', from)) != std::string::npos; from = slash + 1) {
      const std::string next = path.substr(0, slash);
      if (!storages.count(next))
        storages[next] = GSF_OUTFILE(gsf_outfile_new_child(storages[dir], path.substr(from, slash - from).c_str(), TRUE));
      dir = next;
    }
    GsfOutput* s = gsf_outfile_new_child(storages[dir], path.substr(from).c_str(), FALSE);
    gsf_output_write(s, data.size(), data.data());
    gsf_output_close(s);
    g_object_unref(s);
  }
  // A parent's path is a prefix of its children's and so sorts before them. Walking the map
  // backwards closes children first and the root, whose key is empty, last; a storage closed
  // before its children could not record them.
  for (auto it = storages.rbegin(); it != storages.rend(); ++it) {  // the innermost first
    gsf_output_close(GSF_OUTPUT(it->second));
    g_object_unref(it->second);
  }
  // The bytes belong to the memory sink, so they are copied out before its last reference is
  // dropped.
  const auto* bytes = gsf_output_memory_get_bytes(GSF_OUTPUT_MEMORY(sink));
  Bytes out(bytes, bytes + gsf_output_size(sink));
  g_object_unref(sink);
  return out;
}

// VBA compression with literals only: what a module's stream holds from its offset on.
Bytes vbaCompressed(const std::string& text) {
  // Each group of up to eight characters follows a flag byte whose zero bits mark all of them as
  // literals. Those flag bytes also break up any text longer than eight characters in the raw
  // stream.
  Bytes body;
  for (std::size_t i = 0; i < text.size(); i += 8) {
    body.push_back(0);
    body.insert(body.end(), text.begin() + std::ptrdiff_t(i), text.begin() + std::ptrdiff_t(std::min(text.size(), i + 8)));
  }
  // The low 12 bits hold the chunk's size, its two header bytes included, minus 3. Ten characters
  // give a body of 12 bytes, so 12 + 2 - 3 = 11 and the header is 0xb00b, stored low byte first. A
  // single chunk is written, so the text must have 1 to 3640 characters; beyond that the size
  // would spill into the upper bits.
  const unsigned header = 0xb000 | unsigned(body.size() + 2 - 3);
  return Bytes{1, std::uint8_t(header), std::uint8_t(header >> 8)} + body;
}
// The decompressed directory of a macro project with one module. A record is a two-byte id, a
// four-byte length and the data; for "Module1" the first is 19 00 07 00 00 00 and then the name.
// Only the low length byte is filled in, so data must stay under 256 bytes. The four zero bytes
// put the source at the very start of the module's stream, where the test writes it.
Bytes vbaDir(const std::string& module) {
  auto rec = [](std::uint16_t id, const std::string& d) {
    Bytes r{std::uint8_t(id), std::uint8_t(id >> 8), std::uint8_t(d.size()), 0, 0, 0};
    return r + bytesOf(d);
  };
  return rec(0x19, module) + rec(0x1a, module) + rec(0x31, std::string(4, '\0')) + rec(0x2b, "") + rec(0x10, "");
}

// The result is in zlib's own wrapping, which is what a PDF's FlateDecode expects. compress2 takes
// the buffer's capacity in n and leaves the real length there, hence the resize afterwards.
std::string deflated(const std::string& s) {
  uLongf n = compressBound(uLong(s.size()));
  std::string out(n, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(s.data()), uLong(s.size()), 9);
  out.resize(n);
  return out;
}

// A PDF of the given objects (numbered from 1), with a cross-reference table and a trailer.
Bytes pdf(const std::vector<std::string>& objects) {
  std::string out = "%PDF-1.4\n";
  std::vector<std::size_t> at;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    // The offset must be taken before the object is appended, as the cross-reference table points
    // at the object's first byte. The first object is at 9, right after the "%PDF-1.4" line.
    at.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = out.size();
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (auto a : at) {
    char line[24];
    // A cross-reference entry is exactly 20 bytes, the space before the newline included, because
    // readers find entry n by multiplying. Object 1 becomes "0000000009 00000 n ".
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", a);
    out += line;
  }
  // The trailer names object 1 as the root, so the first string passed in must be the catalog. The
  // size is one more than the number of objects because entry 0, the free one, counts too.
  out += "trailer\n<< /Root 1 0 R /Size " + std::to_string(objects.size() + 1) + " >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return bytesOf(out);
}
// The length covers the data alone, not the line breaks around it. Further dictionary entries,
// such as a filter, go in through dict, and the caller must have encoded the data to match.
std::string pdfStream(const std::string& data, const std::string& dict = "") {
  return "<< /Length " + std::to_string(data.size()) + " " + dict + " >>\nstream\n" + data + "\nendstream";
}

// A TNEF stream with one attachment.
Bytes tnef(const std::string& name, const std::string& data) {
  std::string out("\x78\x9f\x3e\x22\x01\x00", 6);
  // Writes a level byte, the id and length as four bytes each, low byte first, then the data and a
  // 16-bit sum of the data's bytes. The version's data, 00 00 01 00, sums to 1 and so ends in 01
  // 00.
  auto attribute = [&](std::uint8_t level, std::uint32_t id, const std::string& d) {
    out += char(level);
    for (std::uint32_t v : {id, std::uint32_t(d.size())})
      for (int i = 0; i < 4; ++i) out += char(v >> (8 * i));
    out += d;
    unsigned sum = 0;
    for (unsigned char c : d) sum += c;
    out += char(sum), out += char(sum >> 8);
  };
  attribute(1, 0x00089006, std::string("\x00\x00\x01\x00", 4));  // the version
  attribute(2, 0x00069002, std::string(14, '\0'));                // an attachment begins
  // The name's closing NUL is part of the data, so it counts in the length.
  attribute(2, 0x00018010, name + '\0');
  attribute(2, 0x0006800f, data);
  return bytesOf(out);
}

// The smallest PE that says what its headers are: two sections named as given.
Bytes pe(const std::string& first, const std::string& second, const std::string& body) {
  // The headers fill 0x400 bytes and the two sections 0x200 each, so the result is always 0x800 =
  // 2048 bytes. Tests rely on this for the offsets of whatever they append.
  Bytes b(0x400, 0);
  // The four bytes at 0x3c tell where the PE header starts, here 0x80; the fields set below are
  // counted from there.
  b[0] = 'M', b[1] = 'Z', b[0x3c] = 0x80;
  std::memcpy(&b[0x80], "PE\0\0", 4);
  b[0x84] = 0x4c, b[0x85] = 0x01, b[0x86] = 2, b[0x94] = 0xe0, b[0x98] = 0x0b, b[0x99] = 0x01;
  b[0xa9] = 0x10;  // the entry point at RVA 0x1000
  for (int i = 0; i < 2; ++i) {
    // The section table follows the optional header: 0x98 + 0xe0 = 0x178, with 40 bytes for each
    // section. Changing the optional header's size at 0x94 would move it.
    std::uint8_t* s = &b[0x178 + 40 * i];
    std::memcpy(s, (i ? second : first).data(), std::min<std::size_t>(8, (i ? second : first).size()));
    // Virtual size, virtual address, raw size and raw offset. The first section is loaded at
    // 0x1000 from file offset 0x400, the second at 0x2000 from 0x600, which must agree with the
    // bytes appended below.
    const std::uint32_t fields[] = {0x1000, 0x1000u * std::uint32_t(i + 1), 0x200, 0x400u + 0x200u * std::uint32_t(i)};
    std::memcpy(s + 8, fields, sizeof fields);
  }
  Bytes sections(0x400, 0);
  // The body starts at file offset 0x410, in the first section, and must not exceed 0x3f0 bytes or
  // the copy would run past the buffer.
  std::copy(body.begin(), body.end(), sections.begin() + 0x10);
  return b + sections;
}

// Compiles a database that holds the marker as its one signature, anew for each test. Tests build
// an item in memory, pass it to scan(), and compare where() for the places of hits and problems()
// for what was reported.
class Formats : public ::testing::Test {
 protected:
  Formats() {
    SignatureSet set;
    std::string hex;
    char buf[3];
    for (unsigned char c : kMarker) {
      std::snprintf(buf, sizeof buf, "%02x", c);
      hex += buf;
    }
    addAvcText("T.AVC", "Marker:0:*:" + hex + "\n", set);
    db_ = CompiledDatabase::build(set);
  }
  // Matcher and scanner are made afresh for each call, so limits used up by one item cannot affect
  // the next. The name given here is the one that appears in paths such as "ITEM.BIN (unpacked)".
  ItemResult scan(const Bytes& data, Limits l = {}, Unpacking u = {}) {
    StreamMatcher m(db_);
    ItemScanner s(m, u, l, true, [] { return false; }, 4096);
    return s.scanBytes(data, "ITEM.BIN");
  }
  // Gives the distinct member paths in the order they were first hit, so several hits in one place
  // count once. An empty path stands for a hit in the item itself, outside any member.
  static std::vector<Members> where(const ItemResult& r) {
    std::vector<Members> w;
    for (const auto& f : r.findings)
      if (std::find(w.begin(), w.end(), f.members) == w.end()) w.push_back(f.members);
    return w;
  }
  static std::string problems(const ItemResult& r) {
    std::string s;
    for (const auto& p : r.problems) s += p.message + "; ";
    return s;
  }
  CompiledDatabase db_;
};

TEST_F(Formats, EveryArchiveAndCompressedFormatLibarchiveReads) {
  // Some of these formats store the marker uncompressed, so the container's raw bytes hold it as
  // well. Comparing with a list of exactly one path checks that the hit is reported for the member
  // and not a second time for the container.
  const Bytes marked = bytesOf("before " + kMarker + " after") + noise(3000, 1);
  const std::vector<std::pair<std::string, Bytes>> one{{"dir/m.exe", marked}};
  struct Case {
    const char* what;
    Bytes data;
    Members at;
  } cases[] = {
      {"cpio", pack("newc", nullptr, nullptr, one), {"dir/m.exe"}},
      {"cpio, old binary", pack("bin", nullptr, nullptr, one), {"dir/m.exe"}},
      {"ISO 9660", pack("iso9660", nullptr, nullptr, one), {"dir/m.exe"}},
      {"xar", pack("xar", nullptr, nullptr, one), {"dir/m.exe"}},
      {"ar", pack("arbsd", nullptr, nullptr, {{"m.exe", marked}}), {"m.exe"}},
      {"old tar", pack("v7tar", nullptr, nullptr, one), {"dir/m.exe"}},
      {"7z, PPMd", pack("7zip", "7zip:compression=ppmd", nullptr, one), {"dir/m.exe"}},
      {"7z, bzip2", pack("7zip", "7zip:compression=bzip2", nullptr, one), {"dir/m.exe"}},
      {"7z, deflate", pack("7zip", "7zip:compression=deflate", nullptr, one), {"dir/m.exe"}},
      {"7z, LZMA1", pack("7zip", "7zip:compression=lzma1", nullptr, one), {"dir/m.exe"}},
      {"zstd", pack("raw", nullptr, "zstd", {{"data", marked}}), {"ITEM.BIN (unpacked)"}},
      {"lz4", pack("raw", nullptr, "lz4", {{"data", marked}}), {"ITEM.BIN (unpacked)"}},
      {"lzip", pack("raw", nullptr, "lzip", {{"data", marked}}), {"ITEM.BIN (unpacked)"}},
      {"compress", pack("raw", nullptr, "compress", {{"data", marked}}), {"ITEM.BIN (unpacked)"}},
      {"a zip whose first record is a split marker", bytesOf(std::string("PK\x07\x08", 4)) + zip("m.exe", marked), {"m.exe"}},
  };
  for (const auto& c : cases) {
    const auto r = scan(c.data);
    EXPECT_EQ(where(r), std::vector<Members>{c.at}) << c.what;
    EXPECT_TRUE(r.problems.empty()) << c.what << ": " << problems(r);
    EXPECT_TRUE(r.unopened.empty()) << c.what;
  }
}

TEST_F(Formats, ArchivesAndExecutablesInsideOtherFiles) {
  const Bytes marked = bytesOf(kMarker) + noise(500, 2);
  // The marker is in the middle member of three. The member counts below thus show that the scan
  // went through the whole archive, while the path shows which member was hit.
  const Bytes z = pack("zip", nullptr, nullptr, {{"a.txt", noise(100, 3)}, {"m.exe", marked}, {"c.txt", noise(100, 4)}});
  const Bytes png = bytesOf(std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16)) + noise(300, 5);
  // The offsets in the expected names are sums of the parts before: 16 + 300 = 316 for the PNG,
  // 2048 for one pe(), and 2048 + 77 = 2125 for the executable after an executable and noise.
  const Bytes inner = pe(".text", ".data", kMarker);
  // Its stream counts as a member of its own, which makes four with the three in the zip behind
  // it.
  const Bytes gz = pack("raw", nullptr, "gzip", {{"data", noise(100, 15)}});
  struct Case {
    const char* what;
    Bytes data;
    Members at;
    std::uint64_t members;
  } cases[] = {
      {"zip after data", noise(5000, 6) + z, {"ZIP at offset 5000", "m.exe"}, 3},
      {"zip in a PNG", png + z + noise(40, 7), {"ZIP at offset 316", "m.exe"}, 3},
      {"zip after an executable", pe(".text", ".data", "") + z, {"ZIP at offset 2048", "m.exe"}, 3},
      {"7z after data", noise(100, 8) + pack("7zip", nullptr, nullptr, {{"m.exe", marked}}), {"7Z at offset 100", "m.exe"}, 1},
      {"zip after a gzip stream", gz + z, {"ZIP at offset " + std::to_string(gz.size()), "m.exe"}, 4},
      {"an executable in an executable", pe(".text", ".data", "") + noise(77, 9) + inner, {"executable at offset 2125"}, 1},
  };
  for (const auto& c : cases) {
    const auto r = scan(c.data);
    EXPECT_EQ(where(r), std::vector<Members>{c.at}) << c.what;
    EXPECT_EQ(r.members, c.members) << c.what;
    EXPECT_TRUE(r.problems.empty()) << c.what << ": " << problems(r);
  }
  // An executable inside other data is left alone, as clamscan leaves it.
  EXPECT_EQ(where(scan(noise(300, 10) + inner)), std::vector<Members>{{}});
  // Archives off: nothing inside is looked for.
  EXPECT_EQ(where(scan(noise(5000, 6) + z, {}, {.archives = false})), std::vector<Members>{{}});
}

TEST_F(Formats, RepeatedHeadersCostABoundedScanAndALine) {
  // Empty zip members, one after another: one part, each header read once.
  Bytes empties = noise(10, 11);
  // A record is 10 + 16 + 4 bytes of header and a one-byte name, 31 in all. Its data sizes are
  // zero, so the next header follows at once, and 5000 of them go far past the limit of 100.
  const std::string header("PK\x03\x04\x0a\x00\x00\x00\x00\x00", 10);
  for (int i = 0; i < 5000; ++i)
    empties = empties + bytesOf(header + std::string(16, '\0') + std::string("\x01\x00\x00\x00", 4) + "e");
  auto r = scan(empties, {.maxEntries = 100});
  ASSERT_FALSE(r.problems.empty());
  EXPECT_NE(r.problems.back().message.find("more than 100 packed items"), std::string::npos) << problems(r);
  // Executables one after another inside an executable: each is scanned to the end, the total
  // stops it.
  Bytes chain;
  // The chain is 300 x 2048 bytes. The part at offset 2048 alone runs for 299 x 2048 = 612352
  // bytes to the end, and all such parts together would come to about 92 million, so the 8 MB
  // total has to cut in early.
  for (int i = 0; i < 300; ++i) chain = chain + pe(".text", ".data", "");
  r = scan(chain, {.maxUnpacked = 8u << 20});
  ASSERT_FALSE(r.problems.empty());
  EXPECT_NE(r.problems.back().message.find("more than 8 MB unpacked - rest not scanned"), std::string::npos)
      << problems(r);
  // Starts that only look like one (an ARJ header whose checksum is wrong) cost nothing.
  Bytes lookalikes;
  for (int i = 0; i < 40; ++i)
    lookalikes = lookalikes + noise(50000, 17) +
                 bytesOf(std::string("\x60\xea\x1e\x00\x1e", 5) + std::string(5, '\0') + "\x02" + std::string(40, 'x'));
  // The data is about 2 MB and the limit 1 MB. Counting even the first false start to the end of
  // the data would exceed it, so an empty problem list shows that none was charged.
  r = scan(lookalikes, {.maxUnpacked = 1u << 20});
  EXPECT_TRUE(r.problems.empty()) << problems(r);
}

TEST_F(Formats, Ole2StreamsObjectsAndMacroSource) {
  // The marker only ever whole in the decompressed source: literal tokens split it.
  const std::string source = "Sub AutoOpen()\r\n  MsgBox \"" + kMarker + "\"\r\nEnd Sub\r\n";
  // An embedded object as an OLE package: label, original path, then the path again and the data,
  // each with a length in front. Lengths are written as one byte and three zeros, so both must
  // stay under 256; here they are 9 with the NUL, and 25.
  const Bytes native = [&] {
    const std::string path = "C:\\m.exe";
    std::string n = std::string("\x02\x00", 2) + "m.exe" + '\0' + path + '\0' + std::string("\x00\x00\x03\x00", 4);
    n += char(path.size() + 1) + std::string(3, '\0') + path + '\0';
    const std::string data = "MZ" + kMarker;
    n += char(data.size()) + std::string(3, '\0') + data;
    return bytesOf(std::string(4, '\0') + n);
  }();
  const Bytes dir = vbaDir("Module1");
  const Bytes doc = ole2({{"WordDocument", noise(5000, 12)},
                          {"Macros/VBA/dir", vbaCompressed(std::string(dir.begin(), dir.end()))},
                          {"Macros/VBA/_VBA_PROJECT", {0xcc, 0x61, 0xff, 0xff, 0, 0, 0}},
                          {"Macros/VBA/Module1", vbaCompressed(source)},
                          {"ObjectPool/_1/\x01Ole10Native", native}});
  const auto r = scan(doc);
  // The marker begins at byte 26 of the source, so flag bytes fall inside it and the raw module
  // stream gives no hit of its own. The object is hit twice, as the raw stream and as the file
  // taken out of it. The control character before its name is not shown.
  EXPECT_EQ(where(r), (std::vector<Members>{{"Macros/VBA/Module1 (macro source)"},
                                            {"ObjectPool/_1/Ole10Native"},
                                            {"ObjectPool/_1/Ole10Native (m.exe)"}}));
  EXPECT_TRUE(r.problems.empty()) << problems(r);
  EXPECT_TRUE(r.container);
}

TEST_F(Formats, AnOle2SectorChainThatLoopsEndsWithALine) {
  // At 20000 bytes the big stream is above the 4096-byte limit for small streams, so it has its
  // own chain of 512-byte sectors in the main allocation table, long enough to be bent.
  Bytes doc = ole2({{"Big", noise(20000, 13)}, {"Small", bytesOf(kMarker)}});
  // The file's allocation table, from its first sector: a stream's chain made to turn back.
  const std::uint32_t fatSector = doc[0x4c] | doc[0x4d] << 8 | doc[0x4e] << 16 | std::uint32_t(doc[0x4f]) << 24;
  // Sector n starts at 512 * (n + 1), because the header takes the first 512 bytes, and an entry
  // is four bytes. The table's sector holds 128 entries, so the search below, reaching entry 101
  // at most, stays within it.
  auto fat = [&](std::uint32_t i) { return reinterpret_cast<std::uint32_t*>(&doc[512 * (fatSector + 1) + 4 * i]); };
  bool looped = false;
  for (std::uint32_t i = 0; i < 100 && !looped; ++i)
    if (*fat(i) == i + 1 && *fat(i + 1) == i + 2 && *fat(i + 2) == i + 3) *fat(i + 2) = i, looped = true;
  // Without a run of consecutive sectors nothing would have been altered, and the test would be
  // scanning an intact file.
  ASSERT_TRUE(looped);
  const auto r = scan(doc);
  EXPECT_FALSE(r.problems.empty());
  EXPECT_NE(problems(r).find("damaged"), std::string::npos) << problems(r);
}

TEST_F(Formats, PdfStreamsDecodedAndEmbeddedFilesNamed) {
  const std::string cat = "<< /Type /Catalog /Pages 2 0 R >>", pages = "<< /Type /Pages /Kids [] /Count 0 >>";
  const std::string hex = [&] {
    std::string h;
    for (unsigned char c : deflated(kMarker)) {
      char b[3];
      std::snprintf(b, sizeof b, "%02x", c);
      h += b;
    }
    return h + ">";
  }();
  // Object numbers follow from the position in this list: adding one earlier would shift "object
  // 3" and "object 4" as well as the reference to object 6. Filters apply in the order listed, so
  // object 4 is hex over deflate. Object 6 is reported under the name its file specification gives
  // it, and uses the short form of the filter's name.
  const Bytes doc = pdf({cat, pages, pdfStream(deflated("BT " + kMarker + " ET"), "/Filter /FlateDecode"),
                         pdfStream(hex, "/Filter [/ASCIIHexDecode /FlateDecode]"),
                         "<< /Type /Filespec /F (report.exe) /EF << /F 6 0 R >> >>",
                         pdfStream(deflated("MZ" + kMarker), "/Type /EmbeddedFile /Filter /Fl")});
  const auto r = scan(doc);
  EXPECT_EQ(where(r), (std::vector<Members>{{"object 3"}, {"object 4"}, {"report.exe"}}));
  EXPECT_TRUE(r.problems.empty()) << problems(r);
}

TEST_F(Formats, HostilePdfsEndWithALine) {
  const std::string cat = "<< /Type /Catalog /Pages 2 0 R >>", pages = "<< /Type /Pages /Kids [] /Count 0 >>";
  // 64 MB of zeros shrink to roughly 65 KB, close to deflate's best ratio of about 1000 to 1, so
  // it is the ratio that must stop the scan.
  const std::string bomb = deflated(std::string(64u << 20, '\0'));
  struct Case {
    const char* what;
    Bytes data;
    const char* says;
  } cases[] = {
      {"a stream whose length is itself",
       pdf({cat, pages, "<< /Length 3 0 R /Filter /FlateDecode >>\nstream\n" + deflated(kMarker) + "\nendstream"}),
       "damaged (object 3 cannot be read)"},
      {"a bomb", pdf({cat, pages, pdfStream(bomb, "/Filter /FlateDecode")}), "times its size - item skipped"},
      {"not a PDF past its head", bytesOf("%PDF-1.7\n" + std::string(500, '#')), "damaged"},
  };
  for (const auto& c : cases) {
    const auto r = scan(c.data);
    EXPECT_NE(problems(r).find(c.says), std::string::npos) << c.what << ": " << problems(r);
  }
}

TEST_F(Formats, MailEncodingsAsClamscanReadsThem) {
  // The base64 text in the b.exe case is this same string encoded by hand, so a change to the
  // marker needs that text encoded anew.
  const std::string payload = "MZ" + kMarker;
  auto uu = [](const std::string& d) {
    std::string out;
    for (std::size_t i = 0; i < d.size(); i += 45) {
      const std::string line = d.substr(i, 45);
      // A line starts with its byte count plus 32. The payload's 25 bytes fit one line, which
      // starts with '9' (57) and goes on with nine groups of four characters, the last group
      // filled up with zero bits.
      out += char(32 + line.size());
      for (std::size_t k = 0; k < line.size(); k += 3) {
        const unsigned v = std::uint8_t(line[k]) << 16 | (k + 1 < line.size() ? std::uint8_t(line[k + 1]) << 8 : 0) |
                           (k + 2 < line.size() ? std::uint8_t(line[k + 2]) : 0);
        // Six bits at a time become a printable character. Zero is written as a backquote (32 + 64
        // = 96) and not as a space, which mail programs may strip from line ends.
        for (int s = 18; s >= 0; s -= 6) out += char(32 + ((v >> s & 63) ? (v >> s & 63) : 64));
      }
      out += "\r\n";
    }
    return out + "`\r\nend\r\n";
  };
  const std::string head = "From: a@example.org\r\nSubject: files\r\nMIME-Version: 1.0\r\n";
  struct Case {
    const char* what;
    std::string mail;
    Members at;
  } cases[] = {
      {"uuencoded in a plain text", head + "\r\nSee the file:\r\nbegin 644 clam.exe\r\n" + uu(payload) + "bye\r\n", {"clam.exe"}},
      {"x-uuencode by its header",
       head + "Content-Type: application/octet-stream; name=\"c.exe\"\r\nContent-Transfer-Encoding: x-uuencode\r\n\r\n"
              "begin 644 c.exe\r\n" + uu(payload), {"c.exe"}},
      {"a comment after a header's name",
       head + "Content-Type (the kind): multipart/mixed; boundary=\"B\"\r\n\r\n--B\r\n"
              "Content-Type: application/octet-stream; name=b.exe\r\nContent-Transfer-Encoding (how): base64\r\n\r\n"
              "TVpGRU5SVS1GT1JNQVRTLU1BUktFUi00Mg==\r\n--B--\r\n", {"b.exe"}},
      {"TNEF", head + "Content-Type: application/ms-tnef; name=winmail.dat\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
                   [&] {
                     // Base64 in one unbroken line, as the TNEF stream is binary. Its first bytes
                     // 78 9f 3e become "eJ8+"; missing bytes in the last group turn into '='.
                     const Bytes t = tnef("inner.exe", payload);
                     static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
                     std::string o;
                     for (std::size_t i = 0; i < t.size(); i += 3) {
                       unsigned v = t[i] << 16 | (i + 1 < t.size() ? t[i + 1] << 8 : 0) | (i + 2 < t.size() ? t[i + 2] : 0);
                       o += k[v >> 18 & 63], o += k[v >> 12 & 63];
                       o += i + 1 < t.size() ? k[v >> 6 & 63] : '=';
                       o += i + 2 < t.size() ? k[v & 63] : '=';
                     }
                     return o;
                   }() + "\r\n", {"winmail.dat", "inner.exe"}},
  };
  for (const auto& c : cases) {
    const auto r = scan(bytesOf(c.mail));
    EXPECT_EQ(where(r), std::vector<Members>{c.at}) << c.what;
    EXPECT_TRUE(r.problems.empty()) << c.what << ": " << problems(r);
  }
}

TEST_F(Formats, WhatIsOnlyRecognisedIsSaidNeverPassed) {
  // No marker is in the body, so there is no finding and the section names are what gives the
  // packer away. The scan must then list the item as unopened, so that it does not look like an
  // ordinary item with no hits.
  const auto upx = scan(pe("UPX0", "UPX1", "no marker here"));
  ASSERT_EQ(upx.unopened.size(), 1u);
  EXPECT_EQ(upx.unopened[0].type, "UPX");
  EXPECT_TRUE(upx.unopened[0].members.empty());
  // Inside an archive the member says it.
  const auto inZip = scan(zip("dir/packed.exe", pe("UPX0", "UPX1", "")));
  // An ASSERT, because the next line reads element 0, which an empty list does not have.
  ASSERT_EQ(inZip.unopened.size(), 1u);
  EXPECT_EQ(inZip.unopened[0].members, Members{"dir/packed.exe"});
  // A packed file found infected needs no word more.
  EXPECT_TRUE(scan(pe("UPX0", "UPX1", kMarker)).unopened.empty());
  // An installer made with NSIS: its data after the code.
  const Bytes nsis = pe(".text", ".data", "") + bytesOf(std::string("\0\0\0\0\xef\xbe\xad\xdeNullsoftInst", 20)) + noise(200, 14);
  const auto n = scan(nsis);
  ASSERT_EQ(n.unopened.size(), 1u);
  EXPECT_EQ(n.unopened[0].type, "NSIS");
}

// Random data that begins with a short magic is no archive: never an error, never opened again
// and again as the same bytes (a decompressor that does not take it leaves them as they are).
TEST_F(Formats, ALookalikeHeadIsPlainData) {
  // The second head, for example, starts with nine one bits, which read as code 511; compress
  // begins with 9-bit codes, and the first must be a plain byte, 255 at most. Lengths are given
  // explicitly since some heads contain zero bytes.
  const std::pair<const char*, std::string> heads[] = {
      {"compress, no code width", std::string("\x1f\x9d\x6d\x51", 4)},
      {"compress, a first code no compressor writes", std::string("\x1f\x9d\x90\xff\xff\xff", 6)},
      {"gzip, not deflate", std::string("\x1f\x8b\x07\x00", 4)},
      {"old cpio, no file type", std::string("\xc7\x71", 2) + std::string(24, '\x01')},
      {"ARJ, its checksum wrong", std::string("\x60\xea\x1e\x00\x1e", 5) + std::string(5, '\0') + "\x02" + std::string(40, 'x')},
  };
  for (const auto& [what, head] : heads) {
    const auto r = scan(bytesOf(head) + noise(3000, 16));
    EXPECT_TRUE(r.problems.empty()) << what << ": " << problems(r);
    // No member may be counted: a decompressor handing the same bytes back would otherwise show up
    // here as an unpacked item.
    EXPECT_EQ(r.members, 0u) << what;
  }
}

TEST_F(Formats, NewParsersKeepTheDepthLimit) {
  Bytes deep = pdf({"<< /Type /Catalog >>", pdfStream(deflated("MZ" + kMarker), "/Filter /FlateDecode")});
  // The last wrapping is the outermost, so the way in is level2, level1, level0, which is the PDF,
  // and then its stream: four steps. A limit of 3 stops just before the stream, the one place with
  // the marker, while the default limit lets the scan reach it.
  for (int i = 0; i < 3; ++i) deep = pack("7zip", nullptr, nullptr, {{"level" + std::to_string(i), deep}});
  EXPECT_EQ(where(scan(deep)).size(), 1u);
  const auto r = scan(deep, {.maxDepth = 3});
  EXPECT_TRUE(r.findings.empty());
  EXPECT_NE(problems(r).find("levels deep - inside not scanned"), std::string::npos) << problems(r);
}

}  // namespace
}  // namespace fenru::scanner
