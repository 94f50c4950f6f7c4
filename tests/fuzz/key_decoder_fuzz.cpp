// The key decoder on arbitrary terminal bytes and pauses. Every key it yields is one character
// or an extended key ("\0" + scan code), and once the Esc timeout has passed nothing waits.
#include "console/key_decoder.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace fenru;
  // 0xFE n: n milliseconds pass (0xFE is never a byte of a key, so nothing is lost by it).
  KeyDecoder d;
  std::string fed;
  auto check = [&] {
    while (auto key = d.next()) {
      FUZZ_CHECK(key->size() == 1 || (key->size() == 2 && (*key)[0] == '\0'),
                 "key " + fuzz::shown(*key) + " from " + fuzz::shown(fed));
      FUZZ_CHECK(*key != std::string(1, '\0'), fuzz::shown(fed));
    }
  };
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0xFE && i + 1 < size) {
      d.elapse(data[++i]);
    } else {
      d.feed(data[i]);
      fed += static_cast<char>(data[i]);
    }
    check();
  }
  d.elapse(KeyDecoder::kEscTimeoutMs);
  check();
  FUZZ_CHECK(!d.partial(), "still waiting after the timeout: " + fuzz::shown(fed));
  return 0;
}
