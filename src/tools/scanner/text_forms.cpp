/*
 * Decides from a stream's first bytes whether it is text or HTML, and rewrites such a stream, a
 * block at a time, into the plainer forms that signatures are matched on. The HTML is taken apart
 * by a state machine: text between tags, finished tags and character references each have their
 * own handler, and these feed the page and the bare text side by side. State is carried from one
 * block to the next, so a tag, an entity or a run of blanks may be cut anywhere. Blocks must
 * therefore come in order, with end() after the last and reset() before another stream.
 */
#include "tools/scanner/text_forms.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string_view>

namespace fenru::scanner {

namespace {

// The tags that mark HTML, as the other scanner's file types read them.
constexpr std::array<std::string_view, 8> kMarks{"<script", "<iframe", "<img", "<table", "<object",
                                                 "<html>", "<head>", "<a "};
// The longest mark has seven bytes, so a tail of eight holds the start of any mark cut by a
// block's end. The link is the exception, and HtmlMarks::add keeps more for it.
constexpr std::size_t kLongestMark = 8;

// Only ASCII capitals change; bytes from 0x80 on pass as they are, whatever the locale.
std::uint8_t lower(std::uint8_t c) { return c >= 'A' && c <= 'Z' ? std::uint8_t(c + 32) : c; }
// Every control character is a blank here, NUL included, not just the space.
bool blank(std::uint8_t c) { return c <= 0x20; }

// HTML's named entities (case counts), sorted by name.
struct NamedEntity {
  std::string_view name;
  long value;
};
// The order is by byte value, capitals before small letters, because namedEntity searches by
// halving. A new entry must go in its place, and the size of the array must grow with it.
constexpr std::array<NamedEntity, 253> kEntities{{
    {"AElig", 198}, {"Aacute", 193}, {"Acirc", 194}, {"Agrave", 192}, {"Alpha", 913},
    {"Aring", 197}, {"Atilde", 195}, {"Auml", 196}, {"Beta", 914}, {"Ccedil", 199}, {"Chi", 935},
    {"Dagger", 8225}, {"Delta", 916}, {"ETH", 208}, {"Eacute", 201}, {"Ecirc", 202},
    {"Egrave", 200}, {"Epsilon", 917}, {"Eta", 919}, {"Euml", 203}, {"Gamma", 915}, {"Iacute", 205},
    {"Icirc", 206}, {"Igrave", 204}, {"Iota", 921}, {"Iuml", 207}, {"Kappa", 922}, {"Lambda", 923},
    {"Mu", 924}, {"Ntilde", 209}, {"Nu", 925}, {"OElig", 338}, {"Oacute", 211}, {"Ocirc", 212},
    {"Ograve", 210}, {"Omega", 937}, {"Omicron", 927}, {"Oslash", 216}, {"Otilde", 213},
    {"Ouml", 214}, {"Phi", 934}, {"Pi", 928}, {"Prime", 8243}, {"Psi", 936}, {"Rho", 929},
    {"Scaron", 352}, {"Sigma", 931}, {"THORN", 222}, {"Tau", 932}, {"Theta", 920}, {"Uacute", 218},
    {"Ucirc", 219}, {"Ugrave", 217}, {"Upsilon", 933}, {"Uuml", 220}, {"Xi", 926}, {"Yacute", 221},
    {"Yuml", 376}, {"Zeta", 918}, {"aacute", 225}, {"acirc", 226}, {"acute", 180}, {"aelig", 230},
    {"agrave", 224}, {"alefsym", 8501}, {"alpha", 945}, {"amp", 38}, {"and", 8743}, {"ang", 8736},
    {"apos", 39}, {"aring", 229}, {"asymp", 8776}, {"atilde", 227}, {"auml", 228}, {"bdquo", 8222},
    {"beta", 946}, {"brvbar", 166}, {"bull", 8226}, {"cap", 8745}, {"ccedil", 231}, {"cedil", 184},
    {"cent", 162}, {"chi", 967}, {"circ", 710}, {"clubs", 9827}, {"cong", 8773}, {"copy", 169},
    {"crarr", 8629}, {"cup", 8746}, {"curren", 164}, {"dArr", 8659}, {"dagger", 8224},
    {"darr", 8595}, {"deg", 176}, {"delta", 948}, {"diams", 9830}, {"divide", 247}, {"eacute", 233},
    {"ecirc", 234}, {"egrave", 232}, {"empty", 8709}, {"emsp", 8195}, {"ensp", 8194},
    {"epsilon", 949}, {"equiv", 8801}, {"eta", 951}, {"eth", 240}, {"euml", 235}, {"euro", 8364},
    {"exist", 8707}, {"fnof", 402}, {"forall", 8704}, {"frac12", 189}, {"frac14", 188},
    {"frac34", 190}, {"frasl", 8260}, {"gamma", 947}, {"ge", 8805}, {"gt", 62}, {"hArr", 8660},
    {"harr", 8596}, {"hearts", 9829}, {"hellip", 8230}, {"iacute", 237}, {"icirc", 238},
    {"iexcl", 161}, {"igrave", 236}, {"image", 8465}, {"infin", 8734}, {"int", 8747}, {"iota", 953},
    {"iquest", 191}, {"isin", 8712}, {"iuml", 239}, {"kappa", 954}, {"lArr", 8656}, {"lambda", 955},
    {"lang", 9001}, {"laquo", 171}, {"larr", 8592}, {"lceil", 8968}, {"ldquo", 8220}, {"le", 8804},
    {"lfloor", 8970}, {"lowast", 8727}, {"loz", 9674}, {"lrm", 8206}, {"lsaquo", 8249},
    {"lsquo", 8216}, {"lt", 60}, {"macr", 175}, {"mdash", 8212}, {"micro", 181}, {"middot", 183},
    {"minus", 8722}, {"mu", 956}, {"nabla", 8711}, {"nbsp", 160}, {"ndash", 8211}, {"ne", 8800},
    {"ni", 8715}, {"not", 172}, {"notin", 8713}, {"nsub", 8836}, {"ntilde", 241}, {"nu", 957},
    {"oacute", 243}, {"ocirc", 244}, {"oelig", 339}, {"ograve", 242}, {"oline", 8254},
    {"omega", 969}, {"omicron", 959}, {"oplus", 8853}, {"or", 8744}, {"ordf", 170}, {"ordm", 186},
    {"oslash", 248}, {"otilde", 245}, {"otimes", 8855}, {"ouml", 246}, {"para", 182},
    {"part", 8706}, {"permil", 8240}, {"perp", 8869}, {"phi", 966}, {"pi", 960}, {"piv", 982},
    {"plusmn", 177}, {"pound", 163}, {"prime", 8242}, {"prod", 8719}, {"prop", 8733}, {"psi", 968},
    {"quot", 34}, {"rArr", 8658}, {"radic", 8730}, {"rang", 9002}, {"raquo", 187}, {"rarr", 8594},
    {"rceil", 8969}, {"rdquo", 8221}, {"real", 8476}, {"reg", 174}, {"rfloor", 8971}, {"rho", 961},
    {"rlm", 8207}, {"rsaquo", 8250}, {"rsquo", 8217}, {"sbquo", 8218}, {"scaron", 353},
    {"sdot", 8901}, {"sect", 167}, {"shy", 173}, {"sigma", 963}, {"sigmaf", 962}, {"sim", 8764},
    {"spades", 9824}, {"sub", 8834}, {"sube", 8838}, {"sum", 8721}, {"sup", 8835}, {"sup1", 185},
    {"sup2", 178}, {"sup3", 179}, {"supe", 8839}, {"szlig", 223}, {"tau", 964}, {"there4", 8756},
    {"theta", 952}, {"thetasym", 977}, {"thinsp", 8201}, {"thorn", 254}, {"tilde", 732},
    {"times", 215}, {"trade", 8482}, {"uArr", 8657}, {"uacute", 250}, {"uarr", 8593},
    {"ucirc", 251}, {"ugrave", 249}, {"uml", 168}, {"upsih", 978}, {"upsilon", 965}, {"uuml", 252},
    {"weierp", 8472}, {"xi", 958}, {"yacute", 253}, {"yen", 165}, {"yuml", 255}, {"zeta", 950},
    {"zwj", 8205}, {"zwnj", 8204},
}};

// The name must match whole and in its exact case: "amp" gives 38, "Amp" gives -1. No entry has a
// negative value, so -1 is free to mean an unknown name.
long namedEntity(std::string_view e) {
  auto it = std::lower_bound(kEntities.begin(), kEntities.end(), e,
                             [](const NamedEntity& x, std::string_view n) { return x.name < n; });
  return it != kEntities.end() && it->name == e ? it->value : -1;
}

// "<a" then blanks then "href", or one of the other marks, at the start of s. needMore: s
// ends where one may yet follow.
bool markAt(std::string_view s, bool& needMore) {
  needMore = false;
  for (auto m : kMarks) {
    if (s.size() < m.size()) {
      // With s = "<scr" nothing can be decided yet, as "ipt" may open the next block.
      needMore = needMore || s == m.substr(0, s.size());
      continue;
    }
    if (s.substr(0, m.size()) != m) continue;
    if (m != "<a ") return true;
    // Starts at the space after "<a", which the mark has already shown to be there. Spaces alone
    // are skipped, not tabs or line ends.
    std::size_t i = 2;
    while (i < s.size() && s[i] == ' ') ++i;
    if (s.substr(i, 4) == "href") return true;
    // "<a  hr" may still become a link, and so may "<a  " with nothing after it, since the empty
    // rest equals the empty start of "href".
    if (s.size() - i < 4 && std::string_view("href").substr(0, s.size() - i) == s.substr(i)) needMore = true;
  }
  return false;
}

bool anyMark(std::string_view text) {
  for (std::size_t at = text.find('<'); at != std::string_view::npos; at = text.find('<', at + 1)) {
    // The text is judged as it stands, so a mark cut off at its end does not count and the flag is
    // dropped.
    bool more = false;
    if (markAt(text.substr(at), more)) return true;
  }
  return false;
}

// One byte in gives one byte out, so a position in the result is also a position in the input.
std::string lowerText(std::span<const std::uint8_t> b) {
  std::string s(b.size(), '\0');
  std::transform(b.begin(), b.end(), s.begin(), [](std::uint8_t c) { return char(lower(c)); });
  return s;
}

}  // namespace

TextKind textKind(std::span<const std::uint8_t> first) {
  first = first.first(std::min(first.size(), kTextHead));
  // NULs at 4 and 5 rule text out, NULs at 5 and 6 alone do not. A head too short to hold a pair,
  // even an empty one, counts as text.
  for (std::size_t i = 2; i + 1 < first.size(); i += 2)
    if (first[i] == 0 && first[i + 1] == 0) return TextKind::None;
  return anyMark(lowerText(first)) ? TextKind::Html : TextKind::Text;
}

void HtmlMarks::reset() {
  tail_.clear();
  found_ = false;
}

void HtmlMarks::add(std::span<const std::uint8_t> block) {
  // Once a mark is found, later blocks cost nothing until reset().
  if (found_ || block.empty()) return;
  // A tail of "<ifr" and a block starting "AME " join to "<iframe ", which is found in this call.
  std::string text = tail_ + lowerText(block);
  // A mark cut by the block's end is found with the next; "<a" takes blanks without end.
  std::size_t keep = std::min(text.size(), kLongestMark);
  for (std::size_t at = text.find('<'); at != std::string::npos; at = text.find('<', at + 1)) {
    bool more = false;
    if (markAt(std::string_view(text).substr(at), more)) {
      found_ = true;
      return;
    }
    // When a block ends in "<a" and 100 spaces, keep grows from 8 to 102, so that the '<' itself
    // stays in the tail.
    if (more) keep = std::max(keep, text.size() - at);
  }
  // The cap bounds both the memory held and the bytes searched again with each block.
  tail_ = text.substr(text.size() - std::min(keep, std::size_t(4096)));
}

void TextNormalizer::add(std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out) {
  for (std::uint8_t c : in) {
    // This test must come before the one for blanks, which would take NUL for one. Bytes left out
    // do not touch blank_, so "A\r\n", a NUL and " B" become "a b".
    if (c == 0 || c >= 0x80) continue;
    if (c <= 0x20) {
      if (!blank_) out.push_back(' ');
      blank_ = true;
      continue;
    }
    out.push_back(lower(c));
    blank_ = false;
  }
}

// A fresh object also sets afterTag_ to true again, so blanks ahead of the first visible byte are
// dropped from the page.
void HtmlNormalizer::reset() { *this = HtmlNormalizer(); }

void HtmlNormalizer::putText(std::vector<std::uint8_t>& text, std::uint8_t c) {
  // Past the limit only the bare text stops growing; the page goes on.
  if (textBytes_ >= kMaxTextOnly) return;
  if (blank(c)) {
    if (textBlank_) return;
    textBlank_ = true;
    c = ' ';
  } else {
    textBlank_ = false;
  }
  text.push_back(c);
  ++textBytes_;
}

void HtmlNormalizer::emitText(std::uint8_t c, std::vector<std::uint8_t>& page, std::vector<std::uint8_t>& text,
                              bool toText) {
  // The page's blank is held back until a visible byte shows whether it is wanted: "a  b" gives "a
  // b", while "<b> x" gives "<b>x".
  if (pageBlank_ && !afterTag_) page.push_back(' ');
  pageBlank_ = false;
  afterTag_ = false;
  page.push_back(lower(c));
  if (toText) putText(text, lower(c));
}

void HtmlNormalizer::textByte(std::uint8_t c, std::vector<std::uint8_t>& page, std::vector<std::uint8_t>& text) {
  if (inRaw_) {
    // A script or a style: no blanks at all, double quotes for single ones, and none of it
    // in the text form.
    if (c == '<') {
      // Held in tag_ and not written yet, since add() must first see whether the script's end tag
      // follows.
      state_ = State::Open;
      tag_ = "<";
      return;
    }
    if (blank(c)) return;
    page.push_back(c == '\'' ? '"' : lower(c));
    afterTag_ = false;
    return;
  }
  if (c == '<') {
    // A blank after text stays before what follows; one after a tag goes.
    if (pageBlank_ && !afterTag_) page.push_back(' ');
    pageBlank_ = false;
    state_ = State::Open;
    tag_ = "<";
    return;
  }
  if (c == '&') {
    state_ = State::Entity;
    entity_.clear();
    return;
  }
  if (blank(c)) {
    pageBlank_ = true;
    // The bare text can take its blank at once, because putText folds runs by itself.
    putText(text, ' ');
    return;
  }
  emitText(c, page, text, true);
}

// Called with a tag complete up to its '>'. For example <A  HREF = 'X' > goes to the page as <a
// href="x">, and the bare text receives X between blanks.
void HtmlNormalizer::closeTag(std::vector<std::uint8_t>& page, std::vector<std::uint8_t>& text) {
  // tag_ holds "<...>": blanks folded, none around '=' or inside the brackets, values in
  // double quotes, all in lower case.
  std::string out = "<";
  std::string href;
  bool blankPending = false;
  char quote = 0;
  for (std::size_t i = 1; i + 1 < tag_.size(); ++i) {
    char c = tag_[i];
    // Inside a value blanks are kept, and a quote of the other kind is an ordinary character.
    if (quote) {
      if (c == quote) {
        out += '"';
        quote = 0;
      } else {
        out += char(lower(std::uint8_t(c)));
      }
      continue;
    }
    if (blank(std::uint8_t(c))) {
      blankPending = true;
      continue;
    }
    // quote remembers the character that opened the value, since only the same one may close it,
    // while the output gets a double quote either way.
    if (c == '\'' || c == '"') quote = c, c = '"';
    if (blankPending && c != '=' && out.back() != '=' && out.size() > 1) out += ' ';
    blankPending = false;
    out += char(lower(std::uint8_t(c)));
  }
  out += '>';
  // The address of a link goes to the text form as it was written.
  const std::string name = out.substr(1, out.find_first_of(" >", 1) - 1);
  if (name == "a" || name == "img") {
    std::string lowered;
    // Lowering keeps the length, so a position found in lowered can be used to cut the value out
    // of tag_ with its case intact.
    for (char c : tag_) lowered += char(lower(std::uint8_t(c)));
    const char* attribute = name == "a" ? "href" : "src";
    if (auto at = lowered.find(attribute); at != std::string::npos && lowered.find('=', at) != std::string::npos) {
      std::size_t start = lowered.find('=', at) + 1;
      while (start + 1 < tag_.size() && blank(std::uint8_t(tag_[start]))) ++start;
      // A value without quotes has q = 0 and runs to the next blank or to the closing '>', which
      // the bounds of the loops leave out.
      const char q = tag_[start] == '"' || tag_[start] == '\'' ? tag_[start] : 0;
      if (q) ++start;
      std::size_t end = start;
      while (end + 1 < tag_.size() && (q ? tag_[end] != q : !blank(std::uint8_t(tag_[end])))) ++end;
      href = tag_.substr(start, end - start);
    }
  }
  page.insert(page.end(), out.begin(), out.end());
  pageBlank_ = false;
  afterTag_ = true;
  // Every tag parts words in the bare text, so "one<br>two" becomes "one two" there.
  putText(text, ' ');
  if (!href.empty()) {
    for (char c : href) putText(text, std::uint8_t(c));
    putText(text, ' ');
  }
  if (name == "script" || name == "style") {
    inRaw_ = true;
    // The '>' is left out because blanks may stand before it in the end tag. add() compares what
    // follows a '<' with this string.
    rawEnd_ = "</" + name;
  } else if (inRaw_ && out.rfind(rawEnd_, 0) == 0) {
    inRaw_ = false;
  }
  tag_.clear();
  state_ = State::Text;
}

void HtmlNormalizer::add(std::span<const std::uint8_t> in, std::vector<std::uint8_t>& page,
                         std::vector<std::uint8_t>& text) {
  for (std::size_t i = 0; i < in.size(); ++i) {
    const std::uint8_t c = in[i];
    switch (state_) {
      case State::Text:
        textByte(c, page, text);
        break;
      case State::Entity: {
        const bool part = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '#';
        // The length limit keeps a stray '&' before a long word from being held without end. The
        // thirteenth character ends the entity, and all of it is then written as text.
        if (part && entity_.size() < 12) {
          entity_ += char(c);
          break;
        }
        state_ = State::Text;
        entity(c == ';', page, text);
        // At the first byte of a block i wraps around, and the loop's ++i brings it back to 0. The
        // state is already Text, so the byte is not taken for part of the entity again.
        if (c != ';') --i;  // read again as text
        break;
      }
      case State::Open: {
        tag_ += char(c);
        if (inRaw_) {
          // Inside a script or a style only its end tag is a tag.
          const std::string seen = lowerText({reinterpret_cast<const std::uint8_t*>(tag_.data()), tag_.size()});
          // Bytes are added one at a time, so seen is either a start of rawEnd_, the whole of it,
          // or the first mismatch. In "a<b" the 'b' is the mismatch, and "<b" goes to the page as
          // script.
          if (seen == rawEnd_) {
            state_ = State::Tag;
          } else if (rawEnd_.compare(0, seen.size(), seen) != 0) {
            state_ = State::Text;
            const std::string held = std::move(tag_);
            tag_.clear();
            for (char x : held)
              if (!blank(std::uint8_t(x))) page.push_back(x == '\'' ? '"' : lower(std::uint8_t(x)));
          }
          break;
        }
        state_ = State::Tag;
        break;
      }
      case State::Tag:
        tag_ += char(c);
        // True only for the first four bytes of a tag, so "<!--" further inside one opens no
        // comment.
        if (tag_ == "<!--") {
          state_ = State::Comment;
          comment_.clear();
          tag_.clear();
        } else if (c == '"' || c == '\'') {
          quote_ = char(c);
          state_ = State::Quoted;
        } else if (c == '>') {
          closeTag(page, text);
        }
        break;
      case State::Quoted:
        tag_ += char(c);
        // A '>' inside a quoted value does not reach the Tag state, and so does not end the tag.
        if (c == quote_) state_ = State::Tag;
        break;
      case State::Comment:
        comment_ += char(c);
        // Three bytes are enough to know the end of a comment, even when it is cut between blocks,
        // and long comments take no memory.
        if (comment_.size() > 3) comment_.erase(0, comment_.size() - 3);
        if (comment_ == "-->") {
          state_ = State::Text;
          // The blank before the comment is already on the page, so the one after it must go: "a
          // <!-- x --> b" gives "a b".
          afterTag_ = true;
        }
        break;
    }
  }
}

void HtmlNormalizer::end(std::vector<std::uint8_t>& page, std::vector<std::uint8_t>& text) {
  // A name the stream ends in was never closed, so it is written as it stood, '&' first.
  if (state_ == State::Entity) entity(false, page, text);
  state_ = State::Text;
}

void HtmlNormalizer::entity(bool closed, std::vector<std::uint8_t>& page, std::vector<std::uint8_t>& text) {
  // The page gets what it stands for (beyond one byte as "&#xNNNN;"), or the entity as it was;
  // in the text form every entity is a blank. A number is read as far as it goes (none is 0,
  // one past Unicode nothing), as the other scanner reads it.
  long v = -1;
  if (closed && !entity_.empty() && entity_[0] == '#') {
    const bool hexForm = entity_.size() > 1 && (entity_[1] == 'x' || entity_[1] == 'X');
    v = 0;
    // "#x41" gives 4 * 16 + 1 = 65, which emitText writes as 'a'; "#65z" stops at the 'z' and
    // gives 65 too.
    for (std::size_t k = hexForm ? 2 : 1; k < entity_.size(); ++k) {
      const char d = char(lower(std::uint8_t(entity_[k])));
      const int digit = d >= '0' && d <= '9' ? d - '0' : hexForm && d >= 'a' && d <= 'f' ? d - 'a' + 10 : -1;
      if (digit < 0) break;
      v = v * (hexForm ? 16 : 10) + digit;
      // Stopping here keeps v small: it can reach 0x10ffff * 16 + 15 at most, which fits a long of
      // 32 bits.
      if (v > 0x10ffff) break;
    }
  } else if (closed) {
    v = namedEntity(entity_);
  }
  // Comes before the return below, so a number past Unicode still parts words in the bare text.
  putText(text, ' ');
  if (v > 0x10ffff) return;
  if (v < 0) {
    const std::string literal = "&" + entity_ + (closed ? ";" : "");
    for (char x : literal) emitText(std::uint8_t(x), page, text, false);
  } else if (v > 0xff) {
    char buf[16];
    // "&euro;" is 8364 and becomes "&#x20ac;". The largest value takes ten characters and the
    // closing NUL, within the buffer.
    std::snprintf(buf, sizeof buf, "&#x%04lx;", v);
    for (const char* x = buf; *x; ++x) emitText(std::uint8_t(*x), page, text, false);
  } else {
    emitText(std::uint8_t(v), page, text, false);
  }
}

}  // namespace fenru::scanner
