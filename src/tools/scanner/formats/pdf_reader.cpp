/*
 * Hands each stream found in a PDF to the sink, decoded as far as its filters are known here.
 * readPdf loads the file with qpdf and, if that fails over a missing trailer, appends the
 * dictionary found by lastXrefDictionary and tries once more. The list of objects comes from
 * rawObjects, a search of the file's text, and not from qpdf. Reader::read goes over it in two
 * passes: the first sorts out the streams and collects embedded files' names, the second fetches
 * and decodes each stream. Handles taken from qpdf are released by the method that got them.
 */
#include "tools/scanner/formats/pdf_reader.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "tools/scanner/formats/pdf_filters.h"
#include "tools/scanner/formats/qpdf_library.h"
#include "tools/scanner/formats/zlib_library.h"

namespace fenru::scanner {

namespace {

constexpr std::size_t kMostObjects = 4'000'000;

bool pdfSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == 0; }

// The objects the file's own bytes show ("12 0 obj" at the start of a line), and which of
// them hold a stream: a damaged file's cross-references may not list them all.
struct RawObject {
  int id = 0, generation = 0;
  bool stream = false;
  auto operator<=>(const RawObject&) const = default;
};
std::vector<RawObject> rawObjects(std::string_view text) {
  std::vector<RawObject> found;
  for (std::size_t at = text.find(" obj"); at != std::string_view::npos && found.size() < kMostObjects;
       at = text.find(" obj", at + 4)) {
    std::size_t g = at;
    while (g > 0 && std::isdigit(static_cast<unsigned char>(text[g - 1]))) --g;
    // Works backwards from " obj": a generation of up to five digits, one space, then the id. g
    // must be at least 2 to leave room for that space and a digit.
    if (g == at || g < 2 || text[g - 1] != ' ' || at - g > 5) continue;
    std::size_t i = g - 1;
    while (i > 0 && std::isdigit(static_cast<unsigned char>(text[i - 1]))) --i;
    // Nine digits keep atoi within an int. The id must open the text or follow a line break, so
    // "x12 0 obj" is not taken.
    if (i == g - 1 || g - 1 - i > 9 || (i > 0 && text[i - 1] != '\n' && text[i - 1] != '\r')) continue;
    RawObject o{std::atoi(std::string(text.substr(i, g - 1 - i)).c_str()),
                std::atoi(std::string(text.substr(g, at - g)).c_str())};
    const auto end = text.find("endobj", at);
    const auto stream = text.find("stream", at);
    // Without a later "endobj", `end` is npos and a "stream" found further on still counts.
    o.stream = stream != std::string_view::npos && stream < end;
    found.push_back(o);
  }
  // An updated file may hold the same object several times; sorting puts the copies side by side,
  // as unique needs.
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end(),
                          [](const RawObject& a, const RawObject& b) { return a.id == b.id && a.generation == b.generation; }),
              found.end());
  return found;
}

// The dictionary of the last cross-reference stream, as it stands in the file: the trailer of a
// file that has no other.
std::string lastXrefDictionary(std::string_view text) {
  // Tries the occurrences from the last to the first. An occurrence at 0 ends the loop, since at -
  // 1 would wrap.
  for (std::size_t at = text.rfind("/XRef"); at != std::string_view::npos && at > 0;
       at = text.rfind("/XRef", at - 1)) {
    const auto obj = text.rfind(" obj", at);
    if (obj == std::string_view::npos) return "";
    std::size_t p = obj + 4;
    while (p < text.size() && pdfSpace(text[p])) ++p;
    if (text.substr(p, 2) != "<<") continue;
    int depth = 0;
    // Follows the nesting for at most 64 KiB, so an unclosed dictionary does not cost a scan of
    // the whole file for each occurrence.
    for (std::size_t q = p; q + 1 < text.size() && q < p + 65536; ++q) {
      if (text[q] == '(') {  // a string: its brackets do not count
        int nest = 0;
        for (; q < text.size(); ++q) {
          // Skips the escaped character, so that "\)" does not close the string.
          if (text[q] == '\\') ++q;
          else if (text[q] == '(') ++nest;
          else if (text[q] == ')' && --nest == 0) break;
        }
      } else if (text.substr(q, 2) == "<<") {
        ++depth;
        ++q;
      } else if (text.substr(q, 2) == ">>") {
        ++q;
        if (--depth == 0) {
          // Accepts the dictionary only if it closes after the "/XRef" it was searched for;
          // otherwise that name lies outside it, and an earlier occurrence is tried. `q` is on the
          // second '>', so "<</Type/XRef>>" gives 14 characters.
          if (q > at) return std::string(text.substr(p, q + 1 - p));
          break;
        }
      }
    }
  }
  return "";
}

