/*
 * Names the packers and installers an executable was wrapped with, and takes out the files an
 * installer appended to it. packersOf works from the head of an ELF or PE file and calls `more`
 * for bytes beyond it. installerFilesAt uses overlayOf to find the end of the last section and
 * gives that offset if installerFile can parse a record there. readInstallerFiles then walks such
 * records one after another, so its input has to begin at a record.
 */
#include "tools/scanner/formats/packers.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace fenru::scanner {

namespace {

std::uint16_t le16(const std::uint8_t* p) { return std::uint16_t(p[0] | p[1] << 8); }
// The top byte is widened to unsigned first, since shifting it as an int could reach the sign bit.
std::uint32_t le32(const std::uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24; }

bool contains(std::span<const std::uint8_t> b, std::string_view s) {
  return std::search(b.begin(), b.end(), s.begin(), s.end()) != b.end();
}

// Code at the entry point as the packers' own stubs begin; '?' stands for any byte.
struct Stub {
  const char* packer;
  std::string_view hex;
};
constexpr Stub kStubs[] = {
    {"ASPack", "60e803000000e9eb045d4555c3e801"},
    {"Petite", "b8????????68????????64ff3500000000"},
    {"PESpin", "eb016860e8000000008b1c2483c3"},
    {"FSG", "8725????????619455a4b680ff13"},
    {"FSG", "bbd0014000bf00104000be"},
    {"FSG", "bea4014000ad93ad97ad5696b280"},
    {"UPX", "60be????????8dbe????????57"},
};

bool stubAt(std::span<const std::uint8_t> code, std::string_view hex) {
  std::size_t at = 0;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    if (at >= code.size()) return false;
    if (hex[i] != '?') {
      const auto v = std::uint8_t(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
      if (code[at] != v) return false;
    }
    ++at;
  }
  return true;
}

// One of an installer's files after its code: name, path, version ("1.2.3.4") and size in
// digits, every one ended by a NUL, then the bytes. Where its bytes start, or 0.
struct InstallerFile {
  std::string name, path;
  std::uint64_t size = 0;
  // An offset into the span given to installerFile, not into the executable.
  std::size_t data = 0;
};
std::optional<InstallerFile> installerFile(std::span<const std::uint8_t> b, std::size_t at) {
  std::string fields[4];
  for (auto& f : fields) {
    if (at >= b.size()) return std::nullopt;
    const auto end = std::find(b.begin() + std::ptrdiff_t(at), b.end(), 0);
    // A field may have up to 260 bytes before its NUL, which also stops long binary data from
    // passing as text.
    if (end == b.end() || end - b.begin() - std::ptrdiff_t(at) > 260) return std::nullopt;
    f.assign(b.begin() + std::ptrdiff_t(at), end);
    at = std::size_t(end - b.begin()) + 1;
  }
  auto all = [](const std::string& s, const char* set) { return !s.empty() && s.find_first_not_of(set) == std::string::npos; };
  // These strict tests tell a record from arbitrary bytes. The path may be empty, the name may
  // not, and twelve digits at most keep stoull from overflowing. Whether the data really is that
  // long is left to the caller.
  if (!all(fields[2], "0123456789.") || std::count(fields[2].begin(), fields[2].end(), '.') != 3 ||
      !all(fields[3], "0123456789") || fields[3].size() > 12 || fields[0].empty() ||
      !std::all_of(fields[0].begin(), fields[0].end(), [](char c) { return c >= 0x20; }))
    return std::nullopt;
  return InstallerFile{fields[0], fields[1], std::stoull(fields[3]), at};
}

// Where what follows the last section of a PE starts: 0 when the head shows no PE.
std::uint64_t overlayOf(std::span<const std::uint8_t> head) {
  // 0x40 bytes make the read at 0x3c valid and keep the subtraction of 24 below from wrapping.
  if (head.size() < 0x40 || head[0] != 'M' || head[1] != 'Z') return 0;
  const std::uint32_t pe = le32(head.data() + 0x3c);
  if (pe < 4 || pe > head.size() - 24 || std::memcmp(head.data() + pe, "PE\0\0", 4) != 0) return 0;
  // The section table follows the 24 bytes of signature and file header and the optional header:
  // with pe 0x80 and an optional header of 0xf0 bytes it starts at 0x188.
  const std::size_t table = pe + 24 + le16(head.data() + pe + 20);
  std::uint64_t end = 0;
  for (unsigned i = 0; i < le16(head.data() + pe + 6) && i < 96 && table + (i + 1) * 40 <= head.size(); ++i) {
    const std::uint8_t* s = head.data() + table + i * 40;
    // Sections without file data are passed over, as their offset says nothing about the file. The
    // sum is made in 64 bits so that it cannot wrap.
    if (le32(s + 16)) end = std::max<std::uint64_t>(end, std::uint64_t(le32(s + 20)) + le32(s + 16));
  }
  return end;
}

// rva and virtualSize place a section in memory, rawOffset and rawSize in the file.
struct Section {
  std::string name;
  std::uint32_t rva, virtualSize, rawOffset, rawSize;
};

}  // namespace

