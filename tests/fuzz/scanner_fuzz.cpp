// The scanner on arbitrary bytes, every unpacker on (archives, compressed files, mailboxes and
// messages) and its mail walker on its own. The file's own bytes are always matched, so a mark
// in them is always found (on the file, or on the member that holds it); every finding names a
// signature of the database.
#include <algorithm>
#include <set>
#include <string>

#include "fuzz/fuzz_support.h"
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

  for (bool mailbox : {false, true}) {
    int parts = 0;
    fenru::scanner::forEachMailPart(text, mailbox, [&](MailPart&& p) {
      (void)p;
      return ++parts < 1000;
    });
  }
  return 0;
}