class Reader {
 public:
  Reader(const QpdfLibrary& q, qpdf_data pdf, PartSink& sink) : q_(q), pdf_(pdf), sink_(sink) {}

  void read(const std::vector<RawObject>& objects) {
    // Streams wait for the second pass because the dictionary that names one may come later in the
    // list.
    std::vector<std::pair<int, int>> streams;
    std::map<int, std::string> names;
    for (const RawObject& o : objects) {
      if (sink_.finished()) return;
      const qpdf_oh oh = q_.get_object_by_id(pdf_, o.id, o.generation);
      if (q_.oh_is_stream(pdf_, oh))
        streams.emplace_back(o.id, o.generation);
      else if (q_.oh_is_dictionary(pdf_, oh) && q_.oh_has_key(pdf_, oh, "/EF"))
        embeddedName(oh, names);
      else if (o.stream && q_.oh_is_null(pdf_, oh))
        sink_.problem("damaged (object " + std::to_string(o.id) + " cannot be read)");
      q_.oh_release(pdf_, oh);
    }
    for (auto [id, generation] : streams) {
      if (sink_.finished()) return;
      const qpdf_oh oh = q_.get_object_by_id(pdf_, id, generation);
      auto named = names.find(id);
      stream(oh, named != names.end() ? named->second : "object " + std::to_string(id));
      q_.oh_release(pdf_, oh);
    }
  }

 private:
  // A /Filespec dictionary names the stream its /EF holds.
  void embeddedName(qpdf_oh filespec, std::map<int, std::string>& names) {
    std::string name;
    // The first string found wins, so /UF is preferred over /F for the name.
    for (const char* key : {"/UF", "/F"}) {
      const qpdf_oh n = q_.oh_get_key(pdf_, filespec, key);
      if (name.empty() && q_.oh_is_string(pdf_, n)) name = q_.oh_get_utf8_value(pdf_, n);
      q_.oh_release(pdf_, n);
    }
    const qpdf_oh ef = q_.oh_get_key(pdf_, filespec, "/EF");
    for (const char* key : {"/F", "/UF"}) {
      const qpdf_oh f = q_.oh_get_key(pdf_, ef, key);
      if (q_.oh_is_stream(pdf_, f))
        names.emplace(q_.oh_get_object_id(pdf_, f), name.empty() ? "embedded file" : name);
      q_.oh_release(pdf_, f);
    }
    q_.oh_release(pdf_, ef);
  }

  // The filters a stream's dictionary names, in order, with LZW's early change.
  struct Filter {
    std::string name;
    bool earlyChange = true;
  };
  std::vector<Filter> filters(qpdf_oh dict) {
    std::vector<Filter> out;
    const qpdf_oh f = q_.oh_get_key(pdf_, dict, "/Filter");
    const qpdf_oh parms = q_.oh_get_key(pdf_, dict, "/DecodeParms");
    auto add = [&](qpdf_oh name, qpdf_oh parm) {
      if (!q_.oh_is_name(pdf_, name)) return;
      Filter x{q_.oh_get_name(pdf_, name)};
      if (q_.oh_is_dictionary(pdf_, parm)) {
        const qpdf_oh e = q_.oh_get_key(pdf_, parm, "/EarlyChange");
        if (q_.oh_is_integer(pdf_, e)) x.earlyChange = q_.oh_get_int_value(pdf_, e) != 0;
        q_.oh_release(pdf_, e);
      }
      out.push_back(std::move(x));
    };
    if (q_.oh_is_array(pdf_, f)) {
      // Limits the decoding chain to 32 filters.
      const int n = std::min(q_.oh_get_array_n_items(pdf_, f), 32);
      for (int i = 0; i < n; ++i) {
        const qpdf_oh name = q_.oh_get_array_item(pdf_, f, i);
        // Parameters that are not an array serve for each filter in turn. In that case `parm` is
        // the same handle as `parms`, and the test below keeps it from being released more than
        // once.
        const qpdf_oh parm = q_.oh_is_array(pdf_, parms) ? q_.oh_get_array_item(pdf_, parms, i) : parms;
        add(name, parm);
        q_.oh_release(pdf_, name);
        if (parm != parms) q_.oh_release(pdf_, parm);
      }
    } else {
      add(f, parms);
    }
    q_.oh_release(pdf_, f);
    q_.oh_release(pdf_, parms);
    return out;
  }

