// libFuzzer target: media blocks, QoS threshold blocks and parameter records
// handed to a simulated IP media channel. Each block lies in a heap buffer
// that holds exactly the entries its count promises (none when the count is
// beyond the block's bound), so that ASan catches a read past them. A
// refused request answers -1 and queues nothing; an accepted one completes
// with exactly one event.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dlgsim/ipm.h"

namespace {

void check(bool condition) {
  if (!condition) __builtin_trap();
}

int channel() {
  static const int handle = [] {
    setenv("QUORVEL_SIM_CLOCK", "manual", 0);
    return ipm_Open("ipmB1C1", nullptr, EV_SYNC);
  }();
  return handle;
}

// The input read in order; past its end, zeros.
class Input {
public:
  Input(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
  uint32_t u32() {
    uint32_t value = 0;
    bytes(&value, sizeof value);
    return value;
  }
  void bytes(void* out, size_t count) {
    if (count == 0) return;
    const size_t taken = std::min(count, m_size - m_used);
    if (taken > 0) std::memcpy(out, m_data + m_used, taken);
    std::memset(static_cast<uint8_t*>(out) + taken, 0, count - taken);
    m_used += taken;
  }

private:
  const uint8_t* m_data;
  size_t m_size;
  size_t m_used = 0;
};

// A counted block: the count, then as many entries as it promises within the bound.
template <typename Entry>
std::vector<uint8_t> countedBlock(Input& input, uint32_t bound) {
  const uint32_t count = input.u32();
  const size_t entries = count <= bound ? count : 0;
  std::vector<uint8_t> block(sizeof count + entries * sizeof(Entry));
  std::memcpy(block.data(), &count, sizeof count);
  input.bytes(block.data() + sizeof count, entries * sizeof(Entry));
  return block;
}

// Exactly one completion when accepted, none when refused.
void expectCompletions(int result) {
  const bool completed = sr_waitevt(0) == 0;
  check(completed == (result == 0));
  if (completed) check((sr_getevttype() & 0x9000) != 0 && sr_getevtdev() == channel());
  check(sr_waitevt(0) == SR_TMOUT);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int handle = channel();
  check(handle > 0);
  Input input(data, size);
  const uint32_t call = input.u32() % 4;
  if (call == 0 || call == 1) {
    std::vector<uint8_t> block = countedBlock<IPM_MEDIA>(input, IPM_MAX_MEDIA_ENTRIES);
    const auto* media = reinterpret_cast<const IPM_MEDIA_INFO*>(block.data());
    if (call == 1) {
      expectCompletions(ipm_GetLocalMediaInfo(handle, media, EV_ASYNC));
      return 0;
    }
    const int result = ipm_StartMedia(handle, media, static_cast<int>(input.u32() % 8), EV_ASYNC);
    expectCompletions(result);
    if (result == 0) expectCompletions(ipm_Stop(handle, STOP_MEDIA, EV_ASYNC));
  } else if (call == 2) {
    std::vector<uint8_t> block = countedBlock<IPM_QOS_THRESHOLD>(input, IPM_MAX_QOS_ENTRIES);
    expectCompletions(ipm_SetQoSThreshold(handle, reinterpret_cast<const IPM_QOS_THRESHOLD_INFO*>(block.data()), EV_ASYNC));
  } else {
    const uint32_t id = input.u32();
    const bool withValue = (input.u32() & 1) != 0;
    // The value alone in its buffer: the record points at exactly four bytes.
    std::vector<uint8_t> value(withValue ? sizeof(uint32_t) : 0);
    input.bytes(value.data(), value.size());
    const IPM_PARM_INFO parm{id, withValue ? value.data() : nullptr};
    expectCompletions(ipm_SetParm(handle, &parm, EV_ASYNC));
  }
  return 0;
}
