// Configuration reads: the value parser, and lookups in the trie
// configuration and the hash-map configuration at catalogue size.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include <quorvel/ParameterHashMap>
#include <quorvel/ParameterValue>
#include <quorvel/TrieConfiguration>

namespace {

// Dotted names sharing their beginnings, as real parameter names do.
std::vector<std::string> names(std::size_t count) {
  static const char* const families[] = {"quorvel.sip.", "quorvel.pstn.", "quorvel.gw.", "quorvel.thread.",
                                         "log4cplus.appender."};
  std::vector<std::string> out;
  for (std::size_t n = 0; n < count; ++n) out.push_back(families[n % 5] + std::string("param") + std::to_string(n));
  return out;
}

template <class Config>
void Lookup(benchmark::State& state) {
  const auto all = names(static_cast<std::size_t>(state.range(0)));
  Config config;
  for (std::size_t n = 0; n < all.size(); ++n) config.setIntParameter(all[n].c_str(), static_cast<int>(n));
  std::size_t at = 0;
  int value = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(config.getIntParameter(all[at].c_str(), value));
    at = (at + 1) % all.size();
  }
}
BENCHMARK_TEMPLATE(Lookup, Quorvel::TrieConfiguration)->Arg(250)->Arg(5000);
BENCHMARK_TEMPLATE(Lookup, Quorvel::ParameterHashMap)->Arg(250)->Arg(5000);

void ParseValue(benchmark::State& state) {
  const char* const texts[] = {"42", "0x1F", "2.5", "true", "production mode"};
  Quorvel::ParameterValue value;
  std::size_t at = 0;
  for (auto _ : state) {
    value.initFromText(texts[at], Quorvel::ParameterValue::UNDEF_TYPE, true);
    benchmark::DoNotOptimize(value);
    at = (at + 1) % 5;
  }
}
BENCHMARK(ParseValue);

}  // namespace
