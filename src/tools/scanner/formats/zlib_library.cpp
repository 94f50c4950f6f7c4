/*
 * Loads zlib at run time and inflates a buffer in pieces of at most 64 KB, each handed to a
 * callback. The result is an empty string at the end of the stream or when the callback stops it,
 * and a reason otherwise.
 */
#include "tools/scanner/formats/zlib_library.h"

#include <vector>

#include "tools/scanner/shared_library.h"

namespace fenru::scanner {

namespace {

const ZlibLibrary* load() {
  void* lib = openLibrary(FENRU_LIBZ);
  if (!lib) return nullptr;
  static ZlibLibrary calls;
  // inflateInit2 is a macro in zlib's header; the exported function has the trailing underscore
  // and also takes the version and struct size.
  bool ok = bindCall(lib, "inflateInit2_", calls.inflateInit2_);
  ok = bindCall(lib, "inflate", calls.inflate) && ok;
  ok = bindCall(lib, "inflateEnd", calls.inflateEnd) && ok;
  ok = bindCall(lib, "crc32", calls.crc32) && ok;
  return ok ? &calls : nullptr;
}

}  // namespace

const ZlibLibrary* zlibLibrary() { return loadedOnce(&load); }

std::string inflateInto(std::span<const std::uint8_t> in, int windowBits,
                        const std::function<bool(std::span<const std::uint8_t>)>& out) {
  const ZlibLibrary* z = zlibLibrary();
  if (!z) return kNoZlib;
  z_stream s{};
  if (z->inflateInit2_(&s, windowBits, ZLIB_VERSION, int(sizeof(z_stream))) != Z_OK)
    return "cannot start inflating";
  std::vector<std::uint8_t> piece(64u << 10);
  s.next_in = const_cast<Bytef*>(in.data());
  std::string why;
  std::size_t left = in.size();
  for (;;) {
    // zlib counts its input in 32 bits.
    const auto take = std::min<std::size_t>(left, 1u << 30);
    s.avail_in = uInt(take);
    s.next_out = piece.data();
    s.avail_out = uInt(piece.size());
    const int r = z->inflate(&s, Z_NO_FLUSH);
    // avail_in now holds what was not consumed, so only the used bytes are taken off.
    left -= take - s.avail_in;
    const std::size_t made = piece.size() - s.avail_out;
    if (made && !out({piece.data(), made})) break;
    if (r == Z_STREAM_END) break;
    // Z_BUF_ERROR means no progress was possible; it is final only once the input is used up and
    // nothing came out.
    if (r == Z_BUF_ERROR && left == 0 && made == 0) {
      why = "cut short";
      break;
    }
    if (r != Z_OK && r != Z_BUF_ERROR) {
      why = s.msg ? s.msg : "bad deflate data";
      break;
    }
  }
  z->inflateEnd(&s);
  return why;
}

}  // namespace fenru::scanner
