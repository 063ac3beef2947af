#include "sip/Sip.h"

#include <gtest/gtest.h>

namespace {

TEST(Sip, TransportsHaveTheWireNumbers) {
  EXPECT_EQ(0, Quorvel::Sip::UDP);
  EXPECT_EQ(1, Quorvel::Sip::TCP);
}

TEST(Sip, InteropLoggerIsOneNamedLogger) {
  EXPECT_EQ("quorvel.sip.UAInterop", Quorvel::Sip::getUAInteropLogger().getName());
  EXPECT_EQ(&Quorvel::Sip::getUAInteropLogger(), &Quorvel::Sip::getUAInteropLogger());
}

}  // namespace

namespace {

TEST(Sip, TransportsHavePrintableNames) {
  EXPECT_STREQ("udp", Quorvel::Sip::getTransportString(Quorvel::Sip::UDP));
  EXPECT_STREQ("tcp", Quorvel::Sip::getTransportString(Quorvel::Sip::TCP));
}

TEST(Sip, MaxForwardsInteropLoggerIsBelowTheInteropLogger) {
  EXPECT_EQ("quorvel.sip.UAInterop.MaxForwards", Quorvel::Sip::getUAInteropMaxForwardsLogger().getName());
}

}  // namespace
