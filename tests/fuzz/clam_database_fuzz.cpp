// The reader of the other common database format, loose files of every kind and containers.
// The input is a kind byte, the database text, a NUL, a byte that cuts the data into reads,
// and the data. A container is either the text as it stands or one built around it (header,
// tar, manifest with sizes and checksums), so that its members are reached. The checks are
// those of the *.AVC target: the cache gives back the same signatures, and the engine finds
// what trying every placement finds.
#include <openssl/evp.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <string>

#include "fuzz/database_oracle.h"
#include "tools/scanner/clam_format.h"

namespace {

constexpr std::array<const char*, 11> kLoose{".hdb", ".hsb", ".mdb", ".msb", ".ndb", ".db",
                                             ".ldb", ".fp",  ".sfp", ".ign", ".ign2"};
constexpr std::array<const char*, 3> kContainers{".cvd", ".cld", ".cud"};

std::string hex(const EVP_MD* md, const std::string& bytes) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_Digest(bytes.data(), bytes.size(), out, &len, md, nullptr);
  std::string s;
  char b[3];
  for (unsigned i = 0; i < len; ++i) std::snprintf(b, sizeof b, "%02x", out[i]), s += b;
  return s;
}

// One member of a ustar archive: its 512-byte header, the bytes, padding to 512. claimed: the
// size its header gives, when it lies.
std::string tarMember(const std::string& name, const std::string& bytes, std::uint64_t claimed = ~0ull) {
  std::string h(512, '\0');
  name.copy(h.data(), std::min<std::size_t>(name.size(), 99));
  std::snprintf(h.data() + 100, 8, "%07o", 0644);
  std::snprintf(h.data() + 108, 8, "%07o", 0);
  std::snprintf(h.data() + 116, 8, "%07o", 0);
  std::snprintf(h.data() + 124, 12, "%011llo",
                static_cast<unsigned long long>(claimed == ~0ull ? bytes.size() : claimed & 077777777777ull));
  std::snprintf(h.data() + 136, 12, "%011o", 0);
  h[156] = '0';
  std::memcpy(h.data() + 257, "ustar\0" "00", 8);
  std::fill(h.begin() + 148, h.begin() + 156, ' ');
  unsigned sum = 0;
  for (unsigned char c : h) sum += c;
  std::snprintf(h.data() + 148, 8, "%06o", sum);
  h[155] = ' ';
  std::string out = h + bytes;
  out.append((512 - bytes.size() % 512) % 512, '\0');
  return out;
}

// A container of kind `ext` holding the text as main<member>, with its manifest (after the
// member when `late`). lie: the member's tar header claims that many more bytes.
std::string container(const std::string& ext, const std::string& member, const std::string& text,
                      std::uint64_t lie = 0, bool late = false) {
  const std::string fields = "ClamAV-VDB:25 Dec 2026 10-00 +0000:1:1:216";
  const std::string name = "main" + member;
  const std::string info = fields + ":x:x:x\n" + name + ":" + std::to_string(text.size()) + ":" +
                           hex(EVP_sha256(), text) + "\n";
  const std::string infoMember = tarMember("main.info", info);
  const std::string dataMember = tarMember(name, text, lie ? text.size() + lie : ~0ull);
  const std::string tar = (late ? dataMember + infoMember : infoMember + dataMember) + std::string(1024, '\0');
  std::string header = fields + ":" + (ext == ".cld" ? std::string("X") : hex(EVP_md5(), tar)) + ":x:0";
  header.resize(512, ' ');
  return header + tar;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace fenru;
  if (size > 4096) return -1;
  fuzz::Input in(data, size);
  const std::uint8_t kind = in.byte();
  const std::string text = in.until('\0');
  const std::uint8_t cuts = in.byte();
  const std::string rest = in.take(512);
  const scanner::oracle::Bytes d(rest.begin(), rest.end());

  std::string name, bytes = text;
  if (kind < 0x80) {
    name = std::string("MAIN") + kLoose[kind % kLoose.size()];
  } else {
    const std::string ext = kContainers[kind % kContainers.size()];
    name = "MAIN" + ext;
    // Some with a tar header that claims gigabytes more than the member holds, some with the
    // manifest after the member.
    const std::uint64_t lie = (kind & 0x20) ? std::uint64_t(cuts) << 24 : 0;
    if (kind & 0x40) bytes = container(ext, kLoose[(kind >> 2) % kLoose.size()], text, lie, kind & 0x10);
    if ((kind & 0x40) && lie) {
      const auto set = scanner::readClamDatabase(name, bytes);
      FUZZ_CHECK(set.diagnostics.size() == 1 && set.diagnostics[0].message.find("container refused") == 0,
                 "a container whose tar header lies is refused by name");
    }
  }
  // The reader alone is a pure function of name and bytes.
  const scanner::SignatureSet once = scanner::readClamDatabase(name, bytes);
  FUZZ_CHECK(scanner::readClamDatabase(name, bytes) == once, fuzz::shown(text));
  scanner::oracle::check(name, bytes, d, cuts, false);
  return 0;
}
