/*
 * Cuts a file into numbered pieces and joins them again, as run reads from the command line. split
 * settles the list of sizes first and then reads the input straight through, so each piece starts
 * where the one before ended. join gathers the pieces of one base name, checks their numbers and
 * sizes, and builds the result in a temporary file that takes the target's name at the end. Names
 * are compared without regard to case, and failures are returned as a message for the user.
 */
#include "tools/carve/carve.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <memory>
#include <system_error>

#include "dos/drive_map.h"

namespace fenru::carve {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kUsage = "Usage: CARVE /S FILE SIZE[K]  or  CARVE /J FILE";
constexpr std::size_t kBufferSize = 1 << 20;

bool sameName(std::string_view a, std::string_view b) { return dos::upperCase(a) == dos::upperCase(b); }

// The cast matters: isalnum is undefined for a negative char, which bytes above 127 can be.
bool validChar(char c) {
  if (std::isalnum(static_cast<unsigned char>(c))) return true;
  return std::string_view("!#$%&'()-@^_`{}~").find(c) != std::string_view::npos;
}

std::string baseOf(std::string_view file) { return dos::upperCase(file.substr(0, file.find('.'))); }

// Closes a file where the result of closing is of no interest, such as an input; written files go
// through closeFile.
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Copies n bytes from in to out; false on a short read or a failed write.
bool copyBytes(std::FILE* in, std::FILE* out, std::uint64_t n, std::vector<char>& buf) {
  // With the 1048576-byte buffer, a piece of 1433600 bytes goes in chunks of 1048576 and 385024.
  // buf must not be empty, or n would not shrink; n = 0 copies nothing and succeeds.
  while (n > 0) {
    std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(n, buf.size()));
    std::size_t got = std::fread(buf.data(), 1, chunk, in);
    if (got != chunk) return false;
    if (std::fwrite(buf.data(), 1, got, out) != got) return false;
    n -= got;
  }
  return true;
}

// Opens name for writing in folder, replacing a file that differs only in letter case.
FilePtr createFile(const fs::path& folder, const std::string& name) {
  std::error_code ec;
  // Where the file system tells case apart, av.001 would otherwise stay beside the new AV.001. An
  // exact match is left to fopen, which truncates it.
  if (auto old = findName(folder, name); old && *old != name) fs::remove(folder / *old, ec);
  return FilePtr(std::fopen((folder / name).c_str(), "wb"));
}

// Needs a FilePtr that holds a file. release() comes first so that the deleter does not close it a
// second time. Buffered bytes may fail to reach the disk only at this point, so a write counts as
// good after this returns true.
bool closeFile(FilePtr& f) {
  std::FILE* raw = f.release();
  return std::fflush(raw) == 0 && std::fclose(raw) == 0;
}

Error error(std::string message) { return Error{std::move(message)}; }

}  // namespace

std::optional<std::uint64_t> parseSize(std::string_view text) {
  std::uint64_t unit = 1;
  if (!text.empty() && (text.back() == 'K' || text.back() == 'k')) {
    unit = 1024;
    text.remove_suffix(1);
  }
  // Twelve digits keep the arithmetic within 64 bits: 999999999999 * 1024 is about 10^15. A lone
  // "K" is empty by now and is refused too.
  if (text.empty() || text.size() > 12) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  // Zero must not get through: split divides by the size.
  if (n == 0) return std::nullopt;
  return n * unit;
}

// The sizes add up to total: 2500 in pieces of 1000 gives 1000, 1000, 500, and 1000 gives 1000, 0,
// 0. maxPiece must not be 0, or the loop would not end.
std::vector<std::uint64_t> pieceSizes(std::uint64_t total, std::uint64_t maxPiece) {
  std::vector<std::uint64_t> sizes;
  for (std::uint64_t left = total; left > 0; left -= std::min(left, maxPiece))
    sizes.push_back(std::min(left, maxPiece));
  while (sizes.size() < kMinPieces) sizes.push_back(0);
  return sizes;
}

