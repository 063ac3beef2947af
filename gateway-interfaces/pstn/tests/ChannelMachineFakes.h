// Stand-ins around one channel call machine: a network interface that
// keeps the call table and serves media callbacks and timers, a board
// channel that records the requests and accepts or refuses them as the
// test says, call-engine sides that record the calls, and an operation
// callback that records the completions.
#pragma once

#include <algorithm>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <quorvel/CallLegInfo>
#include <quorvel/TrieConfiguration>

#include "PSTNBidirStateMachineNetIf.h"
#include "PSTNBoardChannelImpl.h"
#include "PSTNChannelOpNetIfImpl.h"
#include "RecordingMediaEndpoint.h"
#include "RecordingNetIf.h"

namespace Quorvel::Testing {

using Strings = std::vector<std::string>;

// What the call engine heard, in order; `answer` is every call's result.
struct CallRecord {
  void add(const std::string& call) { calls.push_back(call); }
  void deleted() { destroyed = true; }
  bool answered() const { return answer; }

  Strings calls;
  // Returned by the recording sides of the engine for each call they note, so a test sets it to
  // false to make the engine refuse.
  bool answer = true;
  // Set when the recording side that writes here is deleted, which lets a test tell who still owns
  // that side.
  bool destroyed = false;
  // The one given with remoteConnected.
  std::optional<Call::ConnectionType> connectionType;
};

// The engine's side of an inbound leg: the invite with the leg's channel
// and numbers, and every other call, go to a record that has add, deleted
// and answered.
template <class Record>
class RecordingCallInT : public CallInInterface {
public:
  // Keeps a reference, so the record must outlive this object; the destructor still writes to it.
  explicit RecordingCallInT(Record& record) : m_record(record) {}
  ~RecordingCallInT() override { m_record.deleted(); }

  // Flattens the leg into one line such as "invite B1C1 5551234 100", in the fixed order channel,
  // ANI, DNIS.
  bool invite(const CallLegInfo& legInfo) override {
    std::string text = "invite";
    for (const char* name : {"pstn.in.channelName", "pstn.in.ani", "pstn.in.dnis"}) {
      // Declared inside the loop so that it starts empty for each name and one parameter's text
      // cannot carry over into the next.
      std::string value;
      legInfo.getStringParameter(name, value);
      text += " " + value;
    }
    return note(text);
  }
  bool transfer(const CallLegInfo&) override { return note("transfer"); }
  bool remoteHungUp() override { return note("remoteHungUp"); }
  bool mediaAvailable() override { return note("mediaAvailable"); }
  bool receivedInfoMsg(const std::vector<Parameter>&) override { return note("receivedInfoMsg"); }
  bool otherSignalingEvent(const Call::OtherSignalingEvent&) override { return note("otherSignalingEvent"); }

private:
  // Notes the call before asking for the answer, so a refused call appears in the record as well.
  bool note(const std::string& text) {
    m_record.add(text);
    return m_record.answered();
  }

  Record& m_record;
};

using RecordingCallIn = RecordingCallInT<CallRecord>;

// Adds to the recording interface what a bidirectional channel needs: inbound legs, media
// callbacks, call ids and configuration. The proxies it registers share one container and one id
// counter.
class RecordingChannelNetIf : public RecordingNetIfT<PSTNBidirStateMachineNetIf> {
public:
  bool newCallChannel(const char* callId, const char* channelName) override {
    // Written as "call-1@B1C1", call id first.
    started.emplace_back(std::string(callId) + "@" + channelName);
    return true;
  }
  MediaEndpointCallback* getMediaCallback(const std::string& channelName, const std::string& callId,
                                          TaskObjectProxyData<PSTNTaskChannel>& out) override {
    // Recorded before the refusal check, so a test can count requests that got null.
    mediaCallbackRequests.push_back(channelName + " " + callId);
    if (!giveMediaCallback) return nullptr;
    // The counter is raised before use, so the first registration gets 101. That keeps these ids
    // apart from the 7 that the tests pass for an outbound leg.
    out = TaskObjectProxyData<PSTNTaskChannel>(&container, ++m_uiProxyId, true);
    return new Callback;
  }
  void channelOutOfServiceFinal(const char* channelName) override { finals.emplace_back(channelName); }
  // Derived from the number of calls started so far: "in-1" at first, "in-2" after one start.
  // Asking twice with no start in between gives the same id.
  void newCallId(std::string& callId) const override { callId = "in-" + std::to_string(started.size() + 1); }
  // The engine takes the call into `inbound` unless `refuseCalls`.
  CallInInterface* getCallInInterface(const std::string& channelName, const std::string& callId,
                                      TaskObjectProxyData<PSTNTaskChannel>& out) override {
    inboundRequests.push_back(channelName + " " + callId);
    // Refusing returns before `out` is filled, so no registration is made and no proxy id is used
    // up.
    if (refuseCalls) return nullptr;
    out = TaskObjectProxyData<PSTNTaskChannel>(&container, ++m_uiProxyId, true);
    // Inbound calls all write to the one `inbound` record, so a second call adds to the lines of
    // the first.
    return new RecordingCallIn(inbound);
  }
  const ROConfiguration* getChannelConfiguration() const override { return config.get(); }

