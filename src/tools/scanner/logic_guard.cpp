#include "tools/scanner/logic_guard.h"

#include <algorithm>

namespace fenru::scanner {

bool needsGuard(std::span<const LogicNode> nodes, const std::vector<bool>& guard) {
  struct Value {
    bool needs;         // holding means some guard matched
    std::size_t loose;  // leaves below that are no guard
  };
  std::vector<Value> v(nodes.size());
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const auto& n = nodes[i];
    Value x{};
    if (n.op == LogicNode::Op::Subsig) {
      const bool g = n.subsig < guard.size() && guard[n.subsig];
      x = {g, g ? 0u : 1u};
    } else {
      const auto &a = v[n.left], &b = v[n.right];
      x = {n.op == LogicNode::Op::And ? a.needs || b.needs : a.needs && b.needs, a.loose + b.loose};
    }
    if (n.count != LogicNode::Count::None) {
      // A count that holds only on some match below also holds only where the node itself does
      // (what does not hold counts nothing upwards), and on at least that many distinct leaves.
      const bool someMatch = n.count == LogicNode::Count::More ||
                             (n.count == LogicNode::Count::Equal && n.x > 0) || n.distinct > 0;
      x.needs = someMatch && (x.needs || x.loose < std::max<std::uint32_t>(n.distinct, 1));
    }
    v[i] = x;
  }
  return !v.empty() && v.back().needs;
}

std::vector<std::uint8_t> waitingBodies(const SignatureSet& set, const std::vector<bool>& strong,
                                        const std::vector<bool>& strongPart,
                                        std::vector<std::uint8_t>& guarded) {
  const auto& logicals = set.logicals;
  // Per logical signature and subsignature: has a body, and every body is strong.
  std::vector<std::vector<bool>> has(logicals.size()), allStrong(logicals.size());
  for (std::size_t l = 0; l < logicals.size(); ++l) {
    has[l].assign(logicals[l].subsigs, false);
    allStrong[l].assign(logicals[l].subsigs, true);
  }
  for (std::size_t i = 0; i < set.bodies.size(); ++i) {
    const auto& b = set.bodies[i];
    if (b.logical == kUnbounded || b.logical >= logicals.size() || b.subsig >= logicals[b.logical].subsigs)
      continue;
    has[b.logical][b.subsig] = true;
    if (!strong[i]) allStrong[b.logical][b.subsig] = false;
  }
  guarded.assign(logicals.size(), 0);
  std::vector<bool> needs(logicals.size(), false);
  std::vector<std::vector<bool>> guard(logicals.size());
  for (std::size_t l = 0; l < logicals.size(); ++l) {
    guard[l].resize(logicals[l].subsigs);
    for (std::size_t s = 0; s < guard[l].size(); ++s) guard[l][s] = has[l][s] && allStrong[l][s];
    needs[l] = needsGuard(logicals[l].nodes, guard[l]);
  }
  std::vector<std::uint8_t> waits(set.bodies.size(), kGoes);
  for (std::size_t i = 0; i < set.bodies.size(); ++i) {
    const auto& b = set.bodies[i];
    if (b.logical == kUnbounded) {
      if (!strong[i] && strongPart[i] && patternsFind(b)) waits[i] = kWaitsForPart;
      continue;
    }
    if (b.logical >= logicals.size()) continue;
    // What patterns do not find is matched at the end anyway; a guard is found on every stream.
    if (!patternsFind(b) || guard[b.logical][b.subsig]) continue;
    if (needs[b.logical]) {
      waits[i] = kWaitsForGuard;
      guarded[b.logical] = 1;
    } else if (strongPart[i]) {
      waits[i] = kWaitsForGuard;  // its own strong part is guard enough
    }
  }
  return waits;
}

}  // namespace fenru::scanner
