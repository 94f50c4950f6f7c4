#include "tools/scanner/normalized_scan.h"

#include <algorithm>

namespace fenru::scanner {

NormalizedScan::NormalizedScan(const CompiledDatabase& db) : db_(db) {}
NormalizedScan::~NormalizedScan() = default;

void NormalizedScan::begin(std::span<const std::uint8_t> first, bool plain, bool allMatches,
                           std::span<const FileType> containers) {
  kind_ = TextKind::None;
  // Text and HTML are what no magic names.
  if (!plain || first.empty() || targetTypesOf(first) != 1u) return;
  kind_ = textKind(first);
  if (kind_ == TextKind::None) return;
  auto start = [&](std::unique_ptr<StreamMatcher>& m, TargetType form) {
    if (!m) m = std::make_unique<StreamMatcher>(db_);
    m->begin(std::nullopt, allMatches, {}, containers);
    m->setForm(form);
  };
  // A text file may yet turn out to hold HTML: both of its forms are made until its end.
  if (kind_ == TextKind::Text) start(textForm_, TargetType::Text);
  start(page_, TargetType::Html);
  start(textOnly_, TargetType::Html);
  text_.reset();
  html_.reset();
  marks_.reset();
}

void NormalizedScan::feed(StreamMatcher& m, std::vector<std::uint8_t>& bytes) {
  if (!bytes.empty()) m.feed(bytes);
  bytes.clear();
}

void NormalizedScan::add(std::span<const std::uint8_t> block) {
  if (kind_ == TextKind::None || block.empty()) return;
  if (kind_ == TextKind::Text) {
    text_.add(block, textBytes_);
    feed(*textForm_, textBytes_);
    marks_.add(block);
  }
  html_.add(block, pageBytes_, textOnlyBytes_);
  feed(*page_, pageBytes_);
  feed(*textOnly_, textOnlyBytes_);
}

std::vector<std::string> NormalizedScan::finish(std::string& problem) {
  problem.clear();
  if (kind_ == TextKind::None) return {};
  const bool asHtml = kind_ == TextKind::Html || marks_.found();
  html_.end(pageBytes_, textOnlyBytes_);
  feed(*page_, pageBytes_);
  feed(*textOnly_, textOnlyBytes_);
  std::vector<std::string> names;
  // Every form begun is finished, so that each starts afresh with the next stream.
  auto take = [&](StreamMatcher& m, bool counts) {
    auto found = m.finish();
    if (!counts) return;
    if (!m.error().empty() && problem.empty()) problem = m.error();
    for (auto& n : found)
      if (std::find(names.begin(), names.end(), n) == names.end()) names.push_back(std::move(n));
  };
  if (kind_ == TextKind::Text) take(*textForm_, !asHtml);
  take(*page_, asHtml);
  take(*textOnly_, asHtml);
  kind_ = TextKind::None;
  return names;
}

}  // namespace fenru::scanner
