// Every row of the endpoint machine's state tables: from a state reached
// the ordinary way, one event gives the engine-endpoint requests, the
// reports to the user, the mark the media call keeps for that side and the
// next state.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "MediaCallSMHarness.h"

namespace {

using namespace MediaTesting;
using Strings = std::vector<std::string>;

// Marks a row whose event carries no status. send() tests for it to choose between status() and
// request().
constexpr int kNoStatus = -1;
// Held as int so that the outcomes and kNoStatus fit the same field; send() casts the value back
// to the enum.
constexpr int kOk = MediaEndpointCallback::EPT_OP_OK;
constexpr int kFailed = MediaEndpointCallback::EPT_OP_FAILED;

// One row is one test: reach() brings endpoint 0 to the starting state, send() delivers the event,
// and the remaining fields are compared with what the fakes and the machine show afterwards.
struct TableRow {
  MediaEndpoint::Direction direction;
  // The " delayed" suffix tells apart two conditions of one state: the machine has entered
  // STARTING or STOPPING but has not asked its engine yet. It is no part of the machine's own
  // state name, so the tests cut it off before comparing.
  const char* from;        // a state, or "<state> delayed"
  MediaEvent::Type event;            // eTIMEOUT: the state's timer fires
  int status;              // of a status event
  Strings engine;          // "configure", "start", "stop": with the machine's direction
  // expand() turns these codes into the recorded text: "cfg-" on the receive side becomes
  // "configureStatus RX_DIRECTION EPT_OP_FAILED".
  Strings reports;         // "cfg", "start", "stop" with "+" (OK) or "-" (failed)
  // The two directions read this the opposite way round: an idle receive side has 0 (not started),
  // an idle transmit side has 1 (stopped). A transmit side has 0 from its start request on, while
  // a receive side gets 1 when the start succeeds.
  int mark;                // receive side started, or transmit side stopped, afterwards
  // Written without the suffix even when the machine is still delayed, as after a start status
  // that reaches a delayed transmit start.
  const char* next;
  // True when the event is kept for later: the queue must then be one longer than before the
  // event, and in the other rows unchanged.
  bool queued = false;
  const char* assertion = nullptr;
};

using E = MediaEvent;
// Some patterns help when adding rows. A failed or timed-out start returns to a stopped state, but
// a failed or timed-out stop ends in FINAL. eSTOP and eMEDIA_PROXY_DTOR pass through
// STOPPING_FINAL when the engine was asked to start or is running, and go to FINAL directly
// otherwise. eKILL goes to FINAL without waiting for a status. The PEER_ states belong to the
// transmit side and report nothing until the user asks for a stop. The row order is part of the
// test names, through the index.
const std::vector<TableRow> kRows = {
    // "NOT_CONFIGURED"
    {RX, "NOT_CONFIGURED", E::eCONFIGURE, kNoStatus, {"configure"}, {}, 0, "INITIAL_CONFIGURATION"},
    {RX, "NOT_CONFIGURED", E::eALL_TX_STOPPED, kNoStatus, {}, {}, 0, "NOT_CONFIGURED"},
    {TX, "NOT_CONFIGURED", E::ePEER_STOP_TXENDPOINT, kNoStatus, {}, {}, 1, "NOT_CONFIGURED"},
    {TX, "NOT_CONFIGURED", E::eONEPLUS_RX_STARTED, kNoStatus, {}, {}, 1, "NOT_CONFIGURED"},
    {RX, "NOT_CONFIGURED", E::eSTOP, kNoStatus, {}, {}, 0, "FINAL"},
    {RX, "NOT_CONFIGURED", E::eKILL, kNoStatus, {}, {}, 0, "FINAL"},
    {TX, "NOT_CONFIGURED", E::eMEDIA_PROXY_DTOR, kNoStatus, {}, {}, 1, "FINAL"},
    {RX, "NOT_CONFIGURED", E::eSTART_ENDPOINT, kNoStatus, {}, {}, 0, "NOT_CONFIGURED", true},
    {RX, "NOT_CONFIGURED", E::eSTART_ENDPOINT_STATUS, kOk, {}, {}, 0, "NOT_CONFIGURED"},
    // "INITIAL_CONFIGURATION"
    {RX, "INITIAL_CONFIGURATION", E::eCONFIGURE_STATUS, kOk, {}, {"cfg+"}, 0, "STOPPED"},
    {TX, "INITIAL_CONFIGURATION", E::eCONFIGURE_STATUS, kFailed, {}, {"cfg-"}, 1, "NOT_CONFIGURED"},
    {RX, "INITIAL_CONFIGURATION", E::eALL_TX_STOPPED, kNoStatus, {}, {}, 0, "INITIAL_CONFIGURATION"},
    {TX, "INITIAL_CONFIGURATION", E::eONEPLUS_RX_STARTED, kNoStatus, {}, {}, 1, "INITIAL_CONFIGURATION"},
    {RX, "INITIAL_CONFIGURATION", E::eSTOP, kNoStatus, {}, {"cfg-"}, 0, "FINAL"},
    {RX, "INITIAL_CONFIGURATION", E::eKILL, kNoStatus, {}, {"cfg-"}, 0, "FINAL"},
    {TX, "INITIAL_CONFIGURATION", E::eMEDIA_PROXY_DTOR, kNoStatus, {}, {"cfg-"}, 1, "FINAL"},
    {RX, "INITIAL_CONFIGURATION", E::eTIMEOUT, kNoStatus, {}, {"cfg-"}, 0, "NOT_CONFIGURED"},
    {RX, "INITIAL_CONFIGURATION", E::eSTART_ENDPOINT, kNoStatus, {}, {}, 0, "INITIAL_CONFIGURATION", true},
    {RX, "INITIAL_CONFIGURATION", E::eSTOP_ENDPOINT_STATUS, kOk, {}, {}, 0, "INITIAL_CONFIGURATION"},
    // "CONFIGURING_STOPPED"
    {TX, "CONFIGURING_STOPPED", E::eCONFIGURE_STATUS, kOk, {}, {"cfg+"}, 1, "STOPPED"},
    {TX, "CONFIGURING_STOPPED", E::eCONFIGURE_STATUS, kFailed, {}, {"cfg-"}, 1, "STOPPED"},
    {RX, "CONFIGURING_STOPPED", E::eALL_TX_STOPPED, kNoStatus, {}, {}, 0, "CONFIGURING_STOPPED"},
    {TX, "CONFIGURING_STOPPED", E::eONEPLUS_RX_STARTED, kNoStatus, {}, {}, 1, "CONFIGURING_STOPPED"},
    {TX, "CONFIGURING_STOPPED", E::eSTOP, kNoStatus, {}, {"cfg-"}, 1, "FINAL"},
    {RX, "CONFIGURING_STOPPED", E::eKILL, kNoStatus, {}, {"cfg-"}, 0, "FINAL"},
    {RX, "CONFIGURING_STOPPED", E::eMEDIA_PROXY_DTOR, kNoStatus, {}, {"cfg-"}, 0, "FINAL"},
    {TX, "CONFIGURING_STOPPED", E::eTIMEOUT, kNoStatus, {}, {"cfg-"}, 1, "STOPPED"},
    // "CONFIGURING_STARTED"
    {RX, "CONFIGURING_STARTED", E::eCONFIGURE_STATUS, kOk, {}, {"cfg+"}, 1, "STARTED"},
    {RX, "CONFIGURING_STARTED", E::eCONFIGURE_STATUS, kFailed, {}, {"cfg-"}, 1, "STARTED"},
    {RX, "CONFIGURING_STARTED", E::eALL_TX_STOPPED, kNoStatus, {}, {}, 1, "CONFIGURING_STARTED"},
    {TX, "CONFIGURING_STARTED", E::eONEPLUS_RX_STARTED, kNoStatus, {}, {}, 0, "CONFIGURING_STARTED"},
    {RX, "CONFIGURING_STARTED", E::eSTOP, kNoStatus, {"stop"}, {"cfg-"}, 0, "STOPPING_FINAL"},
    {TX, "CONFIGURING_STARTED", E::eMEDIA_PROXY_DTOR, kNoStatus, {"stop"}, {"cfg-"}, 0, "STOPPING_FINAL"},
    {RX, "CONFIGURING_STARTED", E::eKILL, kNoStatus, {"stop"}, {"cfg-"}, 0, "FINAL"},
    {TX, "CONFIGURING_STARTED", E::eKILL, kNoStatus, {"stop"}, {"cfg-"}, 1, "FINAL"},
    {RX, "CONFIGURING_STARTED", E::eTIMEOUT, kNoStatus, {}, {"cfg-"}, 1, "STARTED"},
    // "STOPPED"
    {RX, "STOPPED", E::eCONFIGURE, kNoStatus, {"configure"}, {}, 0, "CONFIGURING_STOPPED"},
    {RX, "STOPPED", E::eSTART_ENDPOINT, kNoStatus, {"start"}, {}, 0, "STARTING"},
    {TX, "STOPPED", E::eSTOP_ENDPOINT, kNoStatus, {}, {"stop+"}, 1, "STOPPED"},
    {RX, "STOPPED", E::eALL_TX_STOPPED, kNoStatus, {}, {}, 0, "STOPPED"},
    {TX, "STOPPED", E::ePEER_STOP_TXENDPOINT, kNoStatus, {}, {}, 1, "STOPPED"},
    {TX, "STOPPED", E::eONEPLUS_RX_STARTED, kNoStatus, {}, {}, 1, "STOPPED"},
    {RX, "STOPPED", E::eSTOP, kNoStatus, {}, {}, 0, "FINAL"},
    {TX, "STOPPED", E::eKILL, kNoStatus, {}, {}, 1, "FINAL"},
    {RX, "STOPPED", E::eMEDIA_PROXY_DTOR, kNoStatus, {}, {}, 0, "FINAL"},
    {RX, "STOPPED", E::eSTOP_ENDPOINT_STATUS, kOk, {}, {}, 0, "STOPPED"},
    // "STARTING"
    {RX, "STARTING", E::eSTART_ENDPOINT_STATUS, kOk, {}, {"start+"}, 1, "STARTED"},
    {TX, "STARTING", E::eSTART_ENDPOINT_STATUS, kOk, {}, {"start+"}, 0, "STARTED"},
    {RX, "STARTING", E::eSTART_ENDPOINT_STATUS, kFailed, {}, {"start-"}, 0, "STOPPED"},
    {TX, "STARTING", E::eSTART_ENDPOINT_STATUS, kFailed, {}, {"start-"}, 1, "STOPPED"},
    {TX, "STARTING delayed", E::eSTART_ENDPOINT_STATUS, kOk, {}, {}, 0, "STARTING"},
    {TX, "STARTING delayed", E::eONEPLUS_RX_STARTED, kNoStatus, {"start"}, {}, 0, "STARTING"},
    {RX, "STARTING", E::eONEPLUS_RX_STARTED, kNoStatus, {}, {}, 0, "STARTING"},
    {TX, "STARTING delayed", E::eSTOP_ENDPOINT, kNoStatus, {}, {"start-", "stop+"}, 1, "STOPPED"},
    {RX, "STARTING", E::eSTOP_ENDPOINT, kNoStatus, {}, {}, 0, "STARTING", true},
    {TX, "STARTING", E::eALL_TX_STOPPED, kNoStatus, {}, {}, 0, "STARTING"},
    {RX, "STARTING", E::eSTOP, kNoStatus, {"stop"}, {}, 0, "STOPPING_FINAL"},
    {TX, "STARTING", E::eMEDIA_PROXY_DTOR, kNoStatus, {"stop"}, {}, 0, "STOPPING_FINAL"},
    {TX, "STARTING delayed", E::eSTOP, kNoStatus, {}, {}, 1, "FINAL"},
    {TX, "STARTING delayed", E::eMEDIA_PROXY_DTOR, kNoStatus, {}, {}, 1, "FINAL"},
    {RX, "STARTING", E::eKILL, kNoStatus, {"stop"}, {}, 0, "FINAL"},
    {TX, "STARTING delayed", E::eKILL, kNoStatus, {}, {}, 1, "FINAL"},
    {RX, "STARTING", E::eTIMEOUT, kNoStatus, {"stop"}, {"start-"}, 0, "STOPPED"},
    {TX, "STARTING", E::eTIMEOUT, kNoStatus, {"stop"}, {"start-"}, 1, "STOPPED"},
    {TX, "STARTING delayed", E::eTIMEOUT, kNoStatus, {}, {"start-"}, 1, "STOPPED"},
    {RX, "STARTING", E::eCONFIGURE_STATUS, kOk, {}, {}, 0, "STARTING"},
    // "STARTED"
    {RX, "STARTED", E::eCONFIGURE, kNoStatus, {"configure"}, {}, 1, "CONFIGURING_STARTED"},
    {RX, "STARTED", E::eSTOP_ENDPOINT, kNoStatus, {"stop"}, {}, 0, "STOPPING"},
    {TX, "STARTED", E::eSTOP_ENDPOINT, kNoStatus, {"stop"}, {}, 0, "STOPPING"},
    {TX, "STARTED", E::ePEER_STOP_TXENDPOINT, kNoStatus, {"stop"}, {}, 0, "PEER_STOPPING_TX"},
    {RX, "STARTED", E::ePEER_STOP_TXENDPOINT, kNoStatus, {}, {}, 1, "STARTED", false,
     "Assertion failed (m_SM.getDirection() == MediaEndpoint::TX_DIRECTION) file=MediaEndpointSMRunStates.cpp"},
    {RX, "STARTED", E::eALL_TX_STOPPED, kNoStatus, {}, {}, 1, "STARTED"},
    {TX, "STARTED", E::eONEPLUS_RX_STARTED, kNoStatus, {}, {}, 0, "STARTED"},
    {RX, "STARTED", E::eSTOP, kNoStatus, {"stop"}, {}, 0, "STOPPING_FINAL"},
    {TX, "STARTED", E::eMEDIA_PROXY_DTOR, kNoStatus, {"stop"}, {}, 0, "STOPPING_FINAL"},
    {RX, "STARTED", E::eKILL, kNoStatus, {"stop"}, {}, 0, "FINAL"},
    {RX, "STARTED", E::eSTART_ENDPOINT, kNoStatus, {}, {}, 1, "STARTED", true},
    // "STOPPING"
    {RX, "STOPPING", E::eSTOP_ENDPOINT_STATUS, kOk, {}, {"stop+"}, 0, "STOPPED"},
    {TX, "STOPPING", E::eSTOP_ENDPOINT_STATUS, kOk, {}, {"stop+"}, 1, "STOPPED"},
    {TX, "STOPPING", E::eSTOP_ENDPOINT_STATUS, kFailed, {}, {"stop-"}, 1, "FINAL"},
    {RX, "STOPPING delayed", E::eSTOP_ENDPOINT_STATUS, kOk, {}, {}, 1, "STOPPING"},
    {RX, "STOPPING delayed", E::eALL_TX_STOPPED, kNoStatus, {"stop"}, {}, 0, "STOPPING"},
    {RX, "STOPPING", E::eALL_TX_STOPPED, kNoStatus, {}, {}, 0, "STOPPING"},
    {TX, "STOPPING", E::eONEPLUS_RX_STARTED, kNoStatus, {}, {}, 0, "STOPPING"},
    {RX, "STOPPING delayed", E::eSTOP, kNoStatus, {"stop"}, {}, 0, "STOPPING_FINAL"},
    {TX, "STOPPING", E::eMEDIA_PROXY_DTOR, kNoStatus, {}, {}, 0, "STOPPING_FINAL"},
    {RX, "STOPPING delayed", E::eKILL, kNoStatus, {"stop"}, {}, 0, "FINAL"},
    {TX, "STOPPING", E::eKILL, kNoStatus, {}, {}, 1, "FINAL"},
    {TX, "STOPPING", E::eTIMEOUT, kNoStatus, {}, {"stop-"}, 1, "FINAL"},
    {RX, "STOPPING delayed", E::eTIMEOUT, kNoStatus, {"stop"}, {"stop-"}, 1, "FINAL"},
    {TX, "STOPPING", E::eSTART_ENDPOINT, kNoStatus, {}, {}, 0, "STOPPING", true},
    // "STOPPING_FINAL"
    {RX, "STOPPING_FINAL", E::eSTOP_ENDPOINT_STATUS, kOk, {}, {"stop+"}, 0, "FINAL"},
    {TX, "STOPPING_FINAL", E::eSTOP_ENDPOINT_STATUS, kOk, {}, {"stop+"}, 1, "FINAL"},
    {TX, "STOPPING_FINAL", E::eSTOP_ENDPOINT_STATUS, kFailed, {}, {"stop-"}, 1, "FINAL"},
    {RX, "STOPPING_FINAL", E::eCONFIGURE_STATUS, kOk, {}, {}, 0, "STOPPING_FINAL"},
    {RX, "STOPPING_FINAL", E::eSTART_ENDPOINT_STATUS, kOk, {}, {}, 0, "STOPPING_FINAL"},
    {RX, "STOPPING_FINAL", E::eALL_TX_STOPPED, kNoStatus, {}, {}, 0, "STOPPING_FINAL"},
    {TX, "STOPPING_FINAL", E::eONEPLUS_RX_STARTED, kNoStatus, {}, {}, 0, "STOPPING_FINAL"},
    {RX, "STOPPING_FINAL", E::eSTOP, kNoStatus, {}, {}, 0, "STOPPING_FINAL"},
    {TX, "STOPPING_FINAL", E::eMEDIA_PROXY_DTOR, kNoStatus, {}, {}, 0, "STOPPING_FINAL"},
    {RX, "STOPPING_FINAL", E::eKILL, kNoStatus, {}, {}, 0, "FINAL"},
    {TX, "STOPPING_FINAL", E::eTIMEOUT, kNoStatus, {}, {"stop-"}, 1, "FINAL"},
    {RX, "STOPPING_FINAL", E::eSTART_ENDPOINT, kNoStatus, {}, {}, 0, "STOPPING_FINAL", true},
    // "FINAL"
    {RX, "FINAL", E::eCONFIGURE, kNoStatus, {}, {}, 0, "FINAL"},
    {TX, "FINAL", E::eSTART_ENDPOINT, kNoStatus, {}, {}, 1, "FINAL"},
    {RX, "FINAL", E::eSTOP_ENDPOINT_STATUS, kOk, {}, {}, 0, "FINAL"},
    // "PEER_STOPPING_TX"
    {TX, "PEER_STOPPING_TX", E::eSTOP_ENDPOINT_STATUS, kOk, {}, {}, 1, "PEER_STOPPED_TX"},
    {TX, "PEER_STOPPING_TX", E::eSTOP_ENDPOINT_STATUS, kFailed, {}, {}, 1, "FINAL"},
    {TX, "PEER_STOPPING_TX", E::eONEPLUS_RX_STARTED, kNoStatus, {}, {}, 0, "PEER_STOPPING_TX"},
    {TX, "PEER_STOPPING_TX", E::eSTOP, kNoStatus, {}, {}, 0, "STOPPING_FINAL"},
    {TX, "PEER_STOPPING_TX", E::eMEDIA_PROXY_DTOR, kNoStatus, {}, {}, 0, "STOPPING_FINAL"},
    {TX, "PEER_STOPPING_TX", E::eKILL, kNoStatus, {}, {}, 1, "FINAL"},
    {TX, "PEER_STOPPING_TX", E::eTIMEOUT, kNoStatus, {}, {}, 1, "FINAL"},
    {TX, "PEER_STOPPING_TX", E::eSTOP_ENDPOINT, kNoStatus, {}, {}, 0, "PEER_STOPPING_TX", true},
    // "PEER_STOPPED_TX"
    {TX, "PEER_STOPPED_TX", E::eSTOP_ENDPOINT, kNoStatus, {}, {"stop+"}, 1, "STOPPED"},
    {TX, "PEER_STOPPED_TX", E::eONEPLUS_RX_STARTED, kNoStatus, {"start"}, {}, 0, "PEER_STARTING_TX"},
    {TX, "PEER_STOPPED_TX", E::eSTOP, kNoStatus, {}, {}, 1, "FINAL"},
    {TX, "PEER_STOPPED_TX", E::eKILL, kNoStatus, {}, {}, 1, "FINAL"},
    {TX, "PEER_STOPPED_TX", E::eMEDIA_PROXY_DTOR, kNoStatus, {}, {}, 1, "FINAL"},
    {TX, "PEER_STOPPED_TX", E::eCONFIGURE, kNoStatus, {}, {}, 1, "PEER_STOPPED_TX", true},
    // "PEER_STARTING_TX"
    {TX, "PEER_STARTING_TX", E::eSTART_ENDPOINT_STATUS, kOk, {}, {}, 0, "STARTED"},
    {TX, "PEER_STARTING_TX", E::eSTART_ENDPOINT_STATUS, kFailed, {}, {}, 1, "PEER_STOPPED_TX"},
    {TX, "PEER_STARTING_TX", E::eONEPLUS_RX_STARTED, kNoStatus, {}, {}, 0, "PEER_STARTING_TX"},
    {TX, "PEER_STARTING_TX", E::eSTOP, kNoStatus, {"stop"}, {}, 0, "STOPPING_FINAL"},
    {TX, "PEER_STARTING_TX", E::eMEDIA_PROXY_DTOR, kNoStatus, {"stop"}, {}, 0, "STOPPING_FINAL"},
    {TX, "PEER_STARTING_TX", E::eKILL, kNoStatus, {"stop"}, {}, 1, "FINAL"},
    {TX, "PEER_STARTING_TX", E::eTIMEOUT, kNoStatus, {}, {}, 1, "PEER_STOPPED_TX"},
    {TX, "PEER_STARTING_TX", E::eSTOP_ENDPOINT, kNoStatus, {}, {}, 0, "PEER_STARTING_TX", true},
};

// The two bases supply the pair of connected endpoints and the table row. Endpoint 0 (A) is the
// one under test; endpoint 1 (B) serves as the source or the receiver that some states need.
class MediaEndpointStateTable : public MediaCallPairTest, public ::testing::WithParamInterface<TableRow> {
protected:
  // Endpoint A's machine of that direction, the ordinary way; B is A's
  // only peer.
  void reach(const std::string& from, MediaEndpoint::Direction direction) {
    // The steps below build on one another: each return leaves the machine in the state asked for,
    // and later states go on from there. Moving a step changes the way to every state after it.
    if (from == "NOT_CONFIGURED") return;
    if (from == "INITIAL_CONFIGURATION") {
      // The status is withheld, so the configuration stays outstanding.
      call.configure(0, direction);
      return;
    }
    if (from == "FINAL") {
      // A kill before any configuration is the shortest way to FINAL, with no engine request to
      // wait for.
      call.request(0, MediaEvent::eKILL, direction);
      return;
    }
    configureBoth(0);
    // B is configured as well because later steps start its receive or its transmit side.
    configureBoth(1);
    if (from == "STOPPED") return;
    if (from == "CONFIGURING_STOPPED") {
      // The same request as for INITIAL_CONFIGURATION, but sent from STOPPED, so it leads to
      // CONFIGURING_STOPPED.
      call.configure(0, direction);
      return;
    }
    // This line alone makes the difference between the two STARTING variants. With B's receive
    // side running, A's transmit start goes to the engine at once; without it the start is
    // delayed. A receive start needs no source.
    if (direction == TX && from != "STARTING delayed") startRx(1);   // a source for A's transmit side
    call.request(0, MediaEvent::eSTART_ENDPOINT, direction);
    if (from == "STARTING" || from == "STARTING delayed") return;
    // The delayed variant has returned by now, so this status always answers a start the engine
    // was asked for.
    call.status(0, MediaEvent::eSTART_ENDPOINT_STATUS, direction);
    if (from == "STARTED") return;
    if (from == "CONFIGURING_STARTED") {
      call.configure(0, direction);
    } else if (from == "STOPPING_FINAL") {
      call.request(0, MediaEvent::eSTOP, direction);
    } else if (from == "STOPPING") {
      // For a receive side this stop is not delayed, since B's transmit side was never started and
      // nothing has to stop first.
      call.request(0, MediaEvent::eSTOP_ENDPOINT, direction);
    } else if (from == "STOPPING delayed") {
      // B's transmit side takes what A receives.
      call.request(1, MediaEvent::eSTART_ENDPOINT, TX);
      // A's receive side is already STARTED here and is the source B needs, so B's start is not
      // delayed and can be completed with a status.
      call.status(1, MediaEvent::eSTART_ENDPOINT_STATUS, TX);
      // The direction is fixed because a delayed stop exists for the receive side alone. It waits
      // for B's transmit side, so A's engine has not been asked yet and the mark is still 1.
      call.request(0, MediaEvent::eSTOP_ENDPOINT, RX);
    } else {
      // B's receive side stops, and A's transmit side with it.
      call.request(1, MediaEvent::eSTOP_ENDPOINT, RX);
      if (from == "PEER_STOPPING_TX") return;
      // A's transmit side confirms its stop, which takes it from PEER_STOPPING_TX to
      // PEER_STOPPED_TX and lets B's receive side go on with its own stop.
      call.status(0, MediaEvent::eSTOP_ENDPOINT_STATUS, TX);
      if (from == "PEER_STOPPED_TX") return;
      // B's receive side has to be back in STOPPED before it is started again, as a start is
      // queued while a stop is outstanding.
      call.status(1, MediaEvent::eSTOP_ENDPOINT_STATUS, RX);
      // The restart of its source makes A's transmit side ask the engine for a start by itself,
      // which is PEER_STARTING_TX.
      startRx(1);
    }
  }

