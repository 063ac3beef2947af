/*
 * Checks that the constant names, the packed feature table and the loaded library all match one
 * release, with release() choosing the expected values at run time and DLGSIM_RELEASE_HMP200
 * choosing the table layout at compile time.
 */
#include <dlfcn.h>

#include <gtest/gtest.h>

#include "dlgsim/control.h"
#include "dlgsim/dx.h"

using namespace qsim::dlg;

TEST(ReleaseNames, BothReleasesHoldTheCommonNamesAndOnlyTheirOwn) {
  EXPECT_EQ(constantValue("EV_ASYNC"), 32768);
  EXPECT_EQ(constantValue("GC_ERROR"), -1);
  EXPECT_EQ(constantValue("GCADDRPLAN_ISDN"), 2);
  // Lookup is exact: a change of case or a trailing blank makes the name unknown.
  EXPECT_EQ(constantValue("gcaddrplan_isdn"), std::nullopt);
  EXPECT_EQ(constantValue("GCADDRPLAN_ISDN "), std::nullopt);
  const bool hmp = release() == Release::Hmp200;
  EXPECT_EQ(constantValue("TDX_QUERYTONE").has_value(), hmp);
  EXPECT_EQ(constantValue("DX_CALLP"), 1);
  EXPECT_EQ(constantValue("GCIS_SET_BEARERCHNL").has_value(), hmp);
  EXPECT_EQ(constantValue("CC_EXT_EVT_CALL_REJECTED"), hmp ? 2 : 111);
  // value_or(0) folds an absent name into the comparison, so the other release expects 0.
  EXPECT_EQ(constantValue("PM_VLSTR").value_or(0), hmp ? -2147483648L : 0);
}

TEST(ReleaseNames, EveryNameIsDefinedOnceWithTheHeaderValue) {
  std::map<std::string, long> seen;
  // emplace reports false for a name already in the map, so a repeated name fails even when both
  // values agree.
  for (const NamedConstant& constant : constantNames())
    EXPECT_TRUE(seen.emplace(constant.name, constant.value).second) << constant.name;
  EXPECT_EQ(seen.at("EGC_SIM_BADLINEDEV"), EGC_SIM_BADLINEDEV);
  EXPECT_EQ(seen.at("ESR_SIM_INSUFBUF"), ESR_SIM_INSUFBUF);
  EXPECT_EQ(seen.at("GCEV_OPENEX"), GCEV_OPENEX);
}

TEST(ReleaseNames, FeatureTableIsThirtyPackedBytesWithTheReleaseTail) {
  static_assert(sizeof(FEATURE_TABLE) == 30);
  static_assert(offsetof(FEATURE_TABLE, ft_receive) == 16);
#if defined(DLGSIM_RELEASE_HMP200)
  EXPECT_EQ(offsetof(FEATURE_TABLE, ft_play_ext), 18u);
  EXPECT_EQ(offsetof(FEATURE_TABLE, ft_record_ext), 22u);
  EXPECT_EQ(offsetof(FEATURE_TABLE, ft_device), 26u);
#else
  EXPECT_EQ(offsetof(FEATURE_TABLE, ft_rfu), 18u);
  EXPECT_EQ(offsetof(FEATURE_TABLE, ft_device), 28u);
#endif
}

TEST(ReleaseMarkerDeathTest, AProcessLoadingTheOtherReleaseAborts) {
  // Threadsafe style runs the statement in a freshly started copy of the test program, so the
  // abort ends that child alone.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(dlopen(DLGSIM_OTHER_LIBRARY, RTLD_NOW | RTLD_GLOBAL), "both simulated board releases loaded");
}
