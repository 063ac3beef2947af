// The values that travel with endpoint requests: endpoint descriptions,
// configurations and capacities.
#include <quorvel/ForkTxEndpointSpec>
#include <quorvel/MediaEndpointCapacity>
#include <quorvel/MediaEndpointConfig>
#include <quorvel/RedirectRxEndpointSpec>
#include <quorvel/SndRecvEndpointSpec>

#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

using namespace Quorvel;

// Each description is cloned through a reference to its base class, so the copy's class can come
// only from the virtual clone(). A clone that fell back to another kind would show up in
// getEptType() or in the target text.
TEST(MediaEndpointSpec, ClonesKeepTheKindAndTheTarget) {
  const SndRecvEndpointSpec sendReceive;
  const RedirectRxEndpointSpec redirect("ept-a");
  const ForkTxEndpointSpec fork("ept-b");
  const struct {
    // A reference, because the rows hold three different classes and a copy by value would cut
    // them down to the base. The three objects above must outlive the table.
    const MediaEndpointSpec& spec;
    MediaEndpointSpec::EptType type;
    const char* target;
  } cases[] = {{sendReceive, MediaEndpointSpec::eSND_RECV, nullptr},
               {redirect, MediaEndpointSpec::eREDIRECT_RX, "ept-a"},
               {fork, MediaEndpointSpec::eFORK_TX, "ept-b"}};
  for (const auto& c : cases) {
    const std::unique_ptr<MediaEndpointSpec> copy(c.spec.clone());
    EXPECT_EQ(copy->getEptType(), c.type);
    // Only the redirect and fork classes are asked for a target. For the send-receive row both
    // casts give null, so its nullptr target is never compared.
    if (const auto* r = dynamic_cast<const RedirectRxEndpointSpec*>(copy.get())) {
      EXPECT_STREQ(r->getTargetEptId(), c.target);
    }
    if (const auto* f = dynamic_cast<const ForkTxEndpointSpec*>(copy.get())) {
      EXPECT_STREQ(f->getTargetEptId(), c.target);
    }
  }
}

TEST(MediaEndpointConfig, CopiesAreIndependent) {
  MediaEndpointConfig config;
  EXPECT_FALSE(config.recordingEnabled());
  std::string id;
  // With no identifier set the getter answers false, so callers must look at the result before
  // they use the string.
  EXPECT_FALSE(config.getRecordingOutputId(id));
  config.enableRecording(true);
  config.setRecordingOutputId("rec-1");

  MediaEndpointConfig copy(config);
  MediaEndpointConfig assigned;
  assigned = config;
  // Self-assignment has to leave the values intact; the checks on `assigned` at the end would show
  // a loss.
  assigned = assigned;
  // The copy is changed only after both copies exist: if any state were shared, "rec-2" or the
  // disabled flag would appear in `config` or `assigned`.
  copy.enableRecording(false);
  copy.setRecordingOutputId("rec-2");

  EXPECT_TRUE(config.recordingEnabled());
  ASSERT_TRUE(config.getRecordingOutputId(id));
  EXPECT_EQ(id, "rec-1");
  EXPECT_FALSE(copy.recordingEnabled());
  ASSERT_TRUE(assigned.getRecordingOutputId(id));
  EXPECT_EQ(id, "rec-1");
  EXPECT_TRUE(assigned.recordingEnabled());
}

TEST(MediaEndpointCapacity, WritesOneLinePerEntryTheLastWithoutLineEnd) {
  MediaEndpointCapacity capacity;
  std::ostringstream empty;
  empty << capacity;
  EXPECT_EQ(empty.str(), "");

  capacity["UDP Port"].push_back(5004);
  // Several values under one key stay on one line, separated by spaces: key "Payload type" with 0
  // and 8 becomes "Payload type 0 8".
  capacity["Payload type"] = {0, 8};
  std::ostringstream os;
  os << capacity;
  // The order is the hash map's.
  EXPECT_TRUE(os.str() == "UDP Port 5004\nPayload type 0 8" || os.str() == "Payload type 0 8\nUDP Port 5004")
      << os.str();
}
