// The normalized forms of text and HTML on arbitrary bytes: the same forms however the bytes
// are cut into blocks, and none larger than a bound of the input.
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "tools/scanner/text_forms.h"

namespace {

using namespace fenru::scanner;

struct Forms {
  std::vector<std::uint8_t> text, page, textOnly;
  bool marks = false;
};

Forms formsOf(std::span<const std::uint8_t> in, std::size_t cut) {
  Forms f;
  TextNormalizer t;
  HtmlNormalizer h;
  HtmlMarks m;
  for (std::size_t at = 0; at < in.size(); at += cut) {
    const auto piece = in.subspan(at, std::min(cut, in.size() - at));
    t.add(piece, f.text);
    h.add(piece, f.page, f.textOnly);
    m.add(piece);
  }
  h.end(f.page, f.textOnly);
  f.marks = m.found();
  return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 64 * 1024) return -1;
  const std::span<const std::uint8_t> in(data + 1, size - 1);
  const auto whole = formsOf(in, in.size() + 1);
  const auto cut = formsOf(in, 1 + data[0] % 17);
  FUZZ_CHECK(whole.text == cut.text, "the text form depends on the blocks");
  FUZZ_CHECK(whole.page == cut.page, "the page form depends on the blocks");
  FUZZ_CHECK(whole.textOnly == cut.textOnly, "the text-only form depends on the blocks");
  FUZZ_CHECK(whole.marks == cut.marks, "the marks of HTML depend on the blocks");
  FUZZ_CHECK(whole.text.size() <= in.size(), "a text form longer than its input");
  // An entity of four bytes may stand for eight ("&#x20ac;"); a tag gains its quotes.
  FUZZ_CHECK(whole.page.size() <= 3 * in.size() + 16, std::to_string(whole.page.size()));
  FUZZ_CHECK(whole.textOnly.size() <= HtmlNormalizer::kMaxTextOnly, "the text alone past its limit");
  const auto kind = textKind(in);
  FUZZ_CHECK(kind != TextKind::Html || textKind(in.first(std::min(in.size(), kTextHead))) == TextKind::Html,
             "HTML from past the first bytes");
  return 0;
}
