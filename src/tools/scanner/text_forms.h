#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace fenru::scanner {

// Text and HTML files are matched on normalized forms of themselves, as the other scanner
// matches them: targets 7 (text) and 3 (HTML) only there, target 0 there too.

enum class TextKind : std::uint8_t { None, Text, Html };

// What a stream's first bytes (up to kTextHead of them) say it is, when no magic of another
// kind did: text unless two NULs lie side by side at an even offset past the first, and HTML
// when one of the tags that mark HTML is among them.
inline constexpr std::size_t kTextHead = 1024;
TextKind textKind(std::span<const std::uint8_t> first);

// Looks for the tags that mark HTML through a stream given a block at a time (case does not
// count): a text file with one past its first bytes is matched as HTML too.
class HtmlMarks {
 public:
  void add(std::span<const std::uint8_t> block);
  bool found() const { return found_; }
  void reset();

 private:
  std::string tail_;  // the last bytes of the block before, lower case
  bool found_ = false;
};

// The text form: lower case, every run of control characters and blanks one blank, NULs and
// bytes from 0x80 on left out.
class TextNormalizer {
 public:
  void add(std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out);
  void reset() { blank_ = false; }

 private:
  bool blank_ = false;
};

// The two HTML forms: the page without comments, in lower case, blanks folded, entities read,
// attributes in double quotes, scripts and styles without blanks; and its text alone
// (kMaxTextOnly bytes of it) with the links' addresses before their text.
class HtmlNormalizer {
 public:
  static constexpr std::size_t kMaxTextOnly = 2u << 20;
  void add(std::span<const std::uint8_t> in, std::vector<std::uint8_t>& page, std::vector<std::uint8_t>& text);
  // What a stream's end leaves pending.
  void end(std::vector<std::uint8_t>& page, std::vector<std::uint8_t>& text);
  void reset();

 private:
  enum class State : std::uint8_t { Text, Entity, Open, Tag, Quoted, Comment };
  void textByte(std::uint8_t c, std::vector<std::uint8_t>& page, std::vector<std::uint8_t>& text);
  void emitText(std::uint8_t c, std::vector<std::uint8_t>& page, std::vector<std::uint8_t>& text, bool toText);
  void closeTag(std::vector<std::uint8_t>& page, std::vector<std::uint8_t>& text);
  void putText(std::vector<std::uint8_t>& text, std::uint8_t c);
  void entity(bool closed, std::vector<std::uint8_t>& page, std::vector<std::uint8_t>& text);
  State state_ = State::Text;
  std::string entity_, tag_, comment_;
  char quote_ = 0;
  bool pageBlank_ = false, textBlank_ = false, afterTag_ = true;
  bool inRaw_ = false;        // inside a script or a style
  std::string rawEnd_;        // "</script" or "</style"
  std::size_t textBytes_ = 0;
};

}  // namespace fenru::scanner
