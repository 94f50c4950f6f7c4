/*
 * Opens a database container from a descriptor or from memory, checks its fixed header and the MD5
 * over everything after it, then streams the members out of the archive. Each member handed to the
 * reader is held to the size and SHA-256 its manifest line gives, so nothing can be offered until
 * the manifest is known. An archive that puts a database member first is therefore read in two
 * passes: one looks only for the manifest, and the next starts again from the first member. The
 * header fields and the parsed manifest live in readClamContainer and are shared by its lambdas,
 * while each Pass owns one libarchive handle. Lines go to the reader before their member's
 * checksum is known, whole members only after it.
 */
#include "tools/scanner/clam_container.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <vector>

#include "tools/scanner/archive_library.h"
#include "tools/scanner/avc_format.h"
#include "tools/scanner/digest_library.h"

namespace fenru::scanner {

namespace {

// Serves both as the length of the header read and as the offset at which the checksummed archive
// begins.
constexpr std::size_t kHeaderSize = 512;
// The unit of the checksum reads, of libarchive's own reads and of the buffer in Pass.
constexpr std::size_t kBlock = 1u << 16;
// A line longer than this is handed on in pieces, not held until it ends.
constexpr std::size_t kMaxLine = 16u << 20;

// Dereferences the pointer without a test, so archiveLibrary() must have been found non-null
// first; readClamContainer does that before it builds a Pass.
const ArchiveLibrary& libarchive() { return *archiveLibrary(); }

std::string lowerText(std::string_view s) {
  std::string out(s);
  // The cast matters because std::tolower is undefined for negative values, which a plain char
  // from a non-ASCII name can hold.
  for (auto& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool isManifest(std::string_view name) {
  // The name must be longer than the extension itself: "daily.INFO" is a manifest, a member called
  // just ".info" is not.
  return name.size() > 5 && lowerText(name.substr(name.size() - 5)) == ".info";
}

std::string hexOf(const std::string& digest) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : digest) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// Returns fewer bytes than asked only when the file ends, so a caller can take a short count as
// the end. pread may deliver less than requested, hence the loop, and it leaves the descriptor's
// own position alone.
Result<std::size_t> readAt(int fd, std::uint64_t at, std::span<std::uint8_t> into) {
  std::size_t done = 0;
  while (done < into.size()) {
    ssize_t n = ::pread(fd, into.data() + done, into.size() - done, off_t(at + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error{std::string("cannot read it (") + std::strerror(errno) + ")"};
    if (n == 0) break;
    done += std::size_t(n);
  }
  return done;
}

struct Listed {
  std::uint64_t size = 0;
  std::string sha256;
};
using Manifest = std::map<std::string, Listed>;

// The manifest repeats the header's first five fields and gives every other member's size and
// SHA-256; a signature line (DSIG) may close it.
Result<Manifest> parseManifest(std::string_view text, const std::vector<std::string_view>& header) {
  Manifest listed;
  bool first = true;
  while (!text.empty()) {
    auto nl = text.find('\n');
    auto line = trimLine(text.substr(0, nl));
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    if (first) {
      first = false;
      auto f = splitFields(line, ':');
      // The header must hold at least five fields for this comparison; readClamContainer has
      // already asked for eight.
      if (f.size() < 5 || !std::equal(f.begin(), f.begin() + 5, header.begin()))
        return Error{"damaged: the .info manifest does not match the header"};
      continue;
    }
    if (line.empty() || line.substr(0, 5) == "DSIG:") continue;
    auto f = splitFields(line, ':');
    // A wrong number of fields becomes an empty size, so the one test below covers it and stops
    // before f[2] is read.
    auto size = f.size() == 3 ? decimal(f[1]) : std::nullopt;
    if (!size || f[2].size() != 64 || !hexText(f[2])) return Error{"damaged: bad .info line " + std::string(line)};
    // The digest is kept in lower case because it is later compared as text with what hexOf
    // produces. A name listed twice keeps its last line.
    listed[std::string(f[0])] = {*size, lowerText(f[2])};
  }
  // Still true only when the text had no bytes at all, since the first line, even a blank one,
  // clears it.
  if (first) return Error{"damaged: empty .info manifest"};
  return listed;
}

// One pass over the archive.
class Pass {
 public:
  Pass(std::string_view payload, int fd) {
    a_ = libarchive().read_new();
    libarchive().read_support_filter_gzip(a_);
    libarchive().read_support_format_tar(a_);
    int r;
    // libarchive reads a descriptor from its current position, so every pass has to move it back
    // to the end of the header. In the memory case the payload is not copied by libarchive and
    // must outlive the pass.
    if (fd >= 0) {
      ::lseek(fd, off_t(kHeaderSize), SEEK_SET);
      r = libarchive().read_open_fd(a_, fd, kBlock);
    } else {
      r = libarchive().read_open_memory(a_, payload.data(), payload.size());
    }
    // A constructor cannot return an error, so it is kept here; next() then gives false at once
    // and the caller finds the reason in problem().
    if (r != ARCHIVE_OK) problem_ = "damaged: its archive cannot be opened";
  }
  ~Pass() { libarchive().read_free(a_); }
  // The destructor frees the handle, so a copy would free it twice.
  Pass(const Pass&) = delete;
  Pass& operator=(const Pass&) = delete;

  const std::string& problem() const { return problem_; }
  // The next regular member; false at the end or on damage (problem() says).
  bool next(std::string& name, std::optional<std::uint64_t>& size) {
    if (!problem_.empty()) return false;
    for (;;) {
      archive_entry* e = nullptr;
      const int r = libarchive().read_next_header(a_, &e);
      if (r == ARCHIVE_EOF) return false;
      // libarchive's codes fall as they get worse: a warning is -20, a failure -25 and a fatal
      // error -30. An entry that came with a warning is still usable and goes on.
      if (r < ARCHIVE_WARN) return damaged("bad header");
      // Folders, links and other kinds are passed over. Data left unread needs no draining, as
      // reading the next header skips it.
      if (libarchive().entry_filetype(e) != AE_IFREG) continue;
      const char* p = libarchive().entry_pathname(e);
      name = p ? p : "";
      size.reset();
      if (libarchive().entry_size_is_set(e) && libarchive().entry_size(e) >= 0)
        size = std::uint64_t(libarchive().entry_size(e));
      return true;
    }
  }
  // The member's next block; empty at its end. Nullopt on damage.
  std::optional<std::span<const std::uint8_t>> block() {
    // The buffer is reused, so the span handed back holds only until the next call.
    const la_ssize_t n = libarchive().read_data(a_, buffer_.data(), buffer_.size());
    if (n < 0) {
      damaged("member cut short");
      return std::nullopt;
    }
    return std::span<const std::uint8_t>(buffer_.data(), std::size_t(n));
  }

 private:
  bool damaged(const char* fallback) {
    const char* why = libarchive().error_string(a_);
    problem_ = std::string("damaged archive (") + (why ? why : fallback) + ")";
    return false;
  }
  archive* a_ = nullptr;
  std::string problem_;
  std::vector<std::uint8_t> buffer_ = std::vector<std::uint8_t>(kBlock);
};

// Reads one member to its end with its size and SHA-256 checked, handing its bytes to `take`.
// limit: the most bytes it may give.
Result<std::string> readMember(Pass& pass, const std::string& name, std::uint64_t limit,
                               const std::function<void(std::span<const std::uint8_t>)>& take,
                               std::uint64_t& count) {
  RunningDigest sha;
  if (!sha.start(kSha256)) return Error{kNoDigestLibrary};
  // Set even when the read fails: findManifest compares it with the limit to tell a member that is
  // too long from other damage.
  count = 0;
  for (;;) {
    auto b = pass.block();
    if (!b) return Error{pass.problem()};
    if (b->empty()) break;
    count += b->size();
    // Tested before the block is handed on, so `take` never sees bytes past the limit. With a
    // limit of 100 and a first block of 101 bytes, nothing is delivered; exactly 100 bytes pass.
    if (count > limit) return Error{"damaged: member " + name + " holds more than its " + std::to_string(limit) + " bytes"};
    if (!sha.add(b->data(), b->size())) return Error{kNoDigestLibrary};
    take(*b);
  }
  auto d = sha.done();
  if (!d) return Error{kNoDigestLibrary};
  return hexOf(*d);
}

Result<std::string> readManifestText(Pass& pass, const std::string& name, std::optional<std::uint64_t> size,
                                     const ContainerLimits& limits) {
  // A size claimed in the tar header can refuse the manifest before any of it is read. Where no
  // size is set, the limit given to readMember does the same while reading.
  if (size && *size > limits.maxManifest)
    return Error{"damaged: its .info manifest claims " + std::to_string(*size) + " bytes"};
  std::string text;
  std::uint64_t count = 0;
  auto r = readMember(pass, name, limits.maxManifest,
                      [&](std::span<const std::uint8_t> b) { text.append(reinterpret_cast<const char*>(b.data()), b.size()); },
                      count);
  if (!r) return r.error();
  return text;
}

}  // namespace

Result<void> readClamContainer(std::string_view name, const ContainerBytes& bytes, const MemberReader& reader,
                               const ContainerLimits& limits) {
  // Without a dot rfind gives npos, which min turns into the length of the name, so the kind is
  // empty: "daily.CLD" gives ".cld", "daily" gives "".
  const std::string kind = lowerText(name.substr(std::min(name.size(), name.rfind('.'))));
  std::string headerText(kHeaderSize, '\0');
  if (bytes.fd >= 0) {
    auto n = readAt(bytes.fd, 0, {reinterpret_cast<std::uint8_t*>(headerText.data()), kHeaderSize});
    if (!n) return n.error();
    if (*n < kHeaderSize) return Error{"too short for a database container"};
  } else {
    if (bytes.memory.size() < kHeaderSize) return Error{"too short for a database container"};
    headerText = std::string(bytes.memory.substr(0, kHeaderSize));
  }
  const std::string_view payload = bytes.fd >= 0 ? std::string_view() : bytes.memory.substr(kHeaderSize);
  auto header = trimLine(headerText);
  // These fields are views into headerText, which has to stay unchanged while they are used;
  // parseManifest still compares them much later.
  auto h = splitFields(header, ':');
  if (h.size() < 8 || h[0] != "ClamAV-VDB") return Error{"not a database container (bad header)"};
  if (!decimal(h[2]) || !decimal(h[3]) || !decimal(h[4])) return Error{"bad container header (version, count or level)"};
  // Only a .cld may carry "X" in place of a checksum; any other kind with it is refused in the
  // else branch.
  if (h[5] != "X") {
    if (h[5].size() != 32 || !hexText(h[5])) return Error{"bad container header (checksum)"};
    RunningDigest md5;
    if (!md5.start(kMd5)) return Error{kNoDigestLibrary};
    if (bytes.fd >= 0) {
      std::vector<std::uint8_t> block(kBlock);
      // A read may come back short at the end of the file; the next one then gives 0 and ends the
      // loop.
      for (std::uint64_t at = kHeaderSize;;) {
        auto n = readAt(bytes.fd, at, block);
        if (!n) return n.error();
        if (*n == 0) break;
        if (!md5.add(block.data(), *n)) return Error{kNoDigestLibrary};
        at += *n;
      }
    } else if (!md5.add(payload.data(), payload.size())) {
      return Error{kNoDigestLibrary};
    }
    auto d = md5.done();
    if (!d) return Error{kNoDigestLibrary};
    if (lowerText(h[5]) != hexOf(*d)) return Error{"damaged: the checksum in its header does not match its contents"};
  } else if (kind != ".cld") {
    return Error{"bad container header (no checksum)"};
  }
  // Has to stand before the first Pass, whose constructor uses the library without testing for it.
  if (!archiveLibrary()) return Error{"cannot load the archive library"};

  // The manifest normally follows COPYING. Where a database member comes first, the manifest
  // is looked for before anything is read, within limits.maxBeforeManifest bytes.
  std::optional<Manifest> manifest;
  // Fills the shared manifest on a pass of its own. Members in front of it are read and thrown
  // away, their bytes counted against the budget.
  auto findManifest = [&]() -> Result<void> {
    Pass pass(payload, bytes.fd);
    std::string member;
    std::optional<std::uint64_t> size;
    std::uint64_t skipped = 0;
    while (pass.next(member, size)) {
      if (member.find('/') != std::string::npos) return Error{"member " + member + " lies in a folder"};
      if (isManifest(member)) {
        auto text = readManifestText(pass, member, size, limits);
        if (!text) return text.error();
        auto m = parseManifest(*text, h);
        if (!m) return m.error();
        manifest = std::move(*m);
        return {};
      }
      std::uint64_t count = 0;
      // What is left of the budget: with 256 MB allowed and 200 MB skipped, the next member may
      // give 56 MB. The min keeps the unsigned subtraction from wrapping.
      const std::uint64_t room = limits.maxBeforeManifest - std::min(skipped, limits.maxBeforeManifest);
      auto r = readMember(pass, member, room, [](std::span<const std::uint8_t>) {}, count);
      if (!r && count > room)
        return Error{"damaged: no .info manifest within its first " + std::to_string(limits.maxBeforeManifest >> 20) + " MB"};
      if (!r) return r.error();
      skipped += count;
    }
    if (!pass.problem().empty()) return Error{pass.problem()};
    return Error{"damaged: no .info manifest"};
  };

  // One pass with the members in the order of the archive; false when it must start again,
  // the manifest found first.
  auto run = [&](Pass& pass, bool& sawManifest) -> Result<bool> {
    std::string member;
    std::optional<std::uint64_t> size;
    struct Early {
      std::string name, sha256;
      std::uint64_t size;
    };
    std::vector<Early> early;  // COPYING before the manifest, checked once it is read
    while (pass.next(member, size)) {
      if (member.find('/') != std::string::npos) return Error{"member " + member + " lies in a folder"};
      if (isManifest(member)) {
        // The flag is per pass while the manifest outlives it, so a second pass, which starts with
        // the manifest known, still notices a duplicate.
        if (sawManifest) return Error{"damaged: two .info manifests"};
        sawManifest = true;
        auto text = readManifestText(pass, member, size, limits);
        if (!text) return text.error();
        // On a second pass the manifest is already parsed; its member is read again but the text
        // is not used.
        if (!manifest) {
          auto m = parseManifest(*text, h);
          if (!m) return m.error();
          manifest = std::move(*m);
        }
        for (const auto& e : early) {
          auto it = manifest->find(e.name);
          // An early COPYING that the manifest does not list is let through, as a later one is.
          if (it != manifest->end() && (it->second.size != e.size || it->second.sha256 != e.sha256))
            return Error{"damaged: member " + e.name + " fails its checksum"};
        }
        continue;
      }
      if (!manifest) {
        if (member != "COPYING") {
          // Looked for on a pass of its own; then this one starts again from the first member.
          if (auto r = findManifest(); !r) return r.error();
          // The search has moved the position of the descriptor that this pass reads from too, so
          // this pass must not read on. The reader has been offered nothing yet, because that
          // needs a manifest, so starting again delivers nothing twice.
          return false;
        } else {
          std::uint64_t count = 0;
          auto sha = readMember(pass, member, limits.maxManifest, [](std::span<const std::uint8_t>) {}, count);
          if (!sha) return sha.error();
          early.push_back({member, *sha, count});
          continue;
        }
      }
      auto it = manifest->find(member);
      if (it == manifest->end()) {
        if (member == "COPYING") continue;  // builders leave it unlisted
        return Error{"damaged: member " + member + " is not in the .info manifest"};
      }
      const std::uint64_t listed = it->second.size;
      if (size && *size != listed)
        return Error{"damaged: member " + member + " claims " + std::to_string(*size) + " bytes where its .info says " +
                     std::to_string(listed)};
      // Skip only means that the bytes are not handed over: the member is still read to its end
      // and checked.
      const auto take = member == "COPYING" ? MemberReader::Take::Skip : reader.start(member, listed);
      // Only a member kept whole is limited. Line by line, no more than the unfinished tail is
      // held, however long the member. The test also comes before the reserve, which then asks for
      // at most maxHeld bytes.
      if (take == MemberReader::Take::Whole && listed > limits.maxHeld)
        return Error{"member " + member + " too large to load (" + std::to_string(listed) + " bytes)"};
      std::string whole, pending;
      if (take == MemberReader::Take::Whole) whole.reserve(listed);
      int line = 1;
      auto hand = [&](std::string_view lines) {
        reader.lines(member, lines, line);
        line += int(std::count(lines.begin(), lines.end(), '\n'));
      };
      std::uint64_t count = 0;
      auto sha = readMember(
          pass, member, listed,
          [&](std::span<const std::uint8_t> b) {
            const std::string_view piece(reinterpret_cast<const char*>(b.data()), b.size());
            if (take == MemberReader::Take::Whole) whole.append(piece);
            if (take != MemberReader::Take::Lines) return;
            pending.append(piece);
            const auto cut = piece.rfind('\n');
            if (cut == std::string_view::npos && pending.size() < kMaxLine) return;
            // Hands on everything up to the last line end. With "ab" pending and the piece
            // "c\nde", pending has 6 bytes, the piece 4 and the cut is 1, so 6 - 4 + 1 + 1 = 4
            // bytes go out ("abc\n") and "de" waits.
            const std::size_t upTo =
                cut == std::string_view::npos ? pending.size() : pending.size() - piece.size() + cut + 1;
            hand(std::string_view(pending).substr(0, upTo));
            pending.erase(0, upTo);
          },
          count);
      if (!sha) return sha.error();
      // readMember has already refused a member that is too long, so the count catches one that
      // ends early.
      if (count != listed || *sha != it->second.sha256) return Error{"damaged: member " + member + " fails its checksum"};
      // A last line without a line end is still pending here and goes out only once the checksum
      // held.
      if (take == MemberReader::Take::Lines && !pending.empty()) hand(pending);
      if (take == MemberReader::Take::Whole) reader.whole(member, std::move(whole));
    }
    // next() gives false both at the end of the archive and on damage; only the problem text tells
    // them apart.
    if (!pass.problem().empty()) return Error{pass.problem()};
    return true;
  };
  bool sawManifest = false;
  for (int attempt = 0;; ++attempt) {
    Pass pass(payload, bytes.fd);
    sawManifest = false;
    auto done = run(pass, sawManifest);
    if (!done) return done.error();
    // The first attempt may ask for one restart. By the second the manifest is set, so the branch
    // that asks for it cannot be reached again.
    if (*done || attempt > 0) break;
  }
  if (!sawManifest) return Error{"damaged: no .info manifest"};
  return {};
}

}  // namespace fenru::scanner
