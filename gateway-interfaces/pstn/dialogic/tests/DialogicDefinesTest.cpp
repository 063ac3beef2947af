// The board constant names that routing rules may write for numbers.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

#include <dlgsim/control.h>

#include "DialogicDefines.h"

namespace Quorvel {
namespace {

bool definesHmpBuild() { return qsim::dlg::release() == qsim::dlg::Release::Hmp200; }

// The value of a name, or nothing when the table does not hold it as INT.
std::optional<int> defineValue(const char* name) {
  ParameterValue value;
  DialogicDefines::getInstance().getParameter(name, value);
  if (value.getType() != ParameterValue::INT_TYPE) return std::nullopt;
  return static_cast<int>(value);
}

TEST(DialogicDefines, NamesMatchExactlyWithTheirValues) {
  const struct {
    const char* name;
    std::optional<int> value;
  } cases[] = {
      {"GCADDRPLAN_ISDN", 2},
      {"gcaddrplan_isdn", std::nullopt},
      {"GCADDRPLAN_ISDN ", std::nullopt},
      {"GCADDRPLAN", std::nullopt},
      {"", std::nullopt},
      {"EV_ASYNC", 32768},
      {"GC_ERROR", -1},
      {"GCMKCALLBLK_DEFAULT", 255},
      {"GCSET_CHAN_CAPABILITY", 4100},
      {"GCCAP_AUDIO_g711Alaw64k", 101},
      {"BEAR_RATE_64KBPS", 16},
      {"DX_CALLP", 1},
      {"GCIS_SET_BEARERCHNL", definesHmpBuild() ? std::optional<int>(16913) : std::nullopt},
      {"CC_EXT_EVT_CALL_REJECTED", definesHmpBuild() ? 2 : 111},
      {"PM_VLSTR", definesHmpBuild() ? std::optional<int>(INT32_MIN) : std::nullopt},
      {"IPMEV_QOS_ALARM", definesHmpBuild() ? std::optional<int>(0x9012) : std::nullopt},
      {"IPMEV_MODIFYMEDIA_FAIL", definesHmpBuild() ? std::optional<int>(0x9821) : std::nullopt},
      {"QOSTYPE_NETWORKFAILURE", definesHmpBuild() ? std::optional<int>(0x1001) : std::nullopt},
      {"TYPE_R4_IPM_BOARD", definesHmpBuild() ? std::optional<int>(527) : std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(defineValue(c.name), c.value) << '"' << c.name << '"';
}

TEST(DialogicDefines, HoldsEveryConstantOfTheBoardSoftwareAndNothingElse) {
  std::size_t names = 0;
  for (const qsim::dlg::NamedConstant& constant : qsim::dlg::constantNames()) {
    EXPECT_EQ(defineValue(constant.name), constant.value) << constant.name;
    ++names;
  }
  std::size_t stored = 0;
  const DialogicDefines& defines = DialogicDefines::getInstance();
  for (auto node = defines.begin(); node != defines.end(); ++node)
    if (node->data().defined()) ++stored;
  EXPECT_EQ(stored, names);
}

}  // namespace
}  // namespace Quorvel
