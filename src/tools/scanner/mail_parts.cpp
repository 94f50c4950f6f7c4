/*
 * Unpacks the encoded content of mail into plain bytes and hands it to a visitor. forEachMailPart
 * cuts a mailbox into messages and gives each to a Walker, which parses the headers, descends
 * through multipart bodies and enclosed messages, and decodes the leaves it reaches. Bodies and
 * parts travel as views into the caller's text, so that text must stay alive and unchanged during
 * the walk. A false from visit passes back up through the recursion and ends the walk, whereas too
 * deep a nesting is only noted and the walk goes on.
 */
#include "tools/scanner/mail_parts.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <vector>

#include "tools/scanner/formats/binhex.h"
#include "tools/scanner/formats/uuencode.h"

namespace fenru::scanner {

namespace {

// The copy is lowered byte for byte, so offsets found in it hold in the original too; parameter
// relies on that. The lambda takes unsigned char because tolower is undefined for the negative
// values that bytes above 0x7f have where char is signed.
std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Next line without its line end; advances pos past the line end.
std::string_view nextLine(std::string_view text, std::size_t& pos) {
  // The last line may lack a line end: pos then becomes text.size(), which ends the callers'
  // loops. For "a\r\nb" from 0 the line is "a" and pos becomes 3.
  auto nl = text.find('\n', pos);
  auto end = nl == std::string_view::npos ? text.size() : nl;
  auto line = text.substr(pos, end - pos);
  pos = nl == std::string_view::npos ? text.size() : nl + 1;
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// The boundary keeps its case, since delimiter lines are compared with it exactly. The body is a
// view into the parsed text, not a copy.
struct Entity {
  std::string contentType;  // lower case, no parameters
  std::string boundary;
  std::string encoding;     // lower case
  std::string fileName;
  std::string_view body;
};

// A parameter of a header value: name="value" or name=value.
std::optional<std::string> parameter(std::string_view value, std::string_view name) {
  std::string low = lower(value);
  std::size_t from = 0;
  while ((from = low.find(name, from)) != std::string::npos) {
    // The name must begin the value or follow a semicolon or white space, so a search for "name"
    // passes over the tail of "filename".
    bool starts = from == 0 || low[from - 1] == ';' || std::isspace(static_cast<unsigned char>(low[from - 1]));
    std::size_t p = from + name.size();
    while (p < low.size() && low[p] == ' ') ++p;
    if (!starts || p >= low.size() || low[p] != '=') {
      from += name.size();
      continue;
    }
    ++p;
    while (p < value.size() && value[p] == ' ') ++p;
    if (p < value.size() && value[p] == '"') {
      auto close = value.find('"', p + 1);
      // An unclosed quote takes the rest of the value: close is then npos, which substr reads as
      // no limit.
      return std::string(value.substr(p + 1, close == std::string_view::npos ? close : close - p - 1));
    }
    auto end = value.find_first_of("; \t", p);
    return std::string(value.substr(p, end == std::string_view::npos ? end : end - p));
  }
  return std::nullopt;
}

Entity parseEntity(std::string_view text) {
  Entity e;
  std::size_t pos = 0;
  std::vector<std::string> headers;
  while (pos < text.size()) {
    auto line = nextLine(text, pos);
    // The blank line ends the headers, and pos is already past it, so the body starts right there.
    // A text without one is all headers and has an empty body.
    if (line.empty()) break;
    if ((line[0] == ' ' || line[0] == '\t') && !headers.empty())
      headers.back() += std::string(line);  // folded continuation
    else
      headers.emplace_back(line);
  }
  e.body = text.substr(std::min(pos, text.size()));
  for (const auto& h : headers) {
    auto colon = h.find(':');
    if (colon == std::string::npos) continue;
    // A comment may follow the name: "Content-Type (the kind):".
    auto name = lower(trim(std::string_view(h).substr(0, std::min(colon, h.find('(')))));
    auto value = trim(std::string_view(h).substr(colon + 1));
    if (name == "content-type") {
      e.contentType = lower(trim(value.substr(0, value.find(';'))));
      e.boundary = parameter(value, "boundary").value_or("");
      // The filename of Content-Disposition wins in either order: it overwrites this name when it
      // comes later, and is left alone here when it came first.
      if (e.fileName.empty()) e.fileName = parameter(value, "name").value_or("");
    } else if (name == "content-transfer-encoding") {
      e.encoding = lower(value);
    } else if (name == "content-disposition") {
      if (auto f = parameter(value, "filename")) e.fileName = *f;
    }
  }
  return e;
}

// The bodies between "--boundary" lines, up to "--boundary--".
std::vector<std::string_view> splitMultipart(std::string_view body, const std::string& boundary) {
  std::vector<std::string_view> parts;
  const std::string dash = "--" + boundary;
  std::size_t pos = 0;
  std::optional<std::size_t> partStart;
  while (pos < body.size()) {
    std::size_t lineStart = pos;
    auto line = nextLine(body, pos);
    if (line.substr(0, dash.size()) != dash) continue;
    auto rest = line.substr(dash.size());
    if (partStart) {
      // The line end before the delimiter belongs to the delimiter.
      std::size_t end = lineStart;
      // In "abc\r\n--b" the part is "abc". One line end is taken off at most, and the checks
      // against partStart keep an empty part from reaching back into its own delimiter line.
      if (end > *partStart && body[end - 1] == '\n') --end;
      if (end > *partStart && body[end - 1] == '\r') --end;
      parts.push_back(body.substr(*partStart, end - *partStart));
    }
    if (rest.substr(0, 2) == "--") return parts;
    partStart = pos;
  }
  // Without a closing delimiter, as in a mail that breaks off, the last part runs to the end of
  // the body.
  if (partStart && *partStart < body.size()) parts.push_back(body.substr(*partStart));
  return parts;
}

// Holds visit by reference, so the function must outlive the walker. Once set, tooDeep_ stays set,
// so one walker used for a whole mailbox answers for all its messages.
class Walker {
 public:
  Walker(const std::function<bool(MailPart&&)>& visit, std::size_t cap) : visit_(visit), cap_(cap) {}

  // False: stop everything.
  bool walk(std::string_view text, const std::string& prefix, const std::string& number, int depth) {
    // Depth 20 is still walked, 21 is not. Returning true lets the siblings of the skipped part be
    // walked.
    if (depth > kMaxMimeNesting) {
      tooDeep_ = true;
      return true;
    }
    Entity e = parseEntity(text);
    if (e.contentType.rfind("multipart/", 0) == 0 && !e.boundary.empty()) {
      auto parts = splitMultipart(e.body, e.boundary);
      for (std::size_t i = 0; i < parts.size(); ++i) {
        // Parts count from 1: the first part inside part 2 is "2.1".
        auto n = number.empty() ? std::to_string(i + 1) : number + "." + std::to_string(i + 1);
        if (!walk(parts[i], prefix, n, depth + 1)) return false;
      }
      return true;
    }
    // An enclosed message is walked in place and keeps its number. One that is itself encoded
    // falls through and is delivered decoded, as a leaf.
    if (e.contentType == "message/rfc822" && e.encoding != "base64" &&
        e.encoding != "quoted-printable")
      return walk(e.body, prefix, number.empty() ? "1" : number, depth + 1);
    const std::string label =
        prefix + (e.fileName.empty() ? "section " + (number.empty() ? "1" : number) : e.fileName);
    MailPart part;
    if (e.encoding == "base64") {
      part.data = decodeBase64(e.body);
    } else if (e.encoding == "quoted-printable") {
      part.data = decodeQuotedPrintable(e.body);
    } else {
      // A text may hold files of its own: uuencoded (whatever the header says) or BinHex.
      bool go = true;
      // The visitor's answer is kept in go, outside the callback, so that a stop here also
      // prevents the BinHex attempt below.
      forEachUuFile(e.body, cap_, [&](std::string name, std::string data, bool cut) {
        return go = visit_({prefix + name, std::move(data), cut});
      });
      if (!go) return false;
      // Either the declared type or a BinHex start found in the body is enough. An empty data fork
      // is delivered only when it was cut, so that the visitor still learns of the cap.
      if (e.contentType == "application/mac-binhex40" || findBinHex(e.body) != std::string_view::npos) {
        BinHexFile f = decodeBinHex(e.body, cap_);
        const std::string name = prefix + (f.name.empty() ? label : f.name);
        if (!f.data.empty() || f.cut) go = visit_({name, std::move(f.data), f.cut});
        if (go && !f.resource.empty()) go = visit_({name + " (resource fork)", std::move(f.resource), f.cut});
      }
      return go;
    }
    part.label = label;
    return visit_(std::move(part));
  }
  bool tooDeep() const { return tooDeep_; }

 private:
  const std::function<bool(MailPart&&)>& visit_;
  std::size_t cap_;
  bool tooDeep_ = false;
};

}  // namespace

// Gathers six bits per character and writes a byte once eight are there: "TW" gives 19 and 22,
// twelve bits, hence "M" with four left over. Bits shifted out of acc were written before. The
// first "=" ends the decoding, and fewer than eight bits left at the end are dropped.
std::string decodeBase64(std::string_view in) {
  std::string out;
  out.reserve(in.size() / 4 * 3);
  std::uint32_t acc = 0;
  int bits = 0;
  for (unsigned char c : in) {
    int v;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '+') v = 62;
    else if (c == '/') v = 63;
    else if (c == '=') break;
    else continue;
    acc = (acc << 6) | std::uint32_t(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(char((acc >> bits) & 0xff));
    }
  }
  return out;
}

std::string decodeQuotedPrintable(std::string_view in) {
  auto hex = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c != '=') {
      out.push_back(c);
      continue;
    }
    if (i + 1 < in.size() && in[i + 1] == '\n') {  // soft line break
      i += 1;
    } else if (i + 2 < in.size() && in[i + 1] == '\r' && in[i + 2] == '\n') {
      i += 2;
    } else if (i + 2 < in.size() && hex(in[i + 1]) >= 0 && hex(in[i + 2]) >= 0) {
      // "=3D" becomes 3 * 16 + 13 = 61, the character "=" itself.
      out.push_back(char(hex(in[i + 1]) * 16 + hex(in[i + 2])));
      i += 2;
    } else {
      // An "=" that begins neither a line break nor two hex digits is kept, and what follows it is
      // read as ordinary text.
      out.push_back(c);
    }
  }
  return out;
}

