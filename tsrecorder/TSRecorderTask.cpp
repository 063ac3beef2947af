/*
 * Moves recorder commands from the callers' threads to the task's thread and governs an orderly
 * stop. A start is checked against the recording folder first and then queued; a stop is queued
 * with a future on which the caller waits. On shutdown the task asks the devices in use to stop
 * and finishes only when each device is idle or out of service. The path check compares resolved
 * folders, so links cannot lead a recording elsewhere.
 */
#include "TSRecorderTask.h"

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

#include <ace/Method_Request.h>

#include <quorvel/AceCleanupLogger>
#include <quorvel/Assertion>
#include <quorvel/Parameter>

#include "OneShotFuture.h"

QUORVEL_FILE_LOGGER(recorderTaskLogger, "quorvel.tsrecorder.TSRecorderTask")

namespace Quorvel {
namespace {

constexpr const char* kRecordDirectoryKey = "quorvel.tsrecorder.recordDirectory";

// One event for the task's thread, a copy of the one posted; `done` tells
// whether it was served, false for one never run.
class ProcessEvent_MO : public ACE_Method_Request {
public:
  // Takes ownership of the event. Without a future from the caller it gets one of its own that
  // nobody waits on.
  ProcessEvent_MO(TSRecorderTask& task, TSRecorderEvent* event, const OneShotFuture<bool>& done = {})
      : m_task(task), m_pEvent(event), m_done(done) {}
  // Answers for a request destroyed without being run, so that stopRecord does not wait for ever.
  // It also runs after call, and so relies on the first answer standing.
  ~ProcessEvent_MO() override { m_done.set(false); }
  int call() override {
    const MOCallStatus status = m_task.processTSRecorderEvent_i(*m_pEvent);
    m_done.set(status == MOCALL_SUCCESS);
    return status;
  }

private:
  TSRecorderTask& m_task;
  std::unique_ptr<TSRecorderEvent> m_pEvent;
  OneShotFuture<bool> m_done;
};

constexpr const char* kProcessEventName = "TSRecorderTask::processTSRecorderEvent";

// The real path of a folder, "" when it cannot be resolved.
std::string realFolder(const std::string& path) {
  char resolved[PATH_MAX];
  return ::realpath(path.c_str(), resolved) == nullptr ? std::string() : std::string(resolved);
}

}  // namespace

TSRecorderTask::TSRecorderTask(const TSHandle<ROConfiguration>& configuration)
    : StaticReactorTaskImpl(configuration, "TSRecorderTask") {}

// The event is cloned because the caller's object may be gone by the time the task's thread runs
// the request.
bool TSRecorderTask::processTSRecorderEvent(const TSRecorderEvent& event) {
  return enqueue(new ProcessEvent_MO(*this, event.clone()), kProcessEventName);
}

bool TSRecorderTask::startRecord(int timeslot, const std::string& filePath) {
  if (const std::string refusal = refusalOf(m_strRecordDirectory, filePath); !refusal.empty()) {
    QUORVEL_WARN(recorderTaskLogger(), "Refused recording file \"" << filePath << "\": " << refusal);
    return false;
  }
  // A stopped task would drop the command: it is refused instead.
  return isRunning() && processTSRecorderEvent(TSRecorderStartRecordCommandEvent(timeslot, filePath));
}

// Waits without a time limit for the task's thread, so it must not be called on that thread: the
// request could then never be run.
bool TSRecorderTask::stopRecord(int timeslot) {
  // Every request is run or destroyed, and either way answers.
  const OneShotFuture<bool> stopped;
  if (!isRunning() ||
      !enqueue(new ProcessEvent_MO(*this, new TSRecorderStopRecordCommandEvent(timeslot), stopped), kProcessEventName))
    return false;
  bool served = false;
  return stopped.get(served, ACE_Time_Value::max_time) && served;
}

// The device is left alone; only the slot's entry goes, so the slot can be taken again. Erasing a
// slot without an entry does nothing and still returns true.
bool TSRecorderTask::notifyDeviceStoppedReceivingCommands(int timeslot) {
  m_hashTimeslotDevices.erase(static_cast<uint32_t>(timeslot));
  return true;
}

void TSRecorderTask::onSvcEntry() { setTaskState(Task::RUNNING_STATE); }

bool TSRecorderTask::stopDevice(const DevicePtr& device, int timeslot) {
  const bool handled = device->processEvent(TSRecorderStopRecordCommandEvent(timeslot));
  QUORVEL_ASSERT(handled);
  if (!device->isOutOfService()) return handled;
  // Such a device does not return to the idle stack, so it is counted apart; without the count a
  // pending stop would wait for it for ever.
  ++m_uiNumOutOfService;
  completeStopWhenIdle();
  return false;
}

void TSRecorderTask::handleMOCallStop() {
  // The entries stay: the stop completes as the devices report their
  // recordings over.
  m_bStopCompleted = false;
  // No entry may be erased while this loop runs; the recording state's stop handler keeps to that
  // and leaves the table alone.
  for (const auto& [timeslot, device] : m_hashTimeslotDevices) stopDevice(device, static_cast<int>(timeslot));
  // Covers a task with no recording in progress, where no device would report later and set off
  // the completion.
  completeStopWhenIdle();
}

// Every device must be accounted for: with 4 devices, 1 of them out of service, the stop completes
// when 3 are on the idle stack. The flag keeps the base's stop from running twice, as both the
// loop and later reports may call this.
void TSRecorderTask::completeStopWhenIdle() {
  if (m_bStopCompleted || getTaskState() != Task::STOPPING_STATE ||
      m_stackIdleDevices.size() + m_uiNumOutOfService != m_uiNumDevices)
    return;
  m_bStopCompleted = true;
  StaticReactorTaskImpl::handleMOCallStop();
}

bool TSRecorderTask::readRecordDirectory() {
  std::string folder;
  // A missing or empty setting means the working directory. The folder is resolved once here, so
  // that refusalOf compares real paths on both sides.
  if (!getConfiguration()->getStringParameter(kRecordDirectoryKey, folder) || folder.empty()) folder = ".";
  m_strRecordDirectory = realFolder(folder);
  if (m_strRecordDirectory.empty()) {
    QUORVEL_ERROR(recorderTaskLogger(), kRecordDirectoryKey << " \"" << folder << "\" is not a folder");
    return false;
  }
  QUORVEL_DEBUG(recorderTaskLogger(), "Recordings stay under " << m_strRecordDirectory);
  return true;
}

// Returns the reason for refusing a path, or an empty string when it may be recorded to. The
// checks look at the name, then at the file itself, then at the folder it would land in.
std::string TSRecorderTask::refusalOf(const std::string& folder, const std::string& filePath) {
  namespace fs = std::filesystem;
  const fs::path path(filePath);
  if (path.extension() != ".vox" || path.filename() == ".vox") return "not a .vox file";
  for (const auto& part : path)
    if (part == "..") return "a \"..\" in the path";
  struct stat last {};
  // lstat looks at the link and not at its target; a file that does not exist yet fails the call
  // and passes this check.
  if (::lstat(filePath.c_str(), &last) == 0 && S_ISLNK(last.st_mode)) return "a symbolic link";
  const std::string outside = "outside the recording folder " + folder;
  // The deepest folder that exists resolves through its links; the device
  // makes the missing ones below it, which no link can be.
  std::error_code error;
  // A relative path counts from the process's working directory, not from the recording folder:
  // with /rec as the folder and /home as the working directory, "a.vox" is refused.
  fs::path existing = fs::absolute(path, error).parent_path();
  fs::path missing;
  // Climbs until a folder exists and collects the missing names in order: for /rec/x/y/1.vox with
  // only /rec present, missing becomes y, then x/y, and existing ends as /rec. The climb ends at
  // the root at the latest.
  while (!fs::is_directory(existing, error) && existing.has_relative_path()) {
    missing = missing.empty() ? existing.filename() : existing.filename() / missing;
    existing = existing.parent_path();
  }
  std::string target = realFolder(existing.string());
  // An empty folder means that no recording directory has been read successfully, and then every
  // path that gets this far is refused.
  if (folder.empty() || target.empty()) return outside;
  if (!missing.empty()) target = (fs::path(target) / missing).lexically_normal().string();
  // The slash added to the prefix keeps /rec2 from matching /rec. The root needs its own case,
  // since adding a slash to it would give "//", which no resolved path begins with.
  const bool inside = target == folder || target.rfind(folder + "/", 0) == 0 || folder == "/";
  return inside ? std::string() : outside;
}

}  // namespace Quorvel
