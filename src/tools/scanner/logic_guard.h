#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "tools/scanner/signature.h"

namespace fenru::scanner {

// Whether a logical expression can hold only when at least one subsignature marked in `guard`
// has matched. When it can, its other subsignatures need not be looked for in a stream until one
// of those has: "0&1" with 0 marked, "(0|1|2)>1,2" with all but one marked. An expression that
// may hold on counts of zero ("0=0", "0<2") never needs one.
bool needsGuard(std::span<const LogicNode> nodes, const std::vector<bool>& guard);

// How a body is matched: as the stream goes, or afterwards, on the stream read again, once what
// it cannot match without has been seen.
enum Wait : std::uint8_t {
  kGoes = 0,
  // A subsignature, once a guard of its logical signature or a strong part of its own matched.
  kWaitsForGuard = 1,
  kWaitsForPart = 2,  // a signature of its own, once a strong part of its own matched
};

// Whether a body's parts are patterns found in the stream as it goes; not those matched on the
// last bytes of the data, or on a PE file's version information.
inline bool patternsFind(const BodySignature& b) {
  return b.offset.kind != OffsetRule::Kind::FromEnd && b.offset.kind != OffsetRule::Kind::VersionInfo;
}

// The bodies of a set that may wait: the subsignatures of logical signatures that need a guard,
// where the guards are the subsignatures whose every body is `strong` (found by patterns, and all
// its parts on every stream at little cost), and the bodies that are not strong but have a part
// that is (`strongPart`). Per body, its Wait. `guarded` gets, per logical signature, 1 when its
// guards wake subsignatures that wait.
std::vector<std::uint8_t> waitingBodies(const SignatureSet& set, const std::vector<bool>& strong,
                                        const std::vector<bool>& strongPart,
                                        std::vector<std::uint8_t>& guarded);

}  // namespace fenru::scanner
