// Configuration reads: the value parser, lookups in the configurations at
// catalogue size and in the process's configuration under its lock, and
// reading a properties file against the catalogue.
#include <benchmark/benchmark.h>

#include <sstream>
#include <string>
#include <vector>

#include <quorvel/ParameterHashMap>
#include <quorvel/ParameterInfoDB>
#include <quorvel/ParameterTrie>
#include <quorvel/ParameterValue>
#include <quorvel/RWGlobalConfig>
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
BENCHMARK_TEMPLATE(Lookup, Quorvel::ParameterTrie)->Arg(250)->Arg(5000);

// Every read of the process's configuration takes its read lock.
void GlobalConfigLookup(benchmark::State& state) {
  const auto& config = Quorvel::RWGlobalConfig::getInstance();
  config->setIntParameter("quorvel.sip.TimerT1", 500);
  int value = 0;
  for (auto _ : state) benchmark::DoNotOptimize(config->getIntParameter("quorvel.sip.TimerT1", value));
}
BENCHMARK(GlobalConfigLookup)->ThreadRange(1, 8);

// A file that sets every catalogued parameter that has a default.
void ReadPropertiesFile(benchmark::State& state) {
  const Quorvel::ParameterInfoDB& catalogue = Quorvel::ParameterInfoDB::getInstance();
  std::vector<Quorvel::NamedParameterInfo> all;
  catalogue.retrieve("", all);
  std::ostringstream text;
  for (const auto& info : all) {
    if (info.m_defaultValue.defined()) text << info.m_strName << " = " << info.m_defaultValue << '\n';
  }
  for (auto _ : state) {
    std::istringstream in(text.str());
    Quorvel::ParameterTrie trie;
    trie.read(in, catalogue, '\n');
    benchmark::DoNotOptimize(trie);
  }
}
BENCHMARK(ReadPropertiesFile);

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