  void stream(qpdf_oh oh, const std::string& label) {
    sink_.begin(label);
    unsigned char* raw = nullptr;
    std::size_t rawSize = 0;
    // qpdf_dl_none asks for the bytes as stored, so the decoding below stays under the sink's
    // limits. The buffer is malloc memory that this method must free on both paths.
    if ((q_.oh_get_stream_data(pdf_, oh, qpdf_dl_none, nullptr, &raw, &rawSize) & QPDF_ERRORS) || !raw) {
      std::free(raw);
      sink_.problem("damaged (its data cannot be read)");
      sink_.end(nullptr);
      return;
    }
    std::vector<std::uint8_t> data(raw, raw + rawSize);
    std::free(raw);
    const qpdf_oh dict = q_.oh_get_dict(pdf_, oh);
    const auto chain = filters(dict);
    q_.oh_release(pdf_, dict);
    bool over = false;
    // Each filter's output is the next one's input. With /ASCII85Decode followed by /DCTDecode,
    // the first is undone, the second stops the loop, and the JPEG bytes are handed on.
    for (const Filter& f : chain) {
      std::vector<std::uint8_t> next;
      const PdfOut put = [&](std::span<const std::uint8_t> piece) {
        if (!sink_.allow(piece.size())) return !(over = true);
        next.insert(next.end(), piece.begin(), piece.end());
        return true;
      };
      std::string why;
      if (f.name == "/FlateDecode" || f.name == "/Fl")
        why = inflateInto(data, 15 + 32, put);  // zlib or gzip headers both seen
      else if (f.name == "/LZWDecode" || f.name == "/LZW")
        why = decodeLzw(data, f.earlyChange, put);
      else if (f.name == "/ASCIIHexDecode" || f.name == "/AHx")
        why = decodeAsciiHex(data, put);
      else if (f.name == "/ASCII85Decode" || f.name == "/A85")
        why = decodeAscii85(data, put);
      else if (f.name == "/RunLengthDecode" || f.name == "/RL")
        why = decodeRunLength(data, put);
      else
        break;  // an image's coding, or encryption: scanned as it stands
      if (over) break;
      if (!why.empty()) {
        if (why == kNoZlib) {
          sink_.problem(why);
          // Borrowed from the limit case, so that the part ends without data.
          over = true;
          break;
        }
        // A damaged stream is scanned as far as it decodes, as a reader would show it.
        if (next.empty()) break;
      }
      data = std::move(next);
    }
    const std::span<const std::uint8_t> whole(data);
    sink_.end(over ? nullptr : &whole);
  }

  const QpdfLibrary& q_;
  // Not owned: readPdf cleans it up after read returns.
  qpdf_data pdf_;
  PartSink& sink_;
};

}  // namespace

void readPdf(std::span<const std::uint8_t> file, PartSink& sink) {
  const QpdfLibrary* q = qpdfLibrary();
  if (!q) return sink.problem(kNoQpdf);
  const std::string_view text(reinterpret_cast<const char*>(file.data()), file.size());
  // Without its cross-reference streams the library finds the objects by their own bytes and
  // never inflates anything itself (an object stream would be inflated whole, however large):
  // every stream is decoded here, under the limits. A file with no trailer but its last
  // cross-reference stream's dictionary is given that one.
  std::string patched;
  // Views either the caller's file or `patched`, which is declared outside the loop so that it
  // outlives the second attempt.
  std::span<const std::uint8_t> bytes = file;
  for (int attempt = 0;; ++attempt) {
    qpdf_data pdf = q->init();
    q->silence_errors(pdf);
    q->set_suppress_warnings(pdf, QPDF_TRUE);
    // Has to be set before read_memory, which is where the cross-references are processed.
    q->set_ignore_xref_streams(pdf, QPDF_TRUE);
    const auto r = q->read_memory(pdf, "PDF", reinterpret_cast<const char*>(bytes.data()), bytes.size(), "");
    if (!(r & QPDF_ERRORS)) {
      // The objects are searched for in the original text, also when qpdf was given the patched
      // copy.
      Reader(*q, pdf, sink).read(rawObjects(text));
      q->cleanup(&pdf);
      return;
    }
    const char* detail = q->get_error_message_detail(pdf, q->get_error(pdf));
    // Copied into a string because the message belongs to `pdf`, which is cleaned up next.
    const std::string why = detail && *detail ? detail : "cannot open";
    q->cleanup(&pdf);
    // Limited to the first attempt, so a file that still fails with the added trailer is reported
    // and not tried again.
    if (attempt == 0 && why.find("trailer") != std::string::npos) {
      const std::string dict = lastXrefDictionary(text);
      if (!dict.empty()) {
        patched.reserve(file.size() + dict.size() + 16);
        patched.assign(text);
        // Added at the end, so the offsets of the objects in the file stay as they were.
        patched += "\ntrailer\n" + dict + "\n";
        bytes = {reinterpret_cast<const std::uint8_t*>(patched.data()), patched.size()};
        continue;
      }
    }
    // Encryption is recognised by the word "password" in qpdf's message; other failures are passed
    // on with their text.
    return sink.problem(why.find("password") != std::string::npos ? "encrypted - not scanned"
                                                                   : "damaged (" + why + ")");
  }
}

}  // namespace fenru::scanner
