#include "tools/scanner/text_forms.h"

#include <gtest/gtest.h>

#include <string>

namespace fenru::scanner {
namespace {

using namespace std::string_literals;

std::span<const std::uint8_t> bytesOf(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Fed a few bytes at a time, as blocks come.
template <typename F>
void inPieces(const std::string& in, F&& f) {
  for (std::size_t at = 0; at < in.size(); at += 5) f(bytesOf(in).subspan(at, std::min<std::size_t>(5, in.size() - at)));
}

// The forms the other scanner's signature tool made of the same pages (sigtool
// --html-normalise: nocomment.html and notags.html).
TEST(TextForms, HtmlFormsAsTheOtherScannerMakesThem) {
  struct Case {
    std::string in, page, text;
  } cases[] = {
      {"<html>\n<body>\n<p>Hello   <b>World</b> &copy; 2024 &#x263a; &#300; &unknown; &amp</p>\n<IFRAME SRC = \"http://x.y/z\" width=0 height = 0></iframe>\n<script>\n// comment\nvar a = 1;  if (a < 2) { alert ( \"Hi there\" ) ; }\n</script>\n<!-- multi\nline -->\n<img src=x.gif alt='An Image'>\n</body></html>\n"s,
       "<html><body><p>hello <b>world</b>\xa9"" 2024 &#x263a; &#x012c; &unknown; &amp</p><iframe src=\"http://x.y/z\" width=0 height=0></iframe><script>//commentvara=1;if(a<2){alert(\"hithere\");}</script><img src=x.gif alt=\"an image\"></body></html>"s,
       " hello world 2024 x.gif "s},
      {"<html><head><style type=\"text/css\">\n  P { Font-Family : \"Arial\" ; }\n</style></head><body onload=\"x()\">x < y and y > z <br/> <br /></body></html>"s,
       "<html><head><style type=\"text/css\">p{font-family:\"arial\";}</style></head><body onload=\"x()\">x <y and y>z <br/><br /></body></html>"s,
       " x z "s},
      {"<html><body>A&Eacute;B&eacute;C&EACUTE;D&Uuml;E&THORN;F&thorn;G&euro;H&hellip;I&#65;J&#x41;K&#0;L&#;M&#x;N&#1114112;O</body></html>"s,
       "<html><body>a\xc9""b\xe9""c&eacute;d\xdc""e\xde""f\xfe""g&#x20ac;h&#x2026;iajak\x00""l\x00""m\x00""no</body></html>"s,
       " a b c d e f g h i j k l m n o "s},
      {"<html><body>a <!-- c --> b<p> x <!--d-->y</p>z<!--e--> <b>w</b></body></html>"s,
       "<html><body>a b<p>x y</p>z<b>w</b></body></html>"s,
       " a b x y z w "s},
  };
  for (const auto& c : cases) {
    HtmlNormalizer h;
    std::vector<std::uint8_t> page, text;
    inPieces(c.in, [&](auto piece) { h.add(piece, page, text); });
    h.end(page, text);
    EXPECT_EQ(std::string(page.begin(), page.end()), c.page) << c.in;
    EXPECT_EQ(std::string(text.begin(), text.end()), c.text) << c.in;
  }
}

// sigtool --ascii-normalise on the same bytes.
TEST(TextForms, TextFormAsTheOtherScannerMakesIt) {
  const std::string in = "Hello   World\tTab\r\nLine2  With  CAPS &amp; ent&#65;ities\n\n\nEnd. \xc3\x9c" "ber\x80\xff \x01\x1f\x7f\x00" "bin\n"s;
  TextNormalizer n;
  std::vector<std::uint8_t> out;
  inPieces(in, [&](auto piece) { n.add(piece, out); });
  EXPECT_EQ(std::string(out.begin(), out.end()), "hello world tab line2 with caps &amp; ent&#65;ities end. ber \x7f" "bin "s);
}

// What the other scanner took these for, seen from which of its normalized forms it matched.
TEST(TextForms, TextOrHtml) {
  const std::string text = "Hello XYZMARK there\n";
  struct Case {
    std::string first;
    TextKind kind;
  } cases[] = {
      {text, TextKind::Text},
      {"\0"s + text, TextKind::Text},
      {text + "ab\0\0"s, TextKind::None},   // two NULs side by side at an even offset
      {text + "abc\0\0x"s, TextKind::Text},  // at an odd one
      {"<HTML><body>" + text, TextKind::Html},
      {"<html " + text, TextKind::Text},
      {text + "<Script", TextKind::Html},
      {text + "<a  href=x>", TextKind::Html},
      {text + "<a\thref=x>", TextKind::Text},
      {text + "<body>", TextKind::Text},
  };
  for (const auto& c : cases) EXPECT_EQ(textKind(bytesOf(c.first)), c.kind) << c.first;
  // Past the first bytes a tag that marks HTML is looked for as the stream goes, across blocks.
  HtmlMarks marks;
  inPieces(std::string(2000, 'x') + "<IFRA" "ME src=y>", [&](auto piece) { marks.add(piece); });
  EXPECT_TRUE(marks.found());
  marks.reset();
  inPieces(std::string(2000, 'x') + "<iframe", [&](auto piece) { marks.add(piece.first(std::min<std::size_t>(piece.size(), 4))); });
  EXPECT_FALSE(marks.found());
}

}  // namespace
}  // namespace fenru::scanner
