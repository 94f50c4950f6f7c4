/*
 * Runs the normalized forms of a text or HTML stream through stream matchers of their own. The
 * order is begin, add for each block, then finish, which leaves the object ready for the next
 * stream. begin settles from the first block which forms are made; the normalizers append to each
 * form's pending bytes, and feed passes those to its matcher. For other streams kind_ stays None,
 * and add and finish return at once.
 */
#include "tools/scanner/normalized_scan.h"

#include <algorithm>

namespace fenru::scanner {

NormalizedScan::NormalizedScan(const CompiledDatabase& db) : db_(db), keep_(db.anyYara()) {}
NormalizedScan::~NormalizedScan() = default;

void NormalizedScan::start(Form& f, TargetType type, bool allMatches, std::span<const FileType> containers) {
  // The matcher is made on first use and kept from stream to stream, hence the resets below.
  if (!f.matcher) f.matcher = std::make_unique<StreamMatcher>(db_);
  f.matcher->begin(std::nullopt, allMatches, {}, containers);
  f.matcher->setForm(type);
  f.pending.clear();
  f.kept.clear();
  f.cut = false;
}

void NormalizedScan::begin(std::span<const std::uint8_t> first, bool plain, bool allMatches,
                           std::span<const FileType> containers) {
  kind_ = TextKind::None;
  // Text and HTML are what no magic names.
  if (!plain || first.empty() || targetTypesOf(first) != 1u) return;
  kind_ = textKind(first);
  if (kind_ == TextKind::None) return;
  // A text file may yet turn out to hold HTML: both of its forms are made until its end.
  if (kind_ == TextKind::Text) start(textForm_, TargetType::Text, allMatches, containers);
  start(page_, TargetType::Html, allMatches, containers);
  start(textOnly_, TargetType::Html, allMatches, containers);
  text_.reset();
  html_.reset();
  marks_.reset();
}

void NormalizedScan::feed(Form& f) {
  if (f.pending.empty()) return;
  f.matcher->feed(f.pending);
  // Once a block does not fit, cut stops all further keeping, so kept remains an unbroken
  // beginning of the form.
  if (keep_ && !f.cut) {
    if (f.kept.size() + f.pending.size() > kMaxKept) f.cut = true;
    else f.kept.insert(f.kept.end(), f.pending.begin(), f.pending.end());
  }
  f.pending.clear();
}

void NormalizedScan::add(std::span<const std::uint8_t> block) {
  if (kind_ == TextKind::None || block.empty()) return;
  if (kind_ == TextKind::Text) {
    text_.add(block, textForm_.pending);
    feed(textForm_);
    marks_.add(block);
  }
  html_.add(block, page_.pending, textOnly_.pending);
  feed(page_);
  feed(textOnly_);
}

// Every form begun is finished, so that each starts afresh with the next stream; counts: its
// findings are the stream's.
std::vector<std::string> NormalizedScan::end(Form& f, bool counts, std::string& problem) {
  StreamMatcher::ByteFetch fetch = [&f](std::uint64_t from, std::uint64_t to) -> Result<std::span<const std::uint8_t>> {
    // A form that was cut refuses every range, even one that lies within kept.
    if (f.cut || to > f.kept.size())
      return Error{"limit exceeded: a normalized form longer than " + std::to_string(kMaxKept >> 20) + " MB"};
    return std::span<const std::uint8_t>(f.kept).subspan(std::size_t(from), std::size_t(to - from));
  };
  auto found = f.matcher->finish(fetch);
  if (!counts) return {};
  // The first problem met is reported; later forms do not replace it.
  if (problem.empty()) problem = !f.matcher->error().empty() ? f.matcher->error() : f.matcher->regexProblem();
  return found;
}

std::vector<std::string> NormalizedScan::finish(std::string& problem) {
  problem.clear();
  if (kind_ == TextKind::None) return {};
  const bool asHtml = kind_ == TextKind::Html || marks_.found();
  // What this last call adds to pending must be fed before the matchers finish.
  html_.end(page_.pending, textOnly_.pending);
  feed(page_);
  feed(textOnly_);
  std::vector<std::string> names;
  // A name found on several forms is listed once, at its first place.
  auto merge = [&](std::vector<std::string> found) {
    for (auto& n : found)
      if (std::find(names.begin(), names.end(), n) == names.end()) names.push_back(std::move(n));
  };
  // Only a Text stream started textForm_; otherwise it may have no matcher yet.
  if (kind_ == TextKind::Text) merge(end(textForm_, !asHtml, problem));
  merge(end(page_, asHtml, problem));
  merge(end(textOnly_, asHtml, problem));
  kind_ = TextKind::None;
  return names;
}

}  // namespace fenru::scanner
