#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace fenru::scanner {

std::string decodeBase64(std::string_view in);            // skips anything not in the alphabet
std::string decodeQuotedPrintable(std::string_view in);

// One encoded leaf of a message, decoded: base64, quoted-printable, uuencoded (by its header,
// or "begin 644 name" lines in a text), BinHex. Parts in none of these are not delivered:
// their bytes are in the mail file as they are.
struct MailPart {
  std::string label;  // the attachment's file name, or its MIME section number, "section 2.1"
  std::string data;
  bool cut = false;   // decoded only up to the cap: it went on
};

inline constexpr int kMaxMimeNesting = 20;

// Walks a message (or, for a mailbox, every message of it: lines starting "From " begin one)
// through its MIME structure. visit returns false to stop. Returns false when a part was
// nested deeper than kMaxMimeNesting (its inside was not walked).
// cap: the most a part is decoded to (a BinHex run repeats a byte 255 times).
bool forEachMailPart(std::string_view mail, bool mailbox,
                     const std::function<bool(MailPart&&)>& visit, std::size_t cap = ~std::size_t(0));

}  // namespace fenru::scanner
