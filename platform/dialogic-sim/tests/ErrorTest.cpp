/*
 * Checks what the library tells a caller after a failing call: code, message text and library name
 * for Global Call, code and text per device for voice. Global Call errors are held per thread and
 * survive later successes; voice errors are read from the device handle. Failures are provoked
 * with names and handles that do not exist.
 */
#include <thread>

#include "DlgSimTestSupport.h"
#include "quorvel-testing/Sanitizers.h"

using namespace qsim::dlg;
using qsim::dlg::testing::DlgSimTest;

namespace {

class GcErrorTest : public DlgSimTest {};

// The struct is a copy, but its text members are pointers into the library's storage. Compare them
// before the thread's next failing call.
GC_INFO errorInfo() {
  GC_INFO info{};
  EXPECT_EQ(gc_ErrorInfo(&info), 0);
  return info;
}

}  // namespace

TEST_F(GcErrorTest, AFailureNamesItsErrorLibraryFunctionAndDevice) {
  LINEDEV line = 0;
  EXPECT_EQ(gc_OpenEx(&line, ":N_dtiB9T1", EV_ASYNC, nullptr), GC_ERROR);
  GC_INFO info = errorInfo();
  EXPECT_EQ(info.gcValue, EGC_SIM_BADDEVICE);
  EXPECT_STREQ(info.gcMsg, "EGC_SIM_BADDEVICE: no such device");
  EXPECT_STREQ(info.additionalInfo, "sim gc_OpenEx :N_dtiB9T1");

  int voice = 0;
  EXPECT_EQ(gc_GetVoiceH(openLine(":N_dtiB1T1"), &voice), GC_ERROR);
  info = errorInfo();
  EXPECT_EQ(info.gcValue, EGC_UNSUPPORTED);
  const int lib = isHmp() ? GC_DM3CC_LIB : GC_PDKRT_LIB;
  EXPECT_EQ(info.ccLibId, lib);
  EXPECT_STREQ(info.ccLibName, isHmp() ? "GC_DM3CC_LIB" : "GC_PDKRT_LIB");
}

TEST_F(GcErrorTest, TheErrorStaysUntilTheThreadsNextFailureAndIsThatThreadsOwn) {
  EXPECT_EQ(gc_Close(4242), GC_ERROR);
  EXPECT_GT(openLine(":N_dtiB1T2"), 0) << "a success leaves the error";
  EXPECT_EQ(errorInfo().gcValue, EGC_SIM_BADLINEDEV);
  int other = -1;
  // A new thread has had no failure, so it reads 0 while this thread still reads its own code. The
  // join orders the write to other before the read.
  std::thread([&other] {
    GC_INFO info{};
    gc_ErrorInfo(&info);
    other = info.gcValue;
  }).join();
  EXPECT_EQ(other, 0);
  EXPECT_EQ(errorInfo().gcValue, EGC_SIM_BADLINEDEV);
}

TEST_F(GcErrorTest, EveryCallFailsBeforeStart) {
  ASSERT_EQ(gc_Stop(), 0);
  LINEDEV line = 0;
  EXPECT_EQ(gc_OpenEx(&line, ":N_dtiB1T1", EV_ASYNC, nullptr), GC_ERROR);
  EXPECT_EQ(errorInfo().gcValue, EGC_SIM_NOTSTARTED);
  EXPECT_EQ(gc_Stop(), GC_ERROR);
  // The library was running when the test began, so it is left running.
  EXPECT_EQ(gc_Start(nullptr), 0);
}

TEST_F(GcErrorTest, ADeviceKeepsItsLastFailureText) {
  const int voice = dx_open("dxxxB1C1", 0);
  ASSERT_GT(voice, 0);
  // Two slots are announced with no array behind them, which dx_listen refuses.
  SC_TSINFO bad{2, nullptr};
  EXPECT_EQ(dx_listen(voice, &bad), -1);
  EXPECT_EQ(ATDV_LASTERR(voice), EDX_SIM_BADPARM);
  EXPECT_STREQ(ATDV_ERRMSGP(voice), "EDX_SIM_BADPARM: invalid parameter");
  EXPECT_EQ(ATDV_LASTERR(999999), EDV_BADDESC);
  EXPECT_EQ(dx_close(voice), 0);
}

using GcErrorDeathTest = GcErrorTest;

TEST_F(GcErrorDeathTest, ATextKeptPastTheNextGlobalCallCallIsCaught) {
  if (Quorvel::Testing::kThreadSanitizer) GTEST_SKIP() << "ThreadSanitizer reports a use after free without stopping";
  // This style runs the binary afresh for the child, so the child does not inherit a process with
  // threads already running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        gc_Close(4242);
        GC_INFO info{};
        gc_ErrorInfo(&info);
        gc_Close(4243);
        std::printf("%s\n", info.gcMsg);
      },
      "heap-use-after-free");
}
