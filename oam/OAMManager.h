// The one task through which operators reach an application: it knows the
// application's OM reporters and answers OM questions by asking them, on
// its own thread, for callers that wait with a time-out. It reports OMs
// of its own from its own table (the host name and the alarm state), is
// the root OAM command executer, and keeps the alarm state through an
// appender on the top logger.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include <quorvel/CountedObjPtr>
#include <quorvel/StaticReactorTaskImpl>
#include <quorvel/TSReferenceCount>

#include <log4cplus/appender.h>

#include "AlarmStateAppender.h"
#include "ConfigManager.h"
#include "GetOMSM.h"
#include "MachinePool.h"
#include "OAMCmdExecuterTaskImpl.h"
#include "OMReporterTaskImpl.h"
#include "SynchronousOMReporter.h"

namespace Quorvel {

class OAMManager : public ConfigManager,
                   public SynchronousOMReporter,
                   public OMReporterTaskImpl,
                   public StaticReactorTaskImpl,
                   public OAMCmdExecuterTaskImpl {
public:
  using OMReporterPtr = CountedObjPtr<OMReporter, TSReferenceCount>;

  class SynchGetOM_MO;
  using ProxyDestruction_MO = ProxyDestructionMO<OAMManager>;

  explicit OAMManager(const char* name);
  OAMManager(const TSHandle<ROConfiguration>& config, const char* name);
  ~OAMManager() override;

  OAMManager(const OAMManager&) = delete;
  OAMManager& operator=(const OAMManager&) = delete;

  // Attaches the appender again and takes the configuration.
  bool initialize(const TSHandle<ROConfiguration>& config) override;

  // While the application is set up, before the manager runs.
  void addOMReporter(const OMReporterPtr& reporter);
  // False, and nothing changes, when the name is taken.
  bool addCmdExecutionHandler(const std::string& name, const CmdExecutionHandlerPtr& handler);

  // Any thread: asks the manager's own table, then the reporters.
  bool getOM(const char* name, ParameterValue& value, ACE_Time_Value timeout) override;
  // The manager as a reporter: its own table only.
  bool getOM(const char* name, OMObserver* observer) override;

  using OAMCmdExecuterTaskImpl::executeCommand;
  // On the caller's thread: "get-om" and "set-param" here, every other
  // command on the manager's thread.
  bool executeCommand(const OAMCommand& cmd, ExecResult& result, ACE_Time_Value timeout) override;

  CmdExecutionHandlerPtr findCmdExecHandler_i(const OAMCommand& cmd) const override;
  // "get-om" and "set-param", then the handler table's names.
  void getSupportedCommands(StringVector& commands) const override;

  // On the manager's thread.
  MOCallStatus getOM_i(const char* name, GetOMSM::OMFuture& future);
  MOCallStatus proxyDestruction_i(unsigned proxyId);

  void onSvcEntry() override;
  // The requests queued before the stop are run first.
  void handleMOCallStop() override;

  AlarmStateAppender& getAlarmStateAppender() const { return *m_pAlarmStateAppender; }

private:
  friend class GetOMSM;

  void installAlarmStateAppender();
  void populateOMHash();
  void populateCmdExecutionHandlerHash();
  // The "set-param" command, on the caller's thread.
  static void setParam(const OAMCommand& cmd, ExecResult& result);

  // What a synchronous OM question got: the value, the answer that no
  // one has the OM, or no answer within the time-out.
  enum class OMAnswer { VALUE, UNKNOWN, NONE };
  OMAnswer askOM(const char* name, ParameterValue& value, ACE_Time_Value timeout);

  // Asks one reporter with a proxy of its own; false when it refused.
  bool askReporter(const GetOMSM::SMPtr& machine, const char* name, unsigned index);

  // Shared with log4cplus, which holds it while it is attached.
  AlarmStateAppender* m_pAlarmStateAppender;
  log4cplus::SharedAppenderPtr m_pAppender;
  MachinePool<GetOMSM> m_getOMSMPool;
  // After the pool: a reporter that goes with the manager may still drop
  // the observers it holds.
  std::vector<OMReporterPtr> m_vOMReporter;
  // OM name to the index of the reporter that last answered it.
  std::unordered_map<std::string, unsigned> m_omReporterCache;
  std::unordered_map<std::string, CmdExecutionHandlerPtr> m_cmdHandlerHash;
};

}  // namespace Quorvel
