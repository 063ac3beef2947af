// The KeyTrunk media engine: an ordered task manager ("Doduredov") that, at
// each start, reserves its CT-bus time slots, fills its RTP port pool,
// brings the KeyTrunk board up and then starts its sub-tasks (the board
// poller, the tone poller and the process's shared media task); at the stop
// it takes the sub-tasks down from the last and closes the board.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include <quorvel/CTBusPeerData>
#include <quorvel/CTBusPortPool>
#include <quorvel/CTBusTonePlayerFactory>
#include <quorvel/CountedObjPtr>
#include <quorvel/Fallible>
#include <quorvel/JThread>
#include <quorvel/MediaEngineSendPeerDataImpl>
#include <quorvel/TSReferenceCount>
#include <quorvel/TaskObjectPool>
#include <quorvel/UserDefHandlerOrderTaskManager>

#include "KTCallContainer.h"
#include "KTMediaCall.h"
#include "KTPollerTask.h"
#include "KTRtpEventRunnable.h"
#include "KTToneBank.h"
#include "KTUnmadeEndpoints.h"
#include "RTPPortPool.h"
#include "ktsim/ktapi.h"

namespace Quorvel {

class KTMediaEngineImpl : public virtual MediaEngine,
                          private MediaEngineSendPeerDataImpl<CTBusPeerData>,
                          private UserDefHandlerOrderTaskManager,
                          public CTBusTonePlayerFactory {
public:
  // The registry key whose value ReservedTimeSlots holds the engine's
  // CT-bus time slots, as "<first>-<last>".
  static constexpr const char* s_szTimeSlotKey = "SOFTWARE\\Dialogic\\CT Bus Broker\\Technologies\\ThirdPartyTech";
  static constexpr std::uint32_t s_uiFirstRtpPort = 5000;
  static constexpr std::uint32_t s_uiLastRtpPort = 49000;

  KTMediaEngineImpl();
  ~KTMediaEngineImpl() override;

  // Reads the keys of the given configuration and keeps it as the task's.
  bool configure(const TSHandle<ROConfiguration>& config) override;
  // Peers put RTCP on the port above RTP, so an odd RTP port leaves no
  // room for it: the board cannot send to one.
  static bool sendsToRtpPort(unsigned port) { return port % 2 == 0; }
  bool acceptsRemoteRtpPort(unsigned port) const override { return sendsToRtpPort(port); }
  // Null, freeing the callback and the endpoint spec, unless RUNNING.
  MediaEndpoint* getEndpoint(MediaEndpointCallback* callback, const char* name, const char* id,
                             MediaEndpointSpec* spec) override;
  MediaEngineEndpointNoT* newEngineEndpoint(const char* callId, unsigned int endpointId,
                                            MediaEngineEndpointCallback* callback, MediaEndpointSpec* spec,
                                            const char* name) override;
  using MediaEngineSendPeerDataImpl<CTBusPeerData>::sendPeerData;
  CTBusTonePlayer* getCTBusTonePlayer(const char* name, const Object& owner) override;
  const char* getTonePlayerProviderName() override { return "doduredov"; }

  bool start() override { return UserDefHandlerOrderTaskManager::start(); }
  bool stop() override { return UserDefHandlerOrderTaskManager::stop(); }
  bool kill() override { return UserDefHandlerOrderTaskManager::kill(); }
  bool waitUntilDone() override { return UserDefHandlerOrderTaskManager::waitUntilDone(); }
  Task::State getTaskState() const override { return UserDefHandlerOrderTaskManager::getTaskState(); }
  const char* getTaskName() const override { return UserDefHandlerOrderTaskManager::getTaskName(); }
  bool addTaskStateObserver(LimitedObjPtr<TaskStateObserver> observer, Task::State& currentState) override {
    return UserDefHandlerOrderTaskManager::addTaskStateObserver(observer, currentState);
  }
  bool removeTaskStateObserver(LimitedObjPtr<TaskStateObserver> observer) override {
    return UserDefHandlerOrderTaskManager::removeTaskStateObserver(observer);
  }

  // Configuration (read by configure) and the CT-bus range (at each start
  // until found once).
  bool extractConfigParameters(const ROConfiguration& config);
  bool getTimeSlotRange(unsigned int& first, unsigned int& last);

  // The board; on the engine task.
  bool openBoard();
  bool closeBoard();
  bool validateKeyTrunkVersion();
  bool loadMediaFile(unsigned char*& image, std::uint32_t& size);
  static void logFunction(int level, const char* text);

  // The pools; the CT-bus slots from any thread, the ports on the engine task.
  bool acquireCTBusTimeSlot(unsigned int& slot);
  void releaseCTBusTimeSlot(unsigned int slot);
  bool acquireRTPPort(unsigned int& port);
  void releaseRTPPort(unsigned int port);

  using MediaCallPool = TaskObjectPool<KTMediaCall, KTMediaCall>;

  // Where an endpoint proxy's endpoint is made and released, on the engine
  // task: in the media call of its call id, which the proxy then reaches
  // through the container under its own id.
  void acquireKTEndpoint(TaskObjectContainer<KTMediaCall>& container, unsigned int proxyId, const char* callId,
                         unsigned int endpointId, const KTUnmadeEndpoints::CallbackPtr& callback,
                         MediaEndpointSpec* spec);
  void releaseKTEndpoint(TaskObjectContainer<KTMediaCall>& container, unsigned int proxyId);
  // Answers as failed a request of a proxy whose endpoint was refused.
  void answerUnmadeEndpoint(unsigned int proxyId, const KTMediaEvent& event);
  KTCallContainer& getCallContainer() { return m_callContainer; }
  // The engine task's queue, where board threads post their events.
  using UserDefHandlerOrderTaskManager::getActivationQueue;
  MediaCallPool& getMediaCallPool() { return m_mediaCallPool; }

  // What the configuration and the bring-up left, for the engine's parts.
  KTAPI_HANDLE getBoardInstance() const { return m_pKTBoardInstance; }
  // Which opening of the board is current: each close ends one. Tone
  // players, on their callers' threads, hold on to the one they were made in.
  std::uint64_t getBoardOpening() const { return m_uiBoardOpening; }
  bool isBoardOpening(std::uint64_t opening) const { return m_uiBoardOpening == opening; }
  const std::string& getBoardIPAddress() const { return m_strIPAddress; }
  bool isDtmfInbandToneGenerationEnabled() const { return m_bDtmfInbandToneGeneration; }
  bool isDtmfRelayAsRTPEnabled() const { return m_bDtmfRelayAsRTP; }
  bool useDhcp() const { return m_bUseDhcp; }
  bool usePortA() const { return m_bUsePortA; }
  const Fallible<int>& getVlanId() const { return m_vlanId; }
  const Fallible<bool>& isKtApiCallDisabled() const { return m_bKtApiCallDisabled; }
  const KTToneBank& getToneBank() const { return m_toneBank; }
  // The sub-tasks, in their start order.
  std::vector<std::string> getSubTaskNames() const { return getTaskNames(); }

protected:
  void onSvcEntry() override;
  void onStopCompleted() override;

private:
  bool populateTaskManager();
  // True while RUNNING; else logs that the work cannot be done, and why.
  bool runningFor(const char* work) const;
  const Logger& logger() const;
  // Stops the engine after a failed start step.
  void failStart();
  // The board's clean-up after a failed bring-up step.
  void cleanUpBoard(bool hostAdded, bool boardOpened);
  bool addStaticHost();
  bool addDhcpHost(const char* portLetter, const std::string& hostName);
  // The three board calls that take the board down, on the board's address.
  KTAPI_RESULT removeHost();
  KTAPI_RESULT closeBoardCall();
  void releaseBoard();

  bool m_bDtmfInbandToneGeneration = true;
  bool m_bDtmfRelayAsRTP = true;
  KTAPI_HANDLE m_pKTBoardInstance = 0;
  std::atomic<std::uint64_t> m_uiBoardOpening{0};
  std::string m_strIPAddress;
  std::string m_strNetmask;
  std::string m_strDefaultIPGateway;
  RTPPortPool m_rtpPortPool;
  CTBusPortPool m_ctBusPortPool;
  CountedObjPtr<KTPollerTask, TSReferenceCount> m_pPollerTask;
  CountedObjPtr<KTTonePollerTask, TSReferenceCount> m_pTonePollerTask;
  // The RFC 2833 event receiver (the thread owns it) and its thread, a
  // sub-task unless KeyTrunk calls are disabled.
  KTRtpEventRunnable* m_pRtpEventRunnable;
  CountedObjPtr<JThread, TSReferenceCount> m_pRtpEventThread;
  KTToneBank m_toneBank;
  bool m_bUseDhcp = false;
  Fallible<bool> m_bKtApiCallDisabled;
  Fallible<unsigned int> m_firstTimeSlot;
  Fallible<unsigned int> m_lastTimeSlot;
  Fallible<int> m_vlanId;
  bool m_bUsePortA = true;
  // The pool before the container: the container's calls go first.
  MediaCallPool m_mediaCallPool{1};
  KTCallContainer m_callContainer;
  KTUnmadeEndpoints m_unmadeEndpoints;
};

}  // namespace Quorvel
