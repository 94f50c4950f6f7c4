// The scanner on arbitrary bytes, every unpacker on (archives, compressed files, mailboxes and
// messages) and its mail walker on its own. The file's own bytes are always matched, so a mark
// in them is always found (on the file, or on the member that holds it); every finding names a
// signature of the database; and the bytes read from a file give the findings they give from
// memory.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>

#include "fuzz/fuzz_support.h"
#include "fuzz/library_leaks.h"
#include "tools/scanner/avc_format.h"
#include "tools/scanner/compiled_database.h"
#include "tools/scanner/item_scanner.h"
#include "tools/scanner/mail_parts.h"
#include "tools/scanner/stream_matcher.h"

namespace {

using namespace fenru::scanner;

constexpr std::string_view kMark = "EVIL!";

const CompiledDatabase& database() {
  static const CompiledDatabase db = [] {
    SignatureSet set;
    // EVIL!, a body with a gap, and the MD5 of "hello\n".
    addAvcText("F.AVC",
               "Mark:0:*:4556494c21\nSpread:0:*:4142{2-6}4344\n"
               "b1946ac92492d2347c6235b4d2611184:6:Hello.Md5\n",
               set);
    return CompiledDatabase::build(std::move(set));
  }();
  return db;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace fenru;
  if (size > 64 * 1024) return -1;
  static StreamMatcher matcher(database());
  Limits limits;
  limits.maxUnpacked = 8u << 20;
  limits.ratioFloor = 1u << 20;
  limits.maxEntries = 500;
  ItemScanner items(matcher, Unpacking{}, limits, true, [] { return false; }, 4096);
  const std::span<const std::uint8_t> bytes(data, size);
  const ItemResult r = items.scanBytes(bytes, "FILE.BIN");

  const std::set<std::string> names{"Mark", "Spread", "Hello.Md5"};
  for (const auto& f : r.findings) FUZZ_CHECK(names.count(f.signature), f.signature);
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (text.find(kMark) != std::string_view::npos) {
    FUZZ_CHECK(std::any_of(r.findings.begin(), r.findings.end(),
                           [](const ItemFinding& f) { return f.signature == "Mark"; }),
               "the file's own bytes hold the mark, unreported");
  }
  FUZZ_CHECK(r.members <= limits.maxEntries + 1, std::to_string(r.members));
  FUZZ_CHECK(!r.stopped, "stopped with no stop request");

  const fenru::fuzz::fs::path file = fenru::fuzz::scratch() / "FILE.BIN";
  fenru::fuzz::writeFile(file, text);
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  FUZZ_CHECK(fd >= 0, file.string());
  const ItemResult fromFile = items.scanFile(fd, size, "FILE.BIN");
  ::close(fd);
  auto listed = [](const ItemResult& x) {
    std::vector<std::string> v;
    for (const auto& f : x.findings) {
      std::string s = f.signature;
      for (const auto& m : f.members) s += " in " + fenru::fuzz::shown(m);
      v.push_back(s);
    }
    return v;
  };
  FUZZ_CHECK(listed(fromFile) == listed(r) && fromFile.members == r.members,
             "from a file " + std::to_string(fromFile.findings.size()) + " findings, " +
                 std::to_string(fromFile.members) + " members; from memory " +
                 std::to_string(r.findings.size()) + ", " + std::to_string(r.members));

  for (bool mailbox : {false, true}) {
    int parts = 0;
    fenru::scanner::forEachMailPart(text, mailbox, [&](MailPart&& p) {
      (void)p;
      return ++parts < 1000;
    });
  }
  return 0;
}
