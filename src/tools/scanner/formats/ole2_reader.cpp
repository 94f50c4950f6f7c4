/*
 * Opens an OLE2 compound file held in memory through libgsf and hands its contents to a PartSink.
 * readOle2 opens the root storage and Reader walks it: storage recurses into child storages,
 * stream reads a leaf piece by piece and ends it as a part, and inside then searches that leaf's
 * bytes for embedded objects. The streams of a VBA storage are kept until its children have been
 * walked, because macros needs the dir stream and the module streams together. The sink steers the
 * walk: allow is asked before a buffer grows, and finished ends the loops early.
 */
#include "tools/scanner/formats/ole2_reader.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "tools/scanner/formats/gsf_library.h"
#include "tools/scanner/formats/vba.h"
#include "tools/scanner/formats/zlib_library.h"

namespace fenru::scanner {

namespace {

// Bounds the recursion of both storage and records: depth 32 is still processed, depth 33 is not.
constexpr int kMaxStorageDepth = 32;
constexpr std::size_t kReadPiece = 64u << 10;

std::uint16_t le16(const std::uint8_t* p) { return std::uint16_t(p[0] | p[1] << 8); }
std::uint32_t le32(const std::uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24; }

// Stream names may begin with a control character ("\x01Ole10Native"); the report shows the
// rest.
std::string shownName(const char* raw) {
  std::string n = raw ? raw : "?";
  // The unsigned parameter keeps bytes of 0x80 and above, as in UTF-8 names, from comparing as
  // negative and being stripped like control characters.
  const auto first = std::find_if(n.begin(), n.end(), [](unsigned char c) { return c >= 0x20; });
  n.erase(n.begin(), first);
  return n.empty() ? "?" : n;
}

// The four-iterator std::equal also compares lengths, so a mere prefix does not match. tolower
// needs the casts because a negative argument is undefined.
bool sameName(const std::string& a, const char* b) {
  return std::equal(a.begin(), a.end(), b, b + std::strlen(b),
                    [](char x, char y) { return std::tolower((unsigned char)x) == std::tolower((unsigned char)y); });
}

class Reader {
 public:
  Reader(const GsfLibrary& gsf, PartSink& sink) : gsf_(gsf), sink_(sink) {}

  // Expects `path` to be empty for the root or to end in '/'. The caller keeps its reference to
  // `dir` and releases it.
  void storage(GsfInfile* dir, const std::string& path, int depth) {
    if (depth > kMaxStorageDepth) return sink_.problem("damaged (storages nested too deep)");
    const int n = gsf_.infile_num_children(dir);
    // A VBA project's storage: its streams are kept for the modules' source.
    const bool project = (path.size() == 4 || (path.size() > 4 && path[path.size() - 5] == '/')) &&
                         sameName(path.substr(path.size() - 4), "VBA/");
    // Filled for a project alone: "Macros/VBA/" counts as one, "MyVBA/" does not, since the
    // character before "VBA/" must be a slash.
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> vba;
    for (int i = 0; i < n && !sink_.finished(); ++i) {
      const std::string name = shownName(gsf_.infile_name_by_index(dir, i));
      GsfInput* child = gsf_.infile_child_by_index(dir, i);
      if (!child) {
        sink_.problem("damaged (cannot open " + path + name + ")");
        continue;
      }
      // libgsf gives a negative child count for a stream, which is how the two kinds are told
      // apart; an empty storage gives 0 and is still walked.
      if (gsf_.infile_num_children(reinterpret_cast<GsfInfile*>(child)) >= 0) {
        storage(reinterpret_cast<GsfInfile*>(child), path + name + "/", depth + 1);
      } else {
        std::vector<std::uint8_t> bytes;
        if (stream(child, path + name, bytes) && !sink_.finished()) {
          inside(path, name, bytes);
          // The move comes last because inside works on a view of these bytes.
          if (project) vba.emplace_back(name, std::move(bytes));
        }
      }
      gsf_.object_unref(child);
    }
    // Waits for the loop to end, as the dir stream may be listed after the modules it describes.
    if (project && !sink_.finished()) macros(path, vba);
  }

