// Out-leg invites that transfer a PSTN call: one-channel transfers go to
// the call's channel, two-channel transfers bind a second channel, and
// what cannot be transferred becomes a plain call or a rejection.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "PSTNCallFixture.h"

namespace Quorvel::Testing {
namespace {

using Transfers = PSTNCallFixture;

// Runs each row as a call of its own, xfer-0 onwards, on one running gateway. A row must therefore
// undo what it sets up, or the next row would find lines taken or channels still listed for a
// call.
TEST_F(Transfers, OneTable) {
  startWithEngine();
  // Null in an expectation means that the thing must not happen, except for message, where null
  // means that no log line is checked.
  struct Case {
    const char* transfer;
    const char* type;
    const char* supervision;                // null: none
    std::vector<const char*> primaries;     // the call's channels
    std::vector<const char*> busy;
    const char* refusing;                   // a line that refuses calls and transfers
    const char* hunted;                     // the line given a plain call
    // Compared as a prefix, so "B1C1 tbct blind B2C" accepts B2C1 as well as B2C2 when the call
    // has two primary channels and either may be picked.
    const char* secondChannel;              // the second channel's note, "<line> <note>"
    bool primaryAsked;                      // B2C1 got the one-channel request
    const char* rejection;                  // null: none
    const char* message;                    // a DEBUG, WARN or ERROR line expected
  };
  // "TRUE" and "true" ask for a transfer, while "1" and "yes" lead to a plain call. A supervision
  // that is missing or unknown, such as "sometimes", ends as blind, but a missing or unknown type
  // is rejected.
  const Case cases[] = {
      {"TRUE", "ssct", nullptr, {"B2C1"}, {}, nullptr, nullptr, nullptr, true, nullptr,
       "is active : 1channel pstn transfer"},
      {"true", "SSCT", nullptr, {}, {}, nullptr, "B1C1", nullptr, false, nullptr,
       "Will do a bridged transfer"},
      {"true", "tbct", "alert", {"B2C1"}, {}, nullptr, nullptr, "B1C1 tbct alert B2C1", false, nullptr,
       "is active : 2channel pstn transfer"},
      {"true", "rlt", "sometimes", {"B2C1"}, {}, nullptr, nullptr, "B1C1 rlt blind B2C1", false, nullptr, nullptr},
      {"true", "tbct", nullptr, {"B2C1", "B2C2"}, {}, nullptr, nullptr, "B1C1 tbct blind B2C", false, nullptr,
       "2channel pstn transfer : more than one primary channel found. Using B2C"},
      {"true", "tbct", nullptr, {"B2C1"}, {"B1C1", "B1C2", "B1C3", "B2C1", "B2C2", "B2C3"}, nullptr, nullptr, nullptr, false,
       "inviteRejected NO_RESOURCE_CONN_FAILURE", "unable to find an idle out channel. Rejecting."},
      {"true", "bogus", nullptr, {"B2C1"}, {}, nullptr, nullptr, nullptr, false, "inviteRejected UNKNOWN_CONN_FAILURE",
       "Value \"bogus\" for call leg parameter \"pstn.out.transfer.type\" is not valid"},
      {"true", nullptr, nullptr, {"B2C1"}, {}, nullptr, nullptr, nullptr, false, "inviteRejected UNKNOWN_CONN_FAILURE",
       "Value \"\" for call leg parameter \"pstn.out.transfer.type\" is not valid"},
      {"1", "ssct", nullptr, {"B2C1"}, {}, nullptr, "B1C1", nullptr, false, nullptr, nullptr},
      {"yes", "ssct", nullptr, {"B2C1"}, {}, nullptr, "B1C1", nullptr, false, nullptr, nullptr},
      {"true", "2channel-bridged", nullptr, {"B2C1"}, {}, nullptr, "B1C1", nullptr, false, nullptr,
       "is active : bridged pstn transfer"},
      // The channel that should take the transfer refuses it.
      {"true", "ssct", nullptr, {"B2C1"}, {}, "B2C1", nullptr, nullptr, true, "inviteRejected NO_RESOURCE_CONN_FAILURE",
       "channel B2C1 refused the transfer. Rejecting."},
      {"true", "tbct", nullptr, {"B2C1"}, {}, "B1C1", nullptr, "B1C1 tbct blind B2C1", false,
       "inviteRejected NO_RESOURCE_CONN_FAILURE", "channel B1C1 refused the outbound call. Rejecting."},
  };
  std::vector<std::shared_ptr<CallOutRecord>> records;
  int number = 0;
  for (const Case& c : cases) {
    const std::string callId = "xfer-" + std::to_string(number++);
    const std::string name = callId + " " + c.transfer + " " + (c.type != nullptr ? c.type : "(no type)");
    for (const char* line : kAllLines) {
      // Both switches are written for every line in every row, so a busy or refusing line from the
      // row before does not carry over.
      probe(line).busy = std::find_if(c.busy.begin(), c.busy.end(),
                                      [&](const char* busy) { return std::string(busy) == line; }) != c.busy.end();
      probe(line).refuseCalls = c.refusing != nullptr && std::string(c.refusing) == line;
    }
    onTask([&] {
      for (const char* primary : c.primaries) netIf->newCallChannel(callId.c_str(), primary);
    });
    // The events of B2C1 pile up over all rows, so a row is judged by the difference between two
    // counts, not by the count itself.
    const auto asked = [&] {
      const auto events = probe("B2C1").events();
      return std::count(events.begin(), events.end(), "eCALLENG_ONE_CHANNEL_TRANSFER_REQUEST");
    };
    const auto askedBefore = asked();
    // Without this, a message logged by an earlier row could satisfy the search below.
    logs.clear();
    records.push_back(std::make_shared<CallOutRecord>());
    auto leg = newLeg(records.back(), callId.c_str());
    LegParameters parameters = {{"transfer", c.transfer}};
    if (c.type != nullptr) parameters.emplace_back("pstn.out.transfer.type", c.type);
    if (c.supervision != nullptr) parameters.emplace_back("pstn.out.transfer.supervision", c.supervision);
    invite(*leg, parameters);

    EXPECT_EQ(linesCalled(callId), c.hunted != nullptr ? std::vector<std::string>{c.hunted} : std::vector<std::string>{})
        << name;
    if (c.secondChannel != nullptr) {
      // For "B1C1 tbct alert B2C1" in the third row, line becomes "B1C1" and the rest is kept with
      // its leading space, giving the note "init2ChannelTransfer xfer-2 tbct alert B2C1".
      const std::string expected(c.secondChannel);
      const std::string line = expected.substr(0, expected.find(' '));
      const std::string note = "init2ChannelTransfer " + callId + expected.substr(line.size());
      // The note, then the invite unless the line refused the call.
      auto events = probe(line).events();
      // An accepted call gets its invite after the note, so the invite is taken off to reach the
      // note. A refusing line writes the note before it refuses, so there the note is already
      // last.
      if (c.refusing == nullptr) {
        ASSERT_FALSE(events.empty()) << name;
        EXPECT_EQ(events.back(), "eCALLENG_INVITE") << name;
        events.pop_back();
      }
      ASSERT_FALSE(events.empty()) << name;
      EXPECT_EQ(events.back().rfind(note, 0), 0U) << name << ": " << events.back();
    }
    EXPECT_EQ(asked() - askedBefore, c.primaryAsked ? 1 : 0) << name;
    EXPECT_EQ(records.back()->calls(),
              c.rejection != nullptr ? std::vector<std::string>{c.rejection} : std::vector<std::string>{})
        << name;
    if (c.message != nullptr) {
      bool found = false;
      for (const auto& event : logs.events()) found = found || event.message.find(c.message) != std::string::npos;
      EXPECT_TRUE(found) << name << ": " << c.message;
    }
    // The leg goes first, while its call still has its primary channels; only then are those
    // removed from the call table, under the same id and names they were added with.
    release(leg);
    onTask([&] {
      for (const char* primary : c.primaries) netIf->callChannelDone(callId.c_str(), primary);
    });
  }
  EXPECT_TRUE(logs.failedAssertions().empty());
  // Each row must have cleaned up after itself by now, before the stop could hide something left
  // behind.
  EXPECT_EQ(leftOver(), (std::vector<std::size_t>{0, 0, 0, 0, 0}));
  // Whoever held them, every call-out interface is gone once, at the latest
  // when the channels stop.
  ASSERT_TRUE(stopAndWait());
  // There is one record per row, so i names the row that failed. A count of 0 would be a leak and
  // 2 a double delete, including for rejected and refused calls.
  for (std::size_t i = 0; i < records.size(); ++i) EXPECT_EQ(records[i]->deletions(), 1) << i;
}

}  // namespace
}  // namespace Quorvel::Testing