bool isPlainName(std::string_view name) {
  // The name is cut at its first dot, so a second one lands in the extension, where validChar
  // refuses it: A.B.C has the extension "B.C". A trailing dot, as in "AV.", is refused as well.
  std::size_t dot = name.find('.');
  std::string_view base = name.substr(0, dot);
  std::string_view ext = dot == std::string_view::npos ? "" : name.substr(dot + 1);
  if (base.empty() || base.size() > 8 || ext.size() > 3) return false;
  if (dot != std::string_view::npos && ext.empty()) return false;
  return std::all_of(base.begin(), base.end(), validChar) &&
         std::all_of(ext.begin(), ext.end(), validChar);
}

// Three digits at least, padded with zeros, so 7 gives ".007". Numbers up to kMaxPieces keep the
// extension at the four characters join looks for.
std::string pieceName(std::string_view file, std::size_t number) {
  char ext[8];
  std::snprintf(ext, sizeof ext, ".%03zu", number);
  return baseOf(file) + ext;
}

// Returns the name as the disk spells it, which callers need to open or remove the file. A folder
// that cannot be read gives nullopt, the same as a name not found.
std::optional<std::string> findName(const fs::path& folder, std::string_view name) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::string entry = it->path().filename().string();
    if (sameName(entry, name)) return entry;
  }
  return std::nullopt;
}

Result<Report> split(const fs::path& folder, std::string_view file, std::uint64_t maxPiece) {
  if (!isPlainName(file)) return error("Invalid file name - " + std::string(file));
  std::optional<std::string> input = findName(folder, file);
  std::error_code ec;
  if (!input || !fs::is_regular_file(folder / *input, ec))
    return error("File not found - " + dos::upperCase(file));
  const std::uint64_t total = fs::file_size(folder / *input, ec);
  if (ec) return error("Cannot read " + dos::upperCase(file));

  // Counted before the sizes are listed: a huge file at a tiny size would not fit in memory.
  if (total / maxPiece + (total % maxPiece != 0) > kMaxPieces)
    return error("Too many pieces for " + dos::upperCase(file) + " - use a larger size");
  const std::vector<std::uint64_t> sizes = pieceSizes(total, maxPiece);
  // An input such as AV.002 bears the name of one of its own pieces. This is tested before a piece
  // is opened, as opening it for writing would empty the input.
  for (std::size_t i = 1; i <= sizes.size(); ++i)
    if (sameName(pieceName(file, i), *input))
      return error("Piece " + pieceName(file, i) + " would overwrite " + dos::upperCase(file));

  FilePtr in(std::fopen((folder / *input).c_str(), "rb"));
  if (!in) return error("Cannot read " + dos::upperCase(file));
  std::vector<char> buf(kBufferSize);
  Report report;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    const std::string name = pieceName(file, i + 1);
    FilePtr out = createFile(folder, name);
    bool ok = out && copyBytes(in.get(), out.get(), sizes[i], buf);
    // Closing is part of the write, and closeFile stands left of && so that it runs after a failed
    // copy too.
    if (out) ok = closeFile(out) && ok;
    if (!ok) {
      // Half a set is worse than none: the join would take it without complaint.
      for (std::size_t j = 0; j <= i; ++j) fs::remove(folder / pieceName(file, j + 1), ec);
      return error("Write error on " + name + " - no pieces written");
    }
    report.lines.push_back(name + "  " + std::to_string(sizes[i]) + " bytes");
  }
  for (std::size_t i = sizes.size() + 1; i <= kMaxPieces; ++i) {
    std::optional<std::string> stale = findName(folder, pieceName(file, i));
    if (!stale) break;
    fs::remove(folder / *stale, ec);
    report.lines.push_back("Removed old piece " + dos::upperCase(*stale));
  }
  report.lines.push_back(dos::upperCase(file) + " (" + std::to_string(total) + " bytes) split into " +
                         std::to_string(sizes.size()) + " pieces");
  return report;
}

