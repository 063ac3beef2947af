#include <quorvel/MediaEngineImplNoT>

#include <cstdlib>

#include <quorvel/AceCleanup>
#include <quorvel/MediaEngineTask>
#include <quorvel/SharedTaskImpl>
#include <quorvel/StaticReactorTask>

namespace Quorvel {
namespace {

// The media engine task of the process and the counted handle through
// which every engine starts and stops it: the first start starts it, the
// last stop stops it and waits until it is done.
class MediaEngineTaskHolder {
public:
  MediaEngineTaskHolder()
      : m_pAdapter(new SharedTaskAdapter<MediaEngineTask>(&m_task, true)), m_hTask(m_pAdapter) {}
  // A process may end with an engine still started: the task's thread must
  // not outlive the task.
  ~MediaEngineTaskHolder() {
    endTask();
    // The engines' count goes back to stopped as well.
    m_pAdapter->waitUntilDone();
  }

  void endTask() {
    if (m_task.getTaskState() != Task::STOPPED_STATE) {
      m_task.kill();
      m_task.waitUntilDone();
    }
  }

  MediaEngineTaskHolder(const MediaEngineTaskHolder&) = delete;
  MediaEngineTaskHolder& operator=(const MediaEngineTaskHolder&) = delete;

  MediaEngineTask m_task;
  CountedObjPtr<SharedTaskAdapter<MediaEngineTask>, TSReferenceCount> m_pAdapter;
  CountedObjPtr<ManageableTask, TSReferenceCount> m_hTask;
};

// Deleted by the ACE object manager at exit, before the static reactor
// that its task's timers use, which is made first.
class StaticMediaEngineTaskHolder : public AceCleanup<MediaEngineTaskHolder> {};

MediaEngineTaskHolder& holder() {
  static MediaEngineTaskHolder* const s_pHolder = [] {
    StaticReactorTask::getStaticReactor();
    MediaEngineTaskHolder* const made = new StaticMediaEngineTaskHolder;
    // Logging, set up before the task, shuts down at exit before the ACE
    // object manager deletes the holder: the task's thread, which logs,
    // ends first.
    std::atexit([] { holder().endTask(); });
    return made;
  }();
  return *s_pHolder;
}

}  // namespace

const CountedObjPtr<ManageableTask, TSReferenceCount>& MediaEngineImplNoT::getTaskHandle() { return holder().m_hTask; }

MediaEngineTask& MediaEngineImplNoT::getMediaEngineTask() { return holder().m_task; }

}  // namespace Quorvel
