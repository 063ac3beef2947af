// What the stack answers by itself to requests that belong to no call, seen
// from sipp: 481 outside any dialog, 400 to a broken request (with a To tag
// for an INVITE), and nothing to an INVITE its user refuses to make a call
// of.
#include "SipStackTestSupport.h"

using namespace SipStackTest;
using Quorvel::SipStack;
using Quorvel::Testing::TempDir;

namespace {

struct StrayCase {
  const char* name;
  const char* scenario;
};

TEST(SipStackStrayDefaults, RequestsOfNoCallGetTheDefaultAnswers) {
  TempDir dir;
  const unsigned stackPort = Quorvel::Testing::freeLoopbackPort();
  inStackChild([&] {
    KvHandle<RefusingNewCalls> calls(new RefusingNewCalls);
    ASSERT_TRUE(SipStack::instance()->initialize(
        configFromFile(dir, "quorvel.sip.userAgent.IPAddress = 127.0.0.1:" + std::to_string(stackPort) + "\n"),
        calls.get()));
    const StrayCase cases[] = {
        {"BYE outside any dialog", "common_bye_481.xml"},
        {"INFO outside any dialog", "common_info_481.xml"},
        {"OPTIONS outside any dialog", "common_options_481.xml"},
        {"stray CANCEL", "common_cancel_481.xml"},
        {"broken header line", "common_malformed_400.xml"},
        {"INVITE with a broken header line", "common_malformed_invite_400.xml"},
        {"INVITE with an unknown To tag", "common_invite_to_tag_481.xml"},
        {"INVITE of a refused call", "common_invite_unanswered.xml"},
    };
    // One sipp after the other: each also holds the media ports after its own.
    for (const StrayCase& c : cases) {
      const Quorvel::Testing::ChildResult sipp = runSippClient(c.scenario, stackPort);
      EXPECT_TRUE(sipp.exited && sipp.exitCode == 0) << c.name << "\n" << sipp.output;
    }
    EXPECT_GE(calls->asked(), 1) << "the INVITE that opens a call reaches the new-call interface";
  });
}

}  // namespace