  // The calls in the table: started minus done.
  long activeCalls() const { return static_cast<long>(started.size()) - static_cast<long>(done.size()); }

  Strings started;
  Strings mediaCallbackRequests;
  Strings finals;
  Strings inboundRequests;
  bool giveMediaCallback = true;
  bool refuseCalls = false;
  CallRecord inbound;
  // Read by a channel when it is built.
  std::unique_ptr<TrieConfiguration> config = std::make_unique<TrieConfiguration>();

private:
  // Accepts whatever it is told and passes nothing on. The channel learns of media progress from
  // the status events that the bench sends it directly.
  struct Callback : MediaEndpointCallback {
    bool setCapacity(MediaEndpoint::Direction, MediaEndpointCapacity*) override { return true; }
    bool getCapacityFailure(MediaEndpoint::Direction) override { return true; }
    bool configureStatus(MediaEndpoint::Direction, EptOpStatus) override { return true; }
    bool startStatus(MediaEndpoint::Direction, EptOpStatus) override { return true; }
    bool stopStatus(MediaEndpoint::Direction, EptOpStatus) override { return true; }
    bool notifyEvent(MediaNotificationEvent*) override { return true; }
  };

  unsigned m_uiProxyId = 100;
};

// Every request is recorded by its name (with its argument where it has
// one) and accepted unless its name is in `refuse`.
class RecordingBoardChannel : public PSTNBoardChannelImpl {
public:
  RecordingBoardChannel(const char* name, Direction direction) {
    setName(name);
    setDirection(direction);
  }

  bool availableForOutCall() const override { return available; }
  // Gives no order at all: neither of two such channels comes before the other.
  bool comesBefore(const PSTNChannel&) const override { return false; }
  // Not recorded: the benchmark sends many.
  bool processEvent(const PSTNEvent&) override {
    ++numBoardEvents;
    // Events can be refused under the name "processEvent" although they are counted rather than
    // listed in `requests`.
    return !refuse.contains("processEvent");
  }

  bool initialize() override { return request("initialize"); }
  bool setServiceState(ServiceState state) override {
    // Recorded with its argument, for example "setServiceState(1)", but refused under the bare
    // name, so one entry in `refuse` covers both service states.
    return request("setServiceState(" + std::to_string(static_cast<int>(state)) + ")", "setServiceState");
  }
  bool close() override { return request("close"); }
  bool waitForCall() override { return request("waitForCall"); }
  // Returns nothing, so an entry in `refuse` has no effect on it; the same holds for callEnd.
  void callStart(const char* callId) override { request(std::string("callStart ") + callId); }
  void callEnd() override { request("callEnd"); }
  bool dropCall() override { return request("dropCall()", "dropCall"); }
  // A failure of value 3 without detail gives "dropCall(3)"; the detail, when there is one,
  // follows the value after a space. Both overloads are refused under "dropCall".
  bool dropCall(const ConnectionFailureType& failure) override {
    std::ostringstream text;
    text << "dropCall(" << failure.getValue();
    if (failure.getImpl() != nullptr) text << " " << *failure.getImpl();
    text << ")";
    return request(text.str(), "dropCall");
  }
  bool acceptCall(RingType ringType) override {
    return request("acceptCall(" + std::to_string(ringType) + ")", "acceptCall");
  }
  bool answerCall() override { return request("answerCall"); }
  bool signalMedia() override { return request("signalMedia"); }
  // The numbers of the line; none when unset.
  bool getANI(std::string& number) override { return giveNumber(ani, number); }
  bool getDNIS(std::string& number) override { return giveNumber(dnis, number); }
  bool twoChannelTransfer(PSTN::TransferType type, PSTNBoardChannel& other) override {
    return request("twoChannelTransfer(" + std::to_string(type) + " " + other.getName() + ")", "twoChannelTransfer");
  }
  // "oneChannelTransfer(number ani type supervision seconds.microseconds)".
  bool oneChannelTransfer(PSTN::TransferType type, const char* number, const char* callingNumber,
                          PSTN::TransferSupervision supervision, const ACE_Time_Value& timeout) override {
    std::ostringstream text;
    text << "oneChannelTransfer(" << number << " " << callingNumber << " " << type << " " << supervision << " "
         << timeout.sec() << "." << timeout.usec() << ")";
    return request(text.str(), "oneChannelTransfer");
  }
  // "makeCall(number)", the leg's "pstn.out.phoneNumber".
  bool makeCall(const ParameterTrie& routing) override {
    std::string number;
    routing.getStringParameter("pstn.out.phoneNumber", number);
    return request("makeCall(" + number + ")", "makeCall");
  }
  // Takes ownership of the callback and keeps it for the board channel's lifetime. The endpoint
  // goes to the caller, and only a plain pointer stays here for reading its calls. The record and
  // the gone flag are shared by successive endpoints, so one must be gone before the next is
  // requested.
  MediaEndpoint* getMediaEndpoint(MediaEndpointCallback* callback, const char* callId) override {
    m_callbacks.emplace_back(callback);
    request(std::string("getMediaEndpoint ") + callId);
    // Cleared for the new endpoint, which is given the flag's address; from here on endpointCalls
    // reads the live object instead of the kept copy.
    m_bEndpointGone = false;
    m_pEndpoint = new KeptEndpoint(m_endpointCalls, &m_bEndpointGone);
    return m_pEndpoint;
  }