  void send(const TableRow& row) {
    if (row.event == MediaEvent::eTIMEOUT) {
      // A time-out is not sent as an event; the machine's pending timer is fired instead, so the
      // row also proves that the state has one. A failure here leaves send() but not the test
      // body, whose checks still run.
      ASSERT_TRUE(call.fireTimer(0, row.direction));
    } else if (row.status != kNoStatus) {
      call.status(0, row.event, row.direction, static_cast<MediaEndpointCallback::EptOpStatus>(row.status));
    } else if (row.event == MediaEvent::eCONFIGURE) {
      // configure() is called without a config, so the expected engine request is plain
      // "configure".
      call.configure(0, row.direction);
    } else {
      call.request(0, row.event, row.direction);
    }
  }

  // Engine codes have no sign and become "start TX_DIRECTION"; report codes end in a sign and
  // become "startStatus TX_DIRECTION EPT_OP_OK". The order is kept, because the comparison in the
  // test depends on it.
  static Strings expand(const Strings& codes, MediaEndpoint::Direction direction) {
    Strings out;
    const std::string dir = MediaEndpoint::getDirectionString(direction);
    for (const std::string& code : codes) {
      // A code must not be empty, since back() needs at least one character.
      const char last = code.back();
      if (last != '+' && last != '-') {
        out.push_back(code + " " + dir);
        continue;
      }
      const std::string op = code.substr(0, code.size() - 1);
      // "cfg" is the one short form that has to be spelt out. "cfg+" loses its sign, becomes
      // "configure", and with "Status" added gives "configureStatus RX_DIRECTION EPT_OP_OK" for a
      // receive side.
      out.push_back((op == "cfg" ? std::string("configure") : op) + "Status " + dir +
                    (last == '+' ? " EPT_OP_OK" : " EPT_OP_FAILED"));
    }
    return out;
  }
};

TEST_P(MediaEndpointStateTable, GivesTheRowsRequestsReportsAndNextState) {
  const TableRow& row = GetParam();
  reach(row.from, row.direction);
  // For "STARTING delayed" the space is at 8, which gives "STARTING". Without a space find()
  // returns npos and the whole name is kept.
  const std::string from = std::string(row.from).substr(0, std::string(row.from).find(' '));
  // A row is worth checking just when the machine really is in its starting state, so a failed
  // set-up ends the test here.
  ASSERT_EQ(call.state(0, row.direction), from);
  // reach() has left requests and answers of its own; they must go before the event so that what
  // is compared below comes from the event alone.
  forgetRecords();
  // Taken before the event because the row states the change in the queue, not its absolute
  // length.
  const unsigned int queued = call.endpoint(0).getSM(row.direction).getEventQueueSize();

  send(row);

  // The vectors are compared whole, so an unexpected extra request or a changed order fails the
  // row as well.
  EXPECT_EQ(call.probe(0).engine->requests, expand(row.engine, row.direction));
  Strings reports;
  for (const std::string& answer : call.probe(0).callback->answers) reports.push_back(answer);
  EXPECT_EQ(reports, expand(row.reports, row.direction));
  const MediaCallSMEndpoint& endpoint = call.endpoint(0);
  // The mark is read from the media call's endpoint record, not from the machine, so this checks
  // that the machine has kept the call informed.
  EXPECT_EQ(row.direction == RX ? endpoint.m_bRxStarted : endpoint.m_bTxStopped, row.mark != 0);
  EXPECT_EQ(call.state(0, row.direction), row.next);
  EXPECT_EQ(endpoint.getSM(row.direction).getEventQueueSize(), queued + (row.queued ? 1U : 0U));
  if (row.assertion != nullptr) expectedAssertions = {row.assertion};
}

// The index keeps the names unique, as gtest requires: rows may differ in nothing but the status,
// such as the OK and the failed eSTOP_ENDPOINT_STATUS in STOPPING. Inserting a row therefore
// renames those after it.
std::string rowName(const ::testing::TestParamInfo<TableRow>& info) {
  std::string name = std::to_string(info.index) + "_" + MediaEndpoint::getDirectionString(info.param.direction) +
                     "_" + info.param.from + "_" + MediaEvent::getTypeString(info.param.event);
  for (char& c : name) {
    // gtest expects letters, digits and underscores, so the space in "STARTING delayed" is
    // replaced. The cast is needed because isalnum() is undefined for negative char values.
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Rows, MediaEndpointStateTable, ::testing::ValuesIn(kRows), rowName);

// The summary of what the user's callback is told, over all states: a row
// gives a report exactly when one of the summary's lines covers it. (The
// engine refusing a request, the summary's other cause of a failed report,
// is covered by the sequence tests.)
bool summaryConfiguring(const std::string& state) {
  return state == "INITIAL_CONFIGURATION" || state == "CONFIGURING_STOPPED" || state == "CONFIGURING_STARTED";
}
// PEER_STOPPING_TX is left out on purpose: that stop was asked for by the peer, so its outcome is
// not reported to the user.
bool summaryStopping(const std::string& state) { return state == "STOPPING" || state == "STOPPING_FINAL"; }
// A status of that type and outcome, to a side that asked the engine (not
// one still delayed).
bool summaryStatus(const TableRow& row, E::Type type, int status) {
  // The suffix test matters for "STARTING delayed": an OK start status there answers no request,
  // and the row gives no report.
  return row.event == type && row.status == status && std::string(row.from).find(" delayed") == std::string::npos;
}
bool summaryDelayedStart(const TableRow& row) { return std::string(row.from) == "STARTING delayed"; }

// The table and the summary check each other. A report in a row that no summary line covers fails,
// and so does a summary line that covers a row lacking that report.
TEST(MediaEndpointReportSummary, EveryRowReportsWhatTheSummarySays) {
  using Covers = bool (*)(const TableRow&, const std::string&);
  // The lambdas capture nothing, so they convert to the plain function pointer type above. Each
  // gets the row and its state name with the suffix already removed.
  const std::vector<std::pair<std::string, Covers>> summary = {
      {"cfg+", [](const TableRow& row, const std::string& state) {
         return summaryConfiguring(state) && summaryStatus(row, E::eCONFIGURE_STATUS, kOk);
       }},
      {"cfg-", [](const TableRow& row, const std::string& state) {
         // A configuration that is cut short by eSTOP, eKILL or the loss of the proxy is reported
         // as failed, in contrast to a start or stop cut short in the same way.
         return summaryConfiguring(state) && (summaryStatus(row, E::eCONFIGURE_STATUS, kFailed) || row.event == E::eTIMEOUT ||
                                         row.event == E::eSTOP || row.event == E::eKILL ||
                                         row.event == E::eMEDIA_PROXY_DTOR);
       }},
      {"start+", [](const TableRow& row, const std::string& state) {
         return state == "STARTING" && summaryStatus(row, E::eSTART_ENDPOINT_STATUS, kOk);
       }},
      {"start-", [](const TableRow& row, const std::string& state) {
         // state has lost its suffix, so the time-out covers both the normal and the delayed
         // start. The user's stop counts just for the delayed one, because in the normal case it
         // is queued.
         return (state == "STARTING" &&
                 (summaryStatus(row, E::eSTART_ENDPOINT_STATUS, kFailed) || row.event == E::eTIMEOUT)) ||
                (summaryDelayedStart(row) && row.event == E::eSTOP_ENDPOINT);
       }},
      {"stop+", [](const TableRow& row, const std::string& state) {
         // The first part covers stops answered without the engine: the side is already stopped,
         // or its start never reached the engine. The second part covers stops the engine has
         // confirmed.
         return (row.event == E::eSTOP_ENDPOINT &&
                 (state == "STOPPED" || state == "PEER_STOPPED_TX" || summaryDelayedStart(row))) ||
                (summaryStopping(state) && summaryStatus(row, E::eSTOP_ENDPOINT_STATUS, kOk));
       }},
      {"stop-", [](const TableRow& row, const std::string& state) {
         // eKILL is missing here because a kill during a stop goes to FINAL without answering it.
         return summaryStopping(state) && (summaryStatus(row, E::eSTOP_ENDPOINT_STATUS, kFailed) || row.event == E::eTIMEOUT);
       }},
  };
  // Counts the rows that give each report, for the check after the loop.
  std::map<std::string, int> seen;
  for (const TableRow& row : kRows) {
    const std::string state = std::string(row.from).substr(0, std::string(row.from).find(' '));
    // A set is enough, as several reports can be due at once: a stop during a delayed start gives
    // both "start-" and "stop+". Their order is checked by the row's own test.
    std::set<std::string> expected;
    for (const auto& [report, covers] : summary) {
      if (covers(row, state)) expected.insert(report);
    }
    const std::set<std::string> given(row.reports.begin(), row.reports.end());
    // The row is printed on failure because all rows run within this one test and the sets alone
    // would not tell which one is wrong.
    EXPECT_EQ(given, expected) << row.from << " " << E::getTypeString(row.event) << " status " << row.status;
    for (const std::string& report : given) ++seen[report];
  }
  // Guards against a summary line that no row exercises. For such a report seen[] inserts a count
  // of 0, and the check fails.
  for (const auto& [report, covers] : summary) EXPECT_GT(seen[report], 0) << report << " is in no row";
}

}  // namespace
