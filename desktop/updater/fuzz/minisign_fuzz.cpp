// Any bytes as a minisign signature or public key file, plain or base64: parsing must fail
// cleanly, and a parsed signature must never verify against a key that did not make it.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "updater/minisign.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quintell::updater;
  std::string_view text(reinterpret_cast<const char*>(data), size);

  // The committed test key (tests/keys/test.pub).
  static const auto key =
      minisign::parse_public_key("untrusted comment: minisign public key C186E83936A66E08\n"
                                 "RWQIbqY2OeiGwRDQMl3VNpSFI8+xkEuQijAitDpv1jcgGUUN3s6aNRt2\n");
  if (!key) std::abort();

  (void)minisign::parse_public_key(text);
  (void)minisign::decode_public_key(text);
  (void)minisign::decode_signature(text);
  if (auto sig = minisign::parse_signature(text)) {
    static constexpr std::uint8_t payload[] = {'f', 'u', 'z', 'z'};
    if (minisign::verify(*key, *sig, payload)) std::abort();
  }
  return 0;
}
