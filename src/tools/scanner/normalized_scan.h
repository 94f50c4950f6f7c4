#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "tools/scanner/file_type.h"
#include "tools/scanner/stream_matcher.h"
#include "tools/scanner/text_forms.h"

namespace fenru::scanner {

// Matches the normalized forms of a text or HTML stream beside its raw bytes, as the other
// scanner does: an HTML file's page without comments and its text alone (targets 0 and 3), a
// text file's text form (targets 0 and 7), or its HTML forms when a tag that marks HTML turns up
// past its first bytes. Each form is a stream of its own, its logical signatures counted apart.
// Made only for a database with bodies that may match a form.
class NormalizedScan {
 public:
  explicit NormalizedScan(const CompiledDatabase& db);
  ~NormalizedScan();

  // first: the stream's first block; plain: no archive, compressed file or mail.
  void begin(std::span<const std::uint8_t> first, bool plain, bool allMatches,
             std::span<const FileType> containers);
  void add(std::span<const std::uint8_t> block);
  // The names found on the forms (none for a stream that is neither text nor HTML), and why a
  // form could not be matched ("" when all went well).
  std::vector<std::string> finish(std::string& problem);

 private:
  // A form's bytes, kept for what reads them again (YARA rules), up to kMaxKept.
  struct Form {
    std::unique_ptr<StreamMatcher> matcher;
    std::vector<std::uint8_t> pending, kept;
    bool cut = false;
  };
  static constexpr std::size_t kMaxKept = 16u << 20;
  void start(Form& f, TargetType type, bool allMatches, std::span<const FileType> containers);
  void feed(Form& f);
  std::vector<std::string> end(Form& f, bool counts, std::string& problem);

  const CompiledDatabase& db_;
  TextKind kind_ = TextKind::None;
  TextNormalizer text_;
  HtmlNormalizer html_;
  HtmlMarks marks_;
  Form textForm_, page_, textOnly_;
  bool keep_ = false;
};

}  // namespace fenru::scanner
