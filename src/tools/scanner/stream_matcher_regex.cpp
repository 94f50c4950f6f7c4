// The regular-expression stage of the stream matcher: run at the end of a stream, over its
// bytes read again, for the logical signatures whose triggers hold.
#include "tools/scanner/stream_matcher.h"

namespace fenru::scanner {

std::optional<StreamMatcher::RegexWindow> StreamMatcher::regexWindow(const RegexSignature& r) const {
  using K = OffsetRule::Kind;
  const std::uint64_t size = offset_;
  const auto& o = r.offset;
  std::uint64_t from = 0, spread = o.spread;
  switch (o.kind) {
    case K::Any: return RegexWindow{0, size};
    case K::VersionInfo: return std::nullopt;  // version strings are matched as bodies only
    case K::FromStart: from = o.at; break;
    case K::FromEnd:
      if (o.at > size) return std::nullopt;
      from = size - o.at;
      break;
    case K::EntryPoint:
    case K::Section:
    case K::LastSection:
    case K::InSection: {
      // PE, ELF or Mach-O, as the body signatures read them.
      const auto place = executablePlace(o);
      if (!place) return std::nullopt;
      from = place->from;
      if (o.kind == K::InSection) {
        if (place->size == 0) return std::nullopt;
        spread = place->size - 1;  // anywhere inside the section
      }
      break;
    }
  }
  if (from > size) return std::nullopt;
  // As the other scanner does: a fixed offset anchors the match there unless it rolls; a
  // shift lets it start up to that much later, or with `encompass` keeps it all inside.
  if (spread && r.encompass) return RegexWindow{from, std::min(size, from + spread)};
  if (!spread) return RegexWindow{from, size, !r.rolling};
  return RegexWindow{from, size, false, spread};
}

void StreamMatcher::runRegexes(std::uint32_t first, std::uint32_t last, std::vector<std::uint32_t>& counts) {
  auto problem = [&](std::string message) {
    if (regexProblem_.empty()) regexProblem_ = std::move(message);
  };
  for (auto k = first; k < last; ++k) {
    const auto& r = db_.regexes()[k];
    if (!evaluateNodes(r.trigger, counts)) continue;
    const auto w = regexWindow(r);
    if (!w) continue;
    const auto& name = db_.logicals()[r.logical].name;
    if (!fetch_ || !*fetch_) {
      problem("regular-expression signature " + name + " not run: the bytes cannot be read again");
      continue;
    }
    // The whole stream once; a part of it alone when the whole cannot be had.
    if (!whole_) whole_ = (*fetch_)(0, offset_);
    std::span<const std::uint8_t> subject;
    if (*whole_) {
      subject = (**whole_).subspan(std::size_t(w->from), std::size_t(w->to - w->from));
    } else if (w->to - w->from < offset_) {
      auto part = (*fetch_)(w->from, w->to);
      if (!part) {
        problem(part.error().message + " (regular-expression signature " + name + " not run)");
        continue;
      }
      subject = *part;
    } else {
      problem(whole_->error().message + " (regular-expression signature " + name + " not run)");
      continue;
    }
    std::string why;
    const auto* code = db_.regexBank().code(k, r, &why);
    if (!code) {
      problem("regular-expression signature " + name + " not run: " + why);
      continue;
    }
    auto out = regex_->run(code, subject, r.global, w->anchored, w->lastStart);
    if (!out.error.empty()) {
      problem("signature " + name + ": " + out.error);
      continue;
    }
    counts[r.subsig] = out.count;
  }
}

}  // namespace fenru::scanner
