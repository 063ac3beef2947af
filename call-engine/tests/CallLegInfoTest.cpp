/*
 * Checks how a call leg's parameters are written, typed, replaced and kept apart between copies.
 * Each test fills legs through the plain setters or the addRtp operations, then reads them back
 * either whole, as sorted lines of the written text, or singly through the typed getters. The
 * later tests make second holders by cloning, by assignment and by copying a vector, write on one
 * side and confirm that the other side still reads its old values.
 */
#include <quorvel/CallLegInfoImpl>

#include <algorithm>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

using namespace Quorvel;

namespace {

// Every parameter as "<name>=<value>", sorted: the trie's own order is its business.
std::vector<std::string> parameterLines(const CallLegInfo& leg) {
  // write puts each parameter on a line of its own, so cutting at newlines gives one entry per
  // parameter. A value that itself held a newline would come out as two entries.
  std::ostringstream text;
  leg.write(text);
  std::vector<std::string> lines;
  std::istringstream in(text.str());
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  return lines;
}

// A parameter that is absent or not a text comes back as a marker, so a failed comparison shows it
// apart from an empty value.
std::string stringParameter(const CallLegInfo& leg, const char* name) {
  std::string value;
  return leg.getStringParameter(name, value) ? value : "<none>";
}

}  // namespace

