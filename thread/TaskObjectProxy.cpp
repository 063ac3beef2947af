/*
 * Holds an id from a generator until proxyDestruction() gives it back, and posts requests to a
 * queue.
 */
#include <quorvel/TaskObjectProxy>

#include <quorvel/ActivationQueue>
#include <quorvel/Task>

namespace Quorvel {

// Generator and queue are kept by reference and must outlive the proxy's use of them.
TaskObjectProxyNoT::TaskObjectProxyNoT(IDGenerator& generator, ActivationQueue& queue)
    : m_idGenerator(generator), m_uiID(generator.getID()), m_queue(queue) {}

// Task::enqueue() deletes a refused request, so the caller must not touch it afterwards.
bool TaskObjectProxyNoT::enqueue(ACE_Method_Request* request, const char* name) {
  return Task::enqueue(m_queue, request, name);
}

void TaskObjectProxyNoT::proxyDestruction() { m_idGenerator.takeBack(m_uiID); }

}  // namespace Quorvel
