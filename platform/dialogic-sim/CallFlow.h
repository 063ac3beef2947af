#pragma once
// What the line and its far end do to a call, under the board's mutex; the
// events they make are posted by the caller once the mutex is let go.
#include <functional>
#include <string>
#include <vector>

#include "Board.h"
#include "ThreadState.h"

namespace qsim::dlg::detail {

// T303: how long the far end waits for an answer to its SETUP.
constexpr int64_t kT303Ms = 30000;

struct Outcome {
  int gcValue = 0;
  long ccValue = 0;
  std::string ccMsg;
};
// The result of a call ended with an ISDN cause, as the line's library reports it.
Outcome causeOutcome(int cause, int ccLibId);
// Octets as lower-case hex and back (pairs of hex digits; a stray last digit is dropped).
std::string hexOf(const std::vector<uint8_t>& bytes);
std::vector<uint8_t> hexBytes(const std::string& hex);
// A Cause element: 08 02 (80 | location) (80 | cause).
std::vector<uint8_t> causeIe(int cause, int location);

class CallFlow {
public:
  CallFlow(Board& board, std::vector<Event>& events) : m_board(board), m_events(events) {}

  // The line's open handle on a time slot, or null.
  Handle* lineHandle(const std::string& line, long* linedev = nullptr);
  // An event on the call's line.
  void post(const Call& call, long type, const Outcome& outcome = {}, std::vector<uint8_t> ies = {});
  // An event on a line, with no call.
  void postLine(long linedev, long type, const Outcome& outcome = {}, long crn = 0);
  // Records a message; one the line sends takes its pending elements along.
  void send(const std::string& line, const Call& call, bool fromLine, const std::string& type,
            std::vector<uint8_t> ies = {});
  // The far end clears the call with a cause: DISCONNECT and GCEV_DISCONNECTED.
  void farEndClears(const std::string& line, Call& call, int cause, const Outcome* outcome = nullptr);
  // A far-end step of a policy or of a test.
  bool farEndStep(const std::string& line, Call& call, const PolicyStep& step);
  // The far end offers a call on a line; 0 with the reason when it cannot.
  long offer(const std::string& line, const Offer& offer, std::string& reason);
  // The far end's answer to a SETUP the line sent.
  void answerSetup(const std::string& line, Call& call);
  // A looped span's SETUP offered on the first line of the other span that takes it.
  void offerAcross(const std::string& span, Call& call);
  // What the line of one end of a loop sends, the far end of the other does.
  void cross(const Call& call, const std::string& type, const std::vector<uint8_t>& ies);
  // The audio of a loop's two time slots: each one's transmit slot carries
  // what the other's line sends (what that time slot listens to).
  void startRelay(const std::string& a, const std::string& b);
  // Ends the relays of a time slot (every one when empty).
  void stopRelays(const std::string& slot = {});
  // Whether the call's CONNECT comes with GCEV_MEDIADETECTED (before it on
  // an analog line, after it on a time slot).
  bool mediaDetectedFollows(const std::string& line, const Call& call);
  // An analysed make-call ends with the analysis' finding: GCEV_DISCONNECTED
  // with its result, the readings on the line's devices.
  void analysisFails(const std::string& line, Call& call, const CpaResult& result);
  // Runs later on the clock, if the call is still there.
  uint64_t later(int64_t delayMs, long crn, std::function<void(CallFlow&, const std::string&, Call&)> action);
  void cancelTimer(Call& call);

private:
  // Posted with the others, or kept while the line's completions are held.
  void queue(const std::string& line, Event event);

  Board& m_board;
  std::vector<Event>& m_events;
};

// Locks the board, runs the work and posts its events once unlocked.
void withCallFlow(const std::function<void(CallFlow&)>& work);

// Under the board's mutex: a span's D channel up or down; a change reaches
// every open line of the span, its D channel's included, as GCEV_D_CHAN_STATUS.
void setDChannel(CallFlow& flow, const std::string& span, bool up);

}  // namespace qsim::dlg::detail
