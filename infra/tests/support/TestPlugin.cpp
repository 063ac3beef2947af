// One source for the four test plug-ins; TEST_PLUGIN_<kind> picks how the
// creation function behaves.
#include <atomic>
#include <cstdint>

#include <quorvel/ROConfiguration>
#include <quorvel/TSHandle>

#include "TestPlugin.h"

namespace {

std::atomic<int> s_liveObjects{0};

class PluginObject : public TestPlugin {
public:
  explicit PluginObject(int answer) : m_iAnswer(answer) { ++s_liveObjects; }
  ~PluginObject() override { --s_liveObjects; }
  int answer() const override { return m_iAnswer; }

private:
  int m_iAnswer;
};

[[maybe_unused]] PluginObject* make(const Quorvel::TSHandle<Quorvel::ROConfiguration>& config) {
  int answer = 0;
  config->getIntParameter("test.plugin.answer", answer);
  return new PluginObject(answer);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int testPluginLiveObjects() { return s_liveObjects; }

#if !defined(TEST_PLUGIN_NO_LOAD_METHOD)
extern "C" __attribute__((visibility("default"))) std::int32_t LoadMethod(
    TestPlugin** out, const Quorvel::TSHandle<Quorvel::ROConfiguration>& config) {
#if defined(TEST_PLUGIN_GOOD)
  *out = make(config);
  return 0;
#elif defined(TEST_PLUGIN_FAILS)
  // Fails, yet hands an object out: the caller must not leak it.
  *out = make(config);
  return -1;
#elif defined(TEST_PLUGIN_NULL_OBJECT)
  return 0;
#else
#error "TEST_PLUGIN_<kind> not defined"
#endif
}
#endif
