#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "tools/scanner/signature.h"

namespace fenru::scanner {

// Part j of the body, its choices included, at data[at].
bool partMatchesAt(const BodySignature& body, std::size_t j, std::span<const std::uint8_t> data,
                   std::size_t at);

// True when the body occurs in data with its first byte at a position from startMin to
// startMax (both inclusive, relative to data), gaps included; toEnd: only where it ends with
// the data. Cost: size of data times the length of the body.
bool matchesFrom(const BodySignature& body, std::span<const std::uint8_t> data,
                 std::size_t startMin, std::size_t startMax, bool toEnd = false);

}  // namespace fenru::scanner
