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

QUORVEL_FILE_LOGGER(recorderTaskLogger, "quorvel.tsrecorder.TSRecorderTask")

namespace Quorvel {
namespace {

constexpr const char* kRecordDirectoryKey = "quorvel.tsrecorder.recordDirectory";

// One event for the task's thread, a copy of the one posted.
class ProcessEvent_MO : public ACE_Method_Request {
public:
  ProcessEvent_MO(TSRecorderTask& task, TSRecorderEvent* event) : m_task(task), m_pEvent(event) {}
  int call() override { return m_task.processTSRecorderEvent_i(*m_pEvent); }

private:
  TSRecorderTask& m_task;
  std::unique_ptr<TSRecorderEvent> m_pEvent;
};

// The real path of a folder, "" when it cannot be resolved.
std::string realFolder(const std::string& path) {
  char resolved[PATH_MAX];
  return ::realpath(path.c_str(), resolved) == nullptr ? std::string() : std::string(resolved);
}

}  // namespace

TSRecorderTask::TSRecorderTask(const TSHandle<ROConfiguration>& configuration)
    : StaticReactorTaskImpl(configuration, "TSRecorderTask") {}

bool TSRecorderTask::processTSRecorderEvent(const TSRecorderEvent& event) {
  return enqueue(new ProcessEvent_MO(*this, event.clone()), "TSRecorderTask::processTSRecorderEvent");
}

bool TSRecorderTask::startRecord(int timeslot, const std::string& filePath) {
  if (!isRecordablePath(m_strRecordDirectory, filePath)) {
    QUORVEL_WARN(recorderTaskLogger(), "Refused recording file \"" << filePath << "\": not a .vox file inside "
                                                                   << m_strRecordDirectory);
    return false;
  }
  // A stopped task would drop the command: it is refused instead.
  return isRunning() && processTSRecorderEvent(TSRecorderStartRecordCommandEvent(timeslot, filePath));
}

bool TSRecorderTask::stopRecord(int timeslot) {
  return isRunning() && processTSRecorderEvent(TSRecorderStopRecordCommandEvent(timeslot));
}

bool TSRecorderTask::notifyDeviceStoppedReceivingCommands(int timeslot) {
  m_hashTimeslotDevices.erase(static_cast<uint32_t>(timeslot));
  return true;
}

void TSRecorderTask::onSvcEntry() { setTaskState(Task::RUNNING_STATE); }

void TSRecorderTask::handleMOCallStop() {
  // The entries stay: each leaves as its device reports its recording over
  // (a device whose stop fails leaves at once, hence the copy).
  m_bStopCompleted = false;
  const auto recording = m_hashTimeslotDevices;
  for (const auto& [timeslot, device] : recording)
    QUORVEL_ASSERT(device->processEvent(TSRecorderStopRecordCommandEvent(static_cast<int>(timeslot))));
  completeStopWhenIdle();
}

void TSRecorderTask::completeStopWhenIdle() {
  if (m_bStopCompleted || getTaskState() != Task::STOPPING_STATE || m_stackIdleDevices.size() != m_uiNumDevices)
    return;
  m_bStopCompleted = true;
  StaticReactorTaskImpl::handleMOCallStop();
}

bool TSRecorderTask::readRecordDirectory() {
  std::string folder;
  if (!getConfiguration()->getStringParameter(kRecordDirectoryKey, folder) || folder.empty()) folder = ".";
  m_strRecordDirectory = realFolder(folder);
  if (m_strRecordDirectory.empty()) {
    QUORVEL_ERROR(recorderTaskLogger(), kRecordDirectoryKey << " \"" << folder << "\" is not a folder");
    return false;
  }
  QUORVEL_DEBUG(recorderTaskLogger(), "Recordings stay under " << m_strRecordDirectory);
  return true;
}

bool TSRecorderTask::isRecordablePath(const std::string& folder, const std::string& filePath) {
  const std::filesystem::path path(filePath);
  if (folder.empty() || path.extension() != ".vox" || path.filename() == ".vox") return false;
  for (const auto& part : path)
    if (part == "..") return false;
  struct stat last {};
  if (::lstat(filePath.c_str(), &last) == 0 && S_ISLNK(last.st_mode)) return false;
  // The deepest folder that exists decides: the rest is made inside it.
  std::filesystem::path existing = std::filesystem::absolute(path).parent_path();
  std::error_code error;
  while (!std::filesystem::is_directory(existing, error) && existing.has_relative_path())
    existing = existing.parent_path();
  const std::string resolved = realFolder(existing.string());
  return !resolved.empty() && (resolved == folder || resolved.rfind(folder + "/", 0) == 0 || folder == "/");
}

}  // namespace Quorvel