bool forEachMailPart(std::string_view mail, bool mailbox,
                     const std::function<bool(MailPart&&)>& visit, std::size_t cap) {
  Walker w(visit, cap);
  // The result of walk is ignored: a visitor that stops is no failure, and the caller is told only
  // about the nesting.
  if (!mailbox) {
    w.walk(mail, "", "", 0);
    return !w.tooDeep();
  }
  // Messages begin at lines starting "From "; the first line is one.
  std::vector<std::size_t> starts;
  std::size_t pos = 0;
  while (pos < mail.size()) {
    std::size_t lineStart = pos;
    auto line = nextLine(mail, pos);
    if (line.substr(0, 5) == "From ") starts.push_back(lineStart);
  }
  // Anything before the first "From " line belongs to no message. Section numbers start anew in
  // each message, and the prefix, such as "message 2: ", tells them apart.
  for (std::size_t i = 0; i < starts.size(); ++i) {
    std::size_t from = starts[i];
    std::size_t to = i + 1 < starts.size() ? starts[i + 1] : mail.size();
    auto message = mail.substr(from, to - from);
    std::size_t skip = 0;
    nextLine(message, skip);  // the "From " separator line itself
    if (!w.walk(message.substr(skip), "message " + std::to_string(i + 1) + ": ", "", 0)) break;
  }
  return !w.tooDeep();
}

}  // namespace fenru::scanner
