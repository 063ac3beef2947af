// The board constant names that routing rules may write for numbers.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string_view>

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

// A value of the HMP 2.0 table, of the DNI 6.0 one.
std::optional<int> inRelease(std::optional<int> hmp, std::optional<int> dni) { return definesHmpBuild() ? hmp : dni; }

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
      // The routing kinds and modes, and the D-channel carrier-failure alarms.
      {"SC_VOX", 1},
      {"SC_DTI", 3},
      {"SC_FULLDUP", 0},
      {"SC_HALFDUP", 1},
      {"DTT1_DCHAN_CFA", 0x101},
      {"DTE1_DCHAN_CFA", 0x101},
      // Names the headers define twice.
      {"IN_SERVICE", 2},
      {"CCSET_SIG_BITS", 0x3010},
      {"MEDIA_TYPE_DETECT", 2},
      // Texts are offered, not kept.
      {"PRI_DEV_NAME", std::nullopt},
      {"GCLIB_DEBUG_FILE_NAME", std::nullopt},
      // The voice library and GlobalCall ISDN are HMP 2.0's; IP call
      // control, SS7 and the fax server DNI 6.0's.
      {"DX_CALLP", inRelease(1, std::nullopt)},
      {"TDX_PLAY", inRelease(129, std::nullopt)},
      {"TID_FIRST", inRelease(250, std::nullopt)},
      {"TID_DIAL_LCL", inRelease(250, std::nullopt)},
      {"DG_MAXDIGS", inRelease(31, std::nullopt)},
      {"LEN_DIGBUF", inRelease(31, std::nullopt)},
      {"PM_VLSTR", inRelease(INT32_MIN, std::nullopt)},
      {"GCIS_SET_BEARERCHNL", inRelease(16913, std::nullopt)},
      {"GCIS_SET_DLINK", inRelease(16945, std::nullopt)},
      {"IPSET_MSG_H245", inRelease(std::nullopt, 0x3104)},
      {"S7SET_CCTGRP", inRelease(std::nullopt, 0x7101)},
      {"PRM_DATTYP", inRelease(std::nullopt, -536870912)},
      {"CC_EXT_EVT_CALL_REJECTED", inRelease(2, 111)},
      {"PACKET_TRANSFER_MODE", inRelease(0, 32)},
      // The IP media library of both.
      {"IPMEV_QOS_ALARM", 0x9012},
      {"IPMEV_MODIFYMEDIA_FAIL", 0x9821},
      {"QOSTYPE_NETWORKFAILURE", 0x1001},
      {"TYPE_R4_IPM_BOARD", 527},
  };
  for (const auto& c : cases) EXPECT_EQ(defineValue(c.name), c.value) << '"' << c.name << '"';
}

// The whole table: each name the simulated board headers give, with its
// value, beside the routing and alarm names above; the DNI 6.0 table has
// neither the voice library nor the GlobalCall ISDN names.
TEST(DialogicDefines, HoldsEveryConstantOfTheBoardSoftware) {
  std::size_t names = 0;
  for (const qsim::dlg::NamedConstant& constant : qsim::dlg::constantNames()) {
    const bool inRelease = definesHmpBuild() || (std::string_view(constant.family) != "DX" &&
                                                 std::string_view(constant.name).substr(0, 5) != "GCIS_");
    EXPECT_EQ(defineValue(constant.name), inRelease ? std::optional<int>(constant.value) : std::nullopt)
        << constant.name;
    names += inRelease;
  }
  std::size_t stored = 0;
  const DialogicDefines& defines = DialogicDefines::getInstance();
  for (auto node = defines.begin(); node != defines.end(); ++node)
    if (node->data().defined()) ++stored;
  EXPECT_GE(stored, names);
}

}  // namespace
}  // namespace Quorvel
