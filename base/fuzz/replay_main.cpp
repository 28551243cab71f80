// Drives a fuzz target without a fuzzing engine: every corpus file, then a bounded number of
// deterministic random mutations of them. The AFL++ run in scripts/fuzz.sh goes further.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // Reads the whole file, and a file that cannot be opened gives an empty input.
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void mutate(Bytes& input, const std::vector<Bytes>& corpus, std::mt19937_64& rng) {
  // Returns an index in [0, n), and 0 when n is 0, so callers may pass empty sizes.
  auto pick = [&](std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(rng() % n); };
  static constexpr std::uint8_t interesting[] = {0, 1, 0x7f, 0x80, 0xff, '/', ':', '.', '*', '%', '"', '\\', '{', '}', '[', ']', '\n'};
  // Each input gets one to four mutations.
  int rounds = 1 + static_cast<int>(rng() % 4);
  for (int i = 0; i < rounds; ++i) {
    switch (rng() % 6) {
      case 0:
        if (!input.empty()) input[pick(input.size())] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
        break;
      case 1:
        if (!input.empty()) input[pick(input.size())] = interesting[pick(std::size(interesting))];
        break;
      // The position ranges over size + 1, so a byte can also be appended at the end.
      case 2: input.insert(input.begin() + static_cast<long>(pick(input.size() + 1)), interesting[pick(std::size(interesting))]); break;
      case 3:
        if (!input.empty()) input.erase(input.begin() + static_cast<long>(pick(input.size())));
        break;
      // Truncates to a random length from 0 up to the current size.
      case 4: input.resize(pick(input.size() + 1)); break;
      case 5: {
        const Bytes& other = corpus[pick(corpus.size())];
        if (other.empty()) break;
        auto from = pick(other.size());
        // Keeps the splice inside other: with size 5 and from 3, len is 1 or 2.
        auto len = 1 + pick(other.size() - from);
        input.insert(input.begin() + static_cast<long>(pick(input.size() + 1)), other.begin() + static_cast<long>(from),
                     other.begin() + static_cast<long>(from + len));
        break;
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<Bytes> corpus;
  for (int i = 1; i < argc; ++i) {
    std::filesystem::path p(argv[i]);
    if (std::filesystem::is_directory(p)) {
      for (auto& entry : std::filesystem::recursive_directory_iterator(p))
        if (entry.is_regular_file()) corpus.push_back(read_file(entry.path()));
    } else if (std::filesystem::is_regular_file(p)) {
      corpus.push_back(read_file(p));
    }
  }
  // With no corpus files an empty input gives the random loop something to mutate, and insertions
  // grow it from nothing.
  if (corpus.empty()) corpus.push_back({});
  for (auto& input : corpus) LLVMFuzzerTestOneInput(input.data(), input.size());

  long iterations = 20000;
  // atol turns a non-numeric value into 0, which skips the mutation loop.
  if (const char* env = std::getenv("QUINTELL_FUZZ_ITERATIONS")) iterations = std::atol(env);
  // The fixed seed replays the same mutations for the same corpus files in the same order.
  std::mt19937_64 rng(0x5eed);
  for (long i = 0; i < iterations; ++i) {
    Bytes input = corpus[static_cast<std::size_t>(rng() % corpus.size())];
    mutate(input, corpus, rng);
    LLVMFuzzerTestOneInput(input.data(), input.size());
  }
  // Getting here means no input crashed the target, whose return value is ignored.
  std::printf("fuzz replay: %zu corpus inputs and %ld mutations, no crash\n", corpus.size(), iterations);
  return 0;
}
