/*
 * Checks the text that routing events write to a stream, and that a clone writes the same. The
 * events are held through base pointers, so both the output and clone() have to act on the real
 * type.
 */
#include "GWRoutingEvent.h"

#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

using namespace Quorvel;

namespace {

std::string written(const GWRoutingEvent& event) {
  std::ostringstream text;
  text << event;
  return text.str();
}

using Outcome = GetURLReactorTask::Callback::ReturnedValue;

// The values 3 and -2 have no name; the output then falls back on a marker text.
TEST(RoutingEventTest, EventsWriteTheirTypeAndOutcomeAndCloneToTheSame) {
  const struct {
    std::shared_ptr<GWRoutingEvent> event;
    const char* text;
  } cases[] = {
      {std::make_shared<GWRoutingEvent>(GWRoutingEvent::GET_ROUTING_RESULT), "GET_ROUTING_RESULT"},
      {std::make_shared<GWRoutingEvent>(GWRoutingEvent::STOP), "STOP"},
      {std::make_shared<GWRoutingEvent>(static_cast<GWRoutingEvent::Type>(3)), "???GWRoutingEvent?"},
      {std::make_shared<GWUrlResultEvent>(GetURLReactorTask::Callback::FAILURE), "URL_RESULT Result: FAILURE"},
      {std::make_shared<GWUrlResultEvent>(GetURLReactorTask::Callback::SUCCESS_NEW_FILE),
       "URL_RESULT Result: SUCCESS_NEW_FILE"},
      {std::make_shared<GWUrlResultEvent>(GetURLReactorTask::Callback::SUCCESS_UPTODATE),
       "URL_RESULT Result: SUCCESS_UPTODATE"},
      {std::make_shared<GWUrlResultEvent>(static_cast<Outcome>(-2)), "URL_RESULT Result: ???Callback::ReturnedValue???"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.text, written(*c.event));
    // clone() returns a new object that the caller owns. A copy cut down to the base class would
    // lose the "Result" part, which the comparison of the texts would reveal.
    const std::unique_ptr<GWRoutingEvent> copy(c.event->clone());
    EXPECT_EQ(c.text, written(*copy)) << "the clone of " << c.text;
  }
}

}  // namespace