 private:
  // Reads one stream whole and scans it as a part; false when it could not be had.
  bool stream(GsfInput* in, const std::string& path, std::vector<std::uint8_t>& bytes) {
    sink_.begin(path);
    const auto size = gsf_.input_size(in);
    bool ok = size >= 0;
    for (gsf_off_t at = 0; ok && at < size;) {
      // A stream of 150000 bytes is read as 65536, 65536 and 18928, so a false size in a damaged
      // file does not cause one huge allocation up front.
      const auto n = std::size_t(std::min<gsf_off_t>(kReadPiece, size - at));
      if (!sink_.allow(n)) {
        sink_.end(nullptr);
        return false;
      }
      const std::size_t was = bytes.size();
      bytes.resize(was + n);
      if (!gsf_.input_read(in, n, bytes.data() + was)) ok = false;
      at += gsf_off_t(n);
    }
    if (!ok) {
      sink_.problem("damaged (its sectors cannot be read)");
      sink_.end(nullptr);
      return false;
    }
    const std::span<const std::uint8_t> data(bytes);
    // An empty stream arrives here with an empty span, not a null pointer: null is kept for a part
    // that was given up.
    sink_.end(&data);
    return true;
  }

  // What some streams hold besides their own bytes.
  void inside(const std::string& path, const std::string& name, std::span<const std::uint8_t> bytes) {
    // shownName has already dropped a leading control character, so the plain name matches.
    if (sameName(name, "Ole10Native")) {
      const NativeObject o = nativeObject(bytes);
      if (!o.data.empty() || !o.name.empty())
        sink_.whole(path + name + " (" + (o.name.empty() ? "object" : o.name) + ")", o.data);
    } else if (sameName(name, "PowerPoint Document")) {
      // Shared by reference through the recursion, so object numbers run on across nested
      // containers.
      int objects = 0;
      records(path + name, bytes, 0, objects);
    }
  }

  // A presentation's records: the embedded objects (ExOleObjStg), deflated or not.
  void records(const std::string& where, std::span<const std::uint8_t> b, int depth, int& objects) {
    if (depth > kMaxStorageDepth) return;
    for (std::size_t pos = 0; pos + 8 <= b.size() && !sink_.finished();) {
      const std::uint16_t verInstance = le16(b.data() + pos);
      const std::uint16_t type = le16(b.data() + pos + 2);
      // A record header is 8 bytes, and the length is cut to what is left: in 100 bytes at
      // position 20, a claimed 500 becomes 72, and the loop then ends at 100.
      const std::size_t length = std::min<std::size_t>(le32(b.data() + pos + 4), b.size() - pos - 8);
      const auto body = b.subspan(pos + 8, length);
      if ((verInstance & 0x0f) == 0x0f) {
        records(where, body, depth + 1, objects);
      } else if (type == 0x1011) {
        const std::string label = where + " (object " + std::to_string(++objects) + ")";
        // The low four bits are the version, the rest the instance: 0x0010 is version 0, instance
        // 1, a deflated object. Four bytes precede its zlib data and are skipped.
        if ((verInstance >> 4) == 1 && body.size() >= 4)
          inflated(label, body.subspan(4));
        else
          sink_.whole(label, body);
      }
      pos += 8 + length;
    }
  }

  void inflated(const std::string& label, std::span<const std::uint8_t> z) {
    sink_.begin(label);
    std::vector<std::uint8_t> out;
    bool over = false;
    const std::string why = inflateInto(z, 15, [&](std::span<const std::uint8_t> piece) {
      // The assignment sets `over` and the negation returns false, which stops the inflating.
      // `over` also keeps that stop from being reported as damage below.
      if (!sink_.allow(piece.size())) return !(over = true);
      out.insert(out.end(), piece.begin(), piece.end());
      return true;
    });
    if (!why.empty() && !over) sink_.problem("damaged (" + why + ")");
    const std::span<const std::uint8_t> data(out);
    sink_.end(over ? nullptr : &data);
  }

