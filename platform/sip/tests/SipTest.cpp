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