Result<Report> join(const fs::path& folder, std::string_view file) {
  if (!isPlainName(file)) return error("Invalid file name - " + std::string(file));

  // Every piece on hand, by number, so a gap is told from the end of the set.
  std::vector<std::string> pieces(kMaxPieces + 1);
  std::size_t last = 0;
  const std::string base = baseOf(file);
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::string entry = it->path().filename().string();
    std::string key = dos::upperCase(entry);
    // The base, a dot and three more characters. Together with the digit test below this keeps n
    // from 0 to 999, so it fits the index range of pieces.
    if (key.size() != base.size() + 4 || key.compare(0, base.size(), base) != 0 ||
        key[base.size()] != '.')
      continue;
    std::string digits = key.substr(base.size() + 1);
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    std::size_t n = std::stoul(digits);
    if (n == 0 || !fs::is_regular_file(it->path())) continue;
    pieces[n] = entry;
    last = std::max(last, n);
  }
  // Pieces 1, 2 and 4 report .003 as missing. The lower limit of 1 makes an empty set report .001
  // instead of joining nothing.
  for (std::size_t n = 1; n <= std::max<std::size_t>(last, 1); ++n)
    if (pieces[n].empty()) return error("Missing piece " + pieceName(file, n));
  // This happens when the target has a number for its extension, as in /J AV.002.
  for (std::size_t n = 1; n <= last; ++n)
    if (sameName(pieces[n], file))
      return error("Piece " + dos::upperCase(pieces[n]) + " would be overwritten by the join");

  // A set is full pieces, one shorter rest, then empty ones: anything else is a damaged copy.
  std::vector<std::uint64_t> sizes(last + 1);
  for (std::size_t n = 1; n <= last; ++n) sizes[n] = fs::file_size(folder / pieces[n], ec);
  std::size_t shortAt = 0;
  for (std::size_t n = 2; n <= last; ++n) {
    // Piece 1 sets the full size. Sizes 100, 100, 40, 0 pass. With 100, 40, 100 the short piece 2
    // is blamed once data follows it, and with 40, 100 piece 2 is blamed for being larger than the
    // first.
    std::size_t bad = sizes[n] > sizes[1] ? n : (shortAt && sizes[n] > 0) ? shortAt : 0;
    if (bad)
      return error("Piece " + pieceName(file, bad) +
                   " has the wrong size - damaged or incomplete copy");
    if (!shortAt && sizes[n] < sizes[1]) shortAt = n;
  }

  // Written under another name, so a piece that fails to copy does not leave a half-built target.
  const fs::path temp = folder / ".carve-join.tmp";
  FilePtr out(std::fopen(temp.c_str(), "wb"));
  if (!out) return error("Cannot create " + dos::upperCase(file));
  std::vector<char> buf(kBufferSize);
  std::uint64_t total = 0;
  bool ok = true;
  for (std::size_t n = 1; n <= last && ok; ++n) {
    FilePtr in(std::fopen((folder / pieces[n]).c_str(), "rb"));
    ok = in && copyBytes(in.get(), out.get(), sizes[n], buf);
    total += sizes[n];
  }
  // The file has to be closed before the rename, so that its last bytes are written and their
  // failure is noticed.
  ok = closeFile(out) && ok;
  if (ok) {
    // Removes an old target spelled in another case; one with the exact name is replaced by the
    // rename.
    if (auto old = findName(folder, file); old && *old != dos::upperCase(file)) fs::remove(folder / *old, ec);
    fs::rename(temp, folder / dos::upperCase(file), ec);
  }
  // After a good copy, ec holds the result of the rename, which sets or clears it.
  if (!ok || ec) {
    fs::remove(temp, ec);
    return error("Write error on " + dos::upperCase(file));
  }
  Report report;
  report.lines.push_back(std::to_string(last) + " pieces joined into " + dos::upperCase(file) + " (" +
                         std::to_string(total) + " bytes)");
  return report;
}

// The switch may be in either case, but the number of arguments must be exact. Usage is returned
// as an error, so main prints it to stderr and exits with 1.
Result<Report> run(const fs::path& folder, const std::vector<std::string>& args) {
  if (args.empty()) return error(std::string(kUsage));
  const std::string sw = dos::upperCase(args[0]);
  if (sw == "/S" && args.size() == 3) {
    std::optional<std::uint64_t> size = parseSize(args[2]);
    if (!size) return error("Invalid piece size - " + args[2]);
    return split(folder, args[1], *size);
  }
  if (sw == "/J" && args.size() == 2) return join(folder, args[1]);
  return error(std::string(kUsage));
}

}  // namespace fenru::carve