std::vector<std::string> packersOf(std::span<const std::uint8_t> head, const ReadAt& more) {
  std::vector<std::string> found;
  auto add = [&](const char* p) {
    if (std::find(found.begin(), found.end(), p) == found.end()) found.emplace_back(p);
  };
  if (head.size() >= 4 && std::memcmp(head.data(), "\x7f" "ELF", 4) == 0) {
    if (contains(head.first(std::min<std::size_t>(head.size(), 4096)), "UPX!")) add("UPX");
    return found;
  }
  if (head.size() < 0x40 || head[0] != 'M' || head[1] != 'Z') return found;
  const std::uint32_t pe = le32(head.data() + 0x3c);
  if (pe < 4 || pe > head.size() - 24 || std::memcmp(head.data() + pe, "PE\0\0", 4) != 0) return found;
  if (head.size() >= 14 && std::memcmp(head.data() + 2, "KERNEL32.DLL", 12) == 0) add("Upack");
  const unsigned count = le16(head.data() + pe + 6);
  const unsigned optional = le16(head.data() + pe + 20);
  const std::size_t table = pe + 24 + optional;
  // The entry point field takes bytes 16 to 19 of the optional header, so these two tests together
  // keep the read at pe + 40 inside the head.
  if (optional < 20 || table > head.size()) return found;
  const std::uint32_t entry = le32(head.data() + pe + 40);
  std::vector<Section> sections;
  for (unsigned i = 0; i < count && i < 96 && table + (i + 1) * 40 <= head.size(); ++i) {
    const std::uint8_t* s = head.data() + table + i * 40;
    // A name that fills all eight bytes has no NUL, hence strnlen.
    sections.push_back({std::string(reinterpret_cast<const char*>(s), strnlen(reinterpret_cast<const char*>(s), 8)),
                        le32(s + 12), le32(s + 8), le32(s + 20), le32(s + 16)});
  }
  const Section* entrySection = nullptr;
  std::uint64_t overlay = 0;
  for (const auto& s : sections) {
    // The pointer stays valid because `sections` no longer grows.
    if (entry >= s.rva && entry < s.rva + std::max(s.virtualSize, s.rawSize)) entrySection = &s;
    if (s.rawSize) overlay = std::max<std::uint64_t>(overlay, std::uint64_t(s.rawOffset) + s.rawSize);
  }
  // The section the entry point lies in names the outermost wrapper; the others may be inner.
  auto named = [&](const Section& s) -> const char* {
    if (s.name == "UPX0" || s.name == "UPX1" || s.name == "UPX2") return "UPX";
    if (s.name == ".aspack" || s.name == ".adata") return "ASPack";
    if (s.name == ".petite") return "Petite";
    if (s.name.rfind("MEW", 0) == 0) return "MEW";
    if (s.name == ".WWP32") return "WWPack32";
    if (s.name == "yC" || s.name == ".yC") return "yC";
    return nullptr;
  };
  if (entrySection)
    if (const char* p = named(*entrySection)) add(p);
  std::uint8_t code[32] = {};
  std::span<const std::uint8_t> atEntry;
  if (entrySection && entry - entrySection->rva < entrySection->rawSize) {
    // Turns the entry address into a file offset: rva 0x1000, rawOffset 0x400 and entry 0x1234
    // give 0x634. An entry past the section's file data leaves atEntry empty, and no stub is
    // tried.
    const std::uint64_t off = std::uint64_t(entrySection->rawOffset) + (entry - entrySection->rva);
    if (off + sizeof code <= head.size())
      atEntry = head.subspan(std::size_t(off), sizeof code);
    else if (more && more(off, code))
      atEntry = code;
  }
  for (const auto& stub : kStubs)
    if (!atEntry.empty() && stubAt(atEntry, stub.hex)) add(stub.packer);
  // This meets the entry section again; add drops the repeat.
  for (const auto& s : sections)
    if (const char* p = named(s)) add(p);
  // What follows the last section: an installer's or a script compiler's data.
  if (overlay > 0) {
    std::uint8_t tail[4096];
    std::span<const std::uint8_t> after;
    if (overlay + sizeof tail <= head.size()) {
      after = head.subspan(std::size_t(overlay), sizeof tail);
    } else if (overlay < head.size()) {
      after = head.subspan(std::size_t(overlay));
    } else if (more) {
      // Asks for 4096, 1024, 256 and then 64 bytes until a read succeeds, so an overlay shorter
      // than the buffer can still be examined.
      for (std::size_t n = sizeof tail; n >= 64 && after.empty(); n /= 4)
        if (more(overlay, {tail, n})) after = {tail, n};
    }
    if (contains(after.first(std::min<std::size_t>(after.size(), 64)), "AU3!EA0")) add("AutoIt");
    // The length of 14 is given because the mark includes its NUL, where a string_view built from
    // the literal alone would stop.
    if (contains(after, std::string_view("InstallShield\0", 14)) || installerFile(after, 0))
      add("InstallShield");
  }
  return found;
}