TEST(CallLegInfo, MediaOperationsSetExactlyTheirParameters) {
  const struct {
    const char* operation;
    std::function<void(CallLegInfo&)> apply;
    // Must be listed in sorted order, as parameterLines returns them. In the recording case '.'
    // sorts before '=', so stream0.redirectReceive comes ahead of stream0 itself.
    std::vector<std::string> parameters;
  } cases[] = {
      {"sendrecv 0", [](CallLegInfo& l) { l.addRtpSendReceiveParameters(0); }, {"media.rtp.stream0=sendrecv"}},
      {"sendonly 0", [](CallLegInfo& l) { l.addRtpSendOnlyParameters(0); }, {"media.rtp.stream0=sendonly"}},
      {"recvonly 2", [](CallLegInfo& l) { l.addRtpRecvOnlyParameters(2); }, {"media.rtp.stream2=recvonly"}},
      {"inactive 10", [](CallLegInfo& l) { l.addRtpInactiveParameters(10); }, {"media.rtp.stream10=inactive"}},
      {"recording",
       [](CallLegInfo& l) { l.addRtpRecordingParameters(); },
       {"media.rtp.stream0.redirectReceive=true", "media.rtp.stream0=sendonly", "media.rtp.stream1=sendonly"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.operation);
    // A fresh leg for each case, because the whole list is compared: a parameter left over from
    // the case before would count as an extra one.
    CallLegInfoImpl leg;
    c.apply(leg);
    EXPECT_EQ(parameterLines(leg), c.parameters);
  }
}

// The written text reads true for a boolean and for the text "true" alike, so only the typed
// getters can tell them apart.
TEST(CallLegInfo, RecordingRedirectIsABooleanNotAText) {
  CallLegInfoImpl leg;
  leg.addRtpRecordingParameters();
  bool redirect = false;
  EXPECT_TRUE(leg.getBoolParameter("media.rtp.stream0.redirectReceive", redirect));
  EXPECT_TRUE(redirect);
  std::string text;
  EXPECT_FALSE(leg.getStringParameter("media.rtp.stream0.redirectReceive", text));
}

TEST(CallLegInfo, LaterWriteReplacesTheValue) {
  CallLegInfoImpl leg;
  leg.addRtpSendReceiveParameters(0);
  // Both operations write media.rtp.stream0, so one line must remain rather than two.
  leg.addRtpInactiveParameters(0);
  EXPECT_EQ(parameterLines(leg), std::vector<std::string>{"media.rtp.stream0=inactive"});
}

TEST(CallLegInfo, ChangedCloneLeavesItsSourceAlone) {
  CallLegInfoImpl source;
  source.setStringParameter("sip.in.from", "alice");
  std::unique_ptr<CallLegInfoImpl> copy(source.clone());
  // One write replaces a value the source also has and the next adds a name it lacks; neither may
  // reach the source.
  copy->setStringParameter("sip.in.from", "bob");
  copy->setIntParameter("sip.in.port", 5060);
  EXPECT_EQ(stringParameter(source, "sip.in.from"), "alice");
  EXPECT_FALSE(source.parameterDefined("sip.in.port"));
  EXPECT_EQ(stringParameter(*copy, "sip.in.from"), "bob");
}

// Clones share their source's parameters until one side writes: a write
// must never show through the other holders, whichever side makes it.
TEST(CallLegInfo, WrittenSourceLeavesItsClonesAlone) {
  CallLegInfoImpl source;
  source.setStringParameter("sip.in.from", "alice");
  std::unique_ptr<CallLegInfoImpl> clone(source.clone());
  std::unique_ptr<CallLegInfoImpl> cloneOfClone(clone->clone());
  CallLegInfoImpl assigned;
  // Gives the target a parameter of its own first, so the comparison below also shows that
  // assignment drops what was there before.
  assigned.setStringParameter("sip.in.to", "carol");
  assigned = source;
  source.setStringParameter("sip.in.from", "bob");
  source.addRtpInactiveParameters(0);
  for (const CallLegInfoImpl* holder : {clone.get(), cloneOfClone.get(), &assigned}) {
    EXPECT_EQ(parameterLines(*holder), std::vector<std::string>{"sip.in.from=alice"});
  }
  EXPECT_EQ(parameterLines(source), (std::vector<std::string>{"media.rtp.stream0=inactive", "sip.in.from=bob"}));
  // Self-assignment must not release the parameters the leg is holding; the read of "alice" below
  // depends on it.
  assigned = assigned;
  // One holder goes away and another writes, while the third must still read the shared value.
  clone.reset();
  cloneOfClone->setStringParameter("sip.in.from", "dave");
  EXPECT_EQ(stringParameter(assigned, "sip.in.from"), "alice");
  EXPECT_EQ(stringParameter(*cloneOfClone, "sip.in.from"), "dave");
}

// Leg information crosses tasks as clones: each clone is read and dropped
// on another thread while its source goes on writing (the thread sanitizer
// checks that no write reaches parameters another holder still reads).
TEST(CallLegInfo, ClonesReadAndDroppedOnOtherThreadsWhileTheSourceWrites) {
  CallLegInfoImpl source;
  source.setStringParameter("sip.in.from", "0");
  std::vector<std::thread> holders;
  for (int round = 1; round <= 100; ++round) {
    // The clone is taken before this round's write, so it must keep the previous value: in round 1
    // it reads "0" while the source moves on to "1".
    std::unique_ptr<CallLegInfo> clone(source.clone());
    // The clone is moved in, making the thread its sole owner, and mutable lets the body reset it.
    holders.emplace_back([clone = std::move(clone), expected = std::to_string(round - 1)]() mutable {
      EXPECT_EQ(stringParameter(*clone, "sip.in.from"), expected);
      clone.reset();
    });
    source.setStringParameter("sip.in.from", std::to_string(round).c_str());
  }
  // Joining is required before the vector goes: destroying a thread that is still joinable ends
  // the program.
  for (std::thread& holder : holders) holder.join();
  EXPECT_EQ(stringParameter(source, "sip.in.from"), "100");
}

TEST(CallLegInfo, CopyingAVectorClonesEveryLeg) {
  CallLegInfoVector legs;
  for (const char* number : {"100", "200"}) {
    CallLegInfoImpl leg;
    leg.setStringParameter("pstn.in.dnis", number);
    // The local leg dies at the end of each turn, so the element must hold a leg of its own for
    // the reads below.
    legs.emplace_back(leg);
  }
  CallLegInfoVector copy = legs;
  ASSERT_EQ(copy.size(), 2u);
  for (std::size_t i = 0; i < legs.size(); ++i) {
    // Different addresses with equal text show a clone; the write that follows shows that the
    // clone is independent.
    EXPECT_NE(copy[i].get(), legs[i].get());
    EXPECT_EQ(parameterLines(*copy[i]), parameterLines(*legs[i]));
    copy[i]->setStringParameter("pstn.in.dnis", "999");
  }
  EXPECT_EQ(stringParameter(*legs[0], "pstn.in.dnis"), "100");
  EXPECT_EQ(stringParameter(*legs[1], "pstn.in.dnis"), "200");
}