  // What the last endpoint handed out was asked, alive or not.
  Strings endpointCalls() const { return m_bEndpointGone ? m_endpointCalls : m_pEndpoint->calls; }

  // Whether that request was made, and how many times.
  long count(const std::string& text) const { return std::count(requests.begin(), requests.end(), text); }

  Strings requests;
  // Holds bare request names without arguments, such as "dropCall". It may be changed at any time
  // and takes effect from the next request.
  std::set<std::string> refuse;
  std::optional<std::string> ani;
  std::optional<std::string> dnis;
  bool available = true;
  unsigned numBoardEvents = 0;

private:
  // Leaves its record behind.
  class KeptEndpoint : public RecordingMediaEndpoint {
  public:
    KeptEndpoint(Strings& kept, bool* destroyed) : RecordingMediaEndpoint(destroyed), m_kept(kept) {}
    // The copy is made here because `calls` belongs to the base and still exists while this
    // destructor runs.
    ~KeptEndpoint() override { m_kept = calls; }

  private:
    Strings& m_kept;
  };

  // Leaves `number` untouched when nothing was given, and the false result tells the caller so.
  static bool giveNumber(const std::optional<std::string>& given, std::string& number) {
    if (!given) return false;
    number = *given;
    return true;
  }

  // `text` is what gets recorded, `name` what is looked up in `refuse`; without a name the text
  // serves for both. Recording comes first, so refused requests count too.
  bool request(const std::string& text, const std::string& name = std::string()) {
    requests.push_back(text);
    return !refuse.contains(name.empty() ? text : name);
  }

  std::vector<std::unique_ptr<MediaEndpointCallback>> m_callbacks;
  RecordingMediaEndpoint* m_pEndpoint = nullptr;
  // Starts true so that endpointCalls returns the empty kept list before any endpoint exists,
  // rather than following a null pointer.
  bool m_bEndpointGone = true;
  Strings m_endpointCalls;
};

// The engine's side of an outbound leg, writing to a CallRecord that must outlive it. Deletion is
// visible as `destroyed`, which the tests use to check that the machine let go of the leg.
class RecordingCallOut : public CallOutInterface {
public:
  explicit RecordingCallOut(CallRecord& record) : m_record(record) {}
  ~RecordingCallOut() override { m_record.destroyed = true; }

  bool redirectionRequested(const CallLegInfoVector&) override { return note("redirectionRequested"); }
  bool inviteProceeding() override { return note("inviteProceeding"); }
  bool inviteAccepted(RingType ringType) override {
    return note("inviteAccepted(" + std::to_string(ringType) + ")");
  }
  // The failure is noted by its numeric value, as in "inviteRejected(3)".
  bool inviteRejected(ConnectionFailureType failure) override {
    return note("inviteRejected(" + std::to_string(failure.getValue()) + ")");
  }
  bool remoteConnected(Call::ConnectionType type) override {
    // Kept apart because the noted text is just "remoteConnected", whatever the type.
    m_record.connectionType = type;
    return note("remoteConnected");
  }
  bool remoteConnectionFailed(ConnectionFailureType failure) override {
    return note("remoteConnectionFailed(" + std::to_string(failure.getValue()) + ")");
  }
  bool transfer(const CallLegInfo&) override { return note("transfer"); }
  bool remoteHungUp() override { return note("remoteHungUp"); }
  bool mediaAvailable() override { return note("mediaAvailable"); }
  bool receivedInfoMsg(const std::vector<Parameter>&) override { return note("receivedInfoMsg"); }
  bool otherSignalingEvent(const Call::OtherSignalingEvent& event) override {
    return note(std::string("otherSignalingEvent ") + Call::OtherSignalingEvent::getTypeString(event.getType()));
  }

private:
  // Notes first and answers second, so a call that the engine refuses is still listed.
  bool note(const std::string& text) {
    m_record.calls.push_back(text);
    return m_record.answer;
  }

  CallRecord& m_record;
};

class RecordingOpCallback : public PSTNChannelOpNetIfImpl::ChannelOpCallback {
public:
  // Appends "B1C1:ok" or "B1C1:failed". Several operations may share one callback, and the list
  // then shows the order in which they completed.
  void completion(const char* channelName, bool success) override {
    completions.push_back(std::string(channelName) + (success ? ":ok" : ":failed"));
  }
  Strings completions;
};

}  // namespace Quorvel::Testing