std::optional<std::uint64_t> installerFilesAt(std::span<const std::uint8_t> head, const ReadAt& more) {
  const std::uint64_t at = overlayOf(head);
  if (!at) return std::nullopt;
  // Room for four fields of 260 bytes with their NULs, 1044 in all.
  std::uint8_t first[1100];
  std::span<const std::uint8_t> b;
  if (at + sizeof first <= head.size())
    b = head.subspan(std::size_t(at), sizeof first);
  else if (at < head.size())
    b = head.subspan(std::size_t(at));
  else if (more && more(at, first))
    b = first;
  if (!installerFile(b, 0)) return std::nullopt;
  return at;
}

void readInstallerFiles(std::span<const std::uint8_t> bytes, PartSink& sink) {
  for (std::size_t at = 0; at < bytes.size() && !sink.finished();) {
    const auto f = installerFile(bytes, at);
    // Bytes that do not form a record end the walk without a problem report.
    if (!f) return;
    // Compared before the cast to size_t; f->data is at most bytes.size(), so the subtraction
    // cannot wrap.
    if (f->size > bytes.size() - f->data) return sink.problem("damaged (cut short)");
    const auto data = bytes.subspan(f->data, std::size_t(f->size));
    const std::string name = f->path.empty() ? f->name : f->path;
    if (data.size() >= 4 && std::memcmp(data.data(), "ISc(", 4) == 0) {
      sink.begin(name);
      sink.unopened("InstallShield cabinet");
      sink.end(nullptr);
    } else {
      sink.whole(name, data);
    }
    // The record's header is never empty, so even a file of size 0 moves the walk forward.
    at = f->data + std::size_t(f->size);
  }
}

}  // namespace fenru::scanner
