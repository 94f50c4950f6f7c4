#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tools/scanner/digest_library.h"
#include "tools/scanner/pe_layout.h"

namespace fenru::scanner {

// A certificate rule of a .crb file: a certificate known by the SHA-1 of its subject, the SHA-1
// of its serial number and its RSA modulus, trusted (it makes a file it signed clean) or
// blocked (a file signed with it in its chain is found by the rule's name). The usages say what
// a trusted certificate is trusted for.
struct CertRule {
  std::string name;
  bool trusted = false;
  std::array<std::uint8_t, 20> subject{}, serial{};
  bool serialGiven = false;
  std::vector<std::uint8_t> modulus;
  bool codeSign = false, timeSign = false, certSign = false;
  bool operator==(const CertRule&) const = default;
};

// Authenticode's digests of a PE file (SHA-1 and SHA-256), taken as the stream passes: all of
// it but the header's checksum, the certificate table's entry and the table itself.
class AuthenticodeDigest {
 public:
  // False: the file has no certificate table (or a digest cannot start).
  bool start(const PeLayout& pe);
  bool active() const { return active_; }
  void add(std::uint64_t at, std::span<const std::uint8_t> block);
  // Where the certificate table lies in the file.
  std::uint64_t tableFrom() const { return tableFrom_; }
  std::uint64_t tableTo() const { return tableTo_; }
  // The digest by the algorithm's kind (kSha1, kSha256); nullopt when it failed.
  std::optional<std::string> done(int kind);

 private:
  bool active_ = false;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> skip_;  // ranges left out, in order
  std::uint64_t tableFrom_ = 0, tableTo_ = 0;
  RunningDigest sha1_, sha256_;
  std::optional<std::string> sha1Done_, sha256Done_;
  bool failed_ = false;
};

// What the certificate rules say of a signed file: the blocked rules whose certificate its
// signature holds, and whether a trusted one vouches for it (its signature sound, its digest
// the file's, and its signer or an issuer of it trusted to sign code).
struct CertVerdict {
  std::vector<std::string> blocked;
  bool trusted = false;
  std::string problem;  // the library could not be loaded
};
CertVerdict checkAuthenticode(std::span<const std::uint8_t> table, AuthenticodeDigest& digest,
                              std::span<const CertRule> rules);

}  // namespace fenru::scanner
