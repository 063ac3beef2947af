// The time-slot recorder program: the OAM application frame with one task,
// the recorder on Dialogic voice channels, and the OAM commands
// "start-record timeslot file" and "stop-record timeslot". A success answer
// means that the command was queued; the task decides and logs the rest.
#pragma once

#include <quorvel/CountedObjPtr>
#include <quorvel/TSReferenceCount>

#include "DialogicVoiceDeviceTSRecorderTaskImpl.h"
#include "OAMAppImpl.h"

namespace Quorvel {

class TSRecorderApplication : public OAMAppImpl {
public:
  using TaskPtr = CountedObjPtr<DialogicVoiceDeviceTSRecorderTaskImpl, TSReferenceCount>;

  TSRecorderApplication();
  ~TSRecorderApplication() override;

  bool start() override;

  class StartRecordHandler;
  class StopRecordHandler;

  // A time slot as the commands give it: a signed 32-bit number, with
  // leading white space and a sign allowed and nothing after it.
  static bool readTimeslot(const std::string& text, int& timeslot);

protected:
  bool setupTasks() override;

private:
  TaskPtr m_pTask;
};

}  // namespace Quorvel