  // A VBA storage's modules, their source decompressed.
  void macros(const std::string& path,
              const std::vector<std::pair<std::string, std::vector<std::uint8_t>>>& streams) {
    auto find = [&](const std::string& name) -> const std::vector<std::uint8_t>* {
      for (const auto& [n, b] : streams)
        if (sameName(n, name.c_str())) return &b;
      return nullptr;
    };
    const auto* dirStream = find("dir");
    if (!dirStream || !find("_VBA_PROJECT")) return;
    std::vector<std::uint8_t> dir;
    // The dir stream is capped at 16 MiB here, apart from the sink's limits. If it fails partway,
    // what was decompressed is still searched for modules.
    if (!vbaDecompress(*dirStream, dir, [&](std::size_t n) { return dir.size() + n <= (16u << 20); }).empty() &&
        dir.empty())
      return sink_.problem("damaged (its VBA project cannot be read)");
    for (const VbaModule& m : vbaModules(dir)) {
      if (sink_.finished()) return;
      const auto* code = find(m.stream);
      // An offset equal to the size gives an empty subspan; a larger one would be undefined
      // behaviour in subspan.
      if (!code || m.offset > code->size()) continue;
      sink_.begin(path + m.stream + " (macro source)");
      std::vector<std::uint8_t> source;
      bool over = false;
      const std::string why = vbaDecompress(std::span(*code).subspan(m.offset), source, [&](std::size_t n) {
        return sink_.allow(n) || !(over = true);
      });
      if (!why.empty() && source.empty()) sink_.problem("damaged (" + why + ")");
      const std::span<const std::uint8_t> data(source);
      sink_.end(over ? nullptr : &data);
    }
  }

  const GsfLibrary& gsf_;
  PartSink& sink_;
};

}  // namespace

NativeObject nativeObject(std::span<const std::uint8_t> s) {
  // size, flags, label, path, then a temporary path and the data, each with its length first
  if (s.size() < 6) return {};
  std::size_t pos = 6;
  // Returns the text up to the next NUL and moves `pos` past that NUL, so `pos` is at most
  // s.size().
  auto cString = [&]() -> std::optional<std::string> {
    const auto end = std::find(s.begin() + std::ptrdiff_t(pos), s.end(), 0);
    if (end == s.end()) return std::nullopt;
    std::string v(s.begin() + std::ptrdiff_t(pos), end);
    pos = std::size_t(end - s.begin()) + 1;
    return v;
  };
  const auto label = cString();
  if (!label || !cString() || pos + 8 > s.size()) return {};
  pos += 4;
  const std::uint32_t tempLength = le32(s.data() + pos);
  pos += 4;
  // Comparing with the remaining size avoids a sum that could wrap. Four bytes must be left after
  // the temporary path for the data's length.
  if (tempLength > s.size() - pos || s.size() - pos - tempLength < 4) return {};
  pos += tempLength;
  const std::uint32_t size = le32(s.data() + pos);
  pos += 4;
  if (size > s.size() - pos) return {};
  // The data is a view into `s`, so it lives no longer than the caller's bytes.
  return {*label, s.subspan(pos, size)};
}

void readOle2(std::span<const std::uint8_t> file, PartSink& sink) {
  const GsfLibrary* gsf = gsfLibrary();
  if (!gsf) return sink.problem(kNoGsf);
  // FALSE leaves the buffer with the caller, so `file` must stay valid until both objects are
  // released.
  GsfInput* in = gsf->input_memory_new(file.data(), gsf_off_t(file.size()), FALSE);
  if (!in) return sink.problem("damaged (cannot open)");
  GError* err = nullptr;
  GsfInfile* ole = gsf->infile_msole_new(in, &err);
  if (!ole) {
    sink.problem(std::string("damaged (") + (err && err->message ? err->message : "not a compound file") + ")");
    if (err) gsf->error_free(err);
    gsf->object_unref(in);
    return;
  }
  Reader(*gsf, sink).storage(ole, "", 0);
  gsf->object_unref(ole);
  gsf->object_unref(in);
}

}  // namespace fenru::scanner
