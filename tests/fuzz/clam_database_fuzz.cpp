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
#include "support/tar_member.h"
#include "tools/scanner/clam_format.h"

namespace {

using fenru::fixtures::tarMember;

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
