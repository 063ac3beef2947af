// The method requests of a media call's proxies run on the call when it is
// still there, and do nothing but succeed once it has gone.
#include <memory>

#include <gtest/gtest.h>

#include <ace/Message_Queue.h>
#include <ace/Synch_Traits.h>

#include <quorvel/ActivationQueue>
#include <quorvel/MediaCallSMProxy>
#include <quorvel/MediaEventWithDirImpl>
#include <quorvel/StackIDGenerator>
#include <quorvel/TaskObjectContainer>

#include "MediaCallSMHarness.h"

namespace {

using namespace MediaTesting;

// Posts requests through a MediaCallSMProxy into a queue that no task drains, so each test decides
// when a request runs. The container links the two sides: a request looks for its call under the
// proxy's identifier when it runs, not when it is posted. The tests insert or release the call
// under that identifier and then step the queue with runNext().
class MediaCallProxyRequests : public ::testing::Test {
protected:
  MediaCallProxyRequests() { call->initialize("call-P", &task); }
  ~MediaCallProxyRequests() override { call->reset(); }

  // Runs the oldest request as the task would.
  int runNext() {
    ACE_Method_Request* request = queue.dequeue();
    const int status = request->call();
    // Whoever dequeues a request owns it, so it is deleted here once it has run.
    delete request;
    return status;
  }

  // Declaration order matters: the queue takes the address of messages, and the proxy takes ids,
  // container, engine and queue, so it is built last and destroyed first.
  FakeMediaTask task;
  ACE_Message_Queue<ACE_MT_SYNCH> messages;
  ActivationQueue queue{&messages};
  StackIDGenerator ids;
  TaskObjectVector<MediaCallSM> container;
  CountedObjPtr<MediaCallSM, ReferenceCount> call{new MediaCallSM};
  FakeEngine engine;
  MediaCallSMProxy proxy{ids, container, &engine, queue, Logger("quorvel.media.CallSMProxy")};
};

TEST_F(MediaCallProxyRequests, RunOnTheCallWhileItIsBound) {
  container.insertObject(proxy.getID(), call);
  const Quorvel::Testing::LogCapture capture("quorvel.media.CallSM", Quorvel::DEBUG);
  EXPECT_TRUE(proxy.postProxyEvent(MediaEvent::eSTART_ENDPOINT, RX, "MediaEndpointProxy::start"));
  EXPECT_TRUE(proxy.postEvent(new MediaEventWithDirImpl(MediaEvent::eSTOP, MediaEndpoint::RXTX_DIRECTION),
                              "MediaEngineTask::stop"));
  EXPECT_EQ(runNext(), MOCALL_SUCCESS);
  EXPECT_EQ(runNext(), MOCALL_SUCCESS);
  // The status is MOCALL_SUCCESS with or without a call, so only these log lines prove that the
  // call processed both events.
  EXPECT_TRUE(capture.contains(Quorvel::DEBUG, "call-id=call-P MediaCallSM processing eSTART_ENDPOINT dir=RX_DIRECTION"));
  EXPECT_TRUE(capture.contains(Quorvel::DEBUG, "call-id=call-P MediaCallSM processing eSTOP dir=RXTX_DIRECTION"));
}

TEST_F(MediaCallProxyRequests, DoNothingAndSucceedOnceTheCallHasGone) {
  container.insertObject(proxy.getID(), call);
  EXPECT_TRUE(proxy.postEvent(new MediaEventWithDirImpl(MediaEvent::eKILL, MediaEndpoint::RXTX_DIRECTION),
                              "MediaEngineTask::kill"));
  EXPECT_TRUE(proxy.postProxyEvent(MediaEvent::eSTOP_ENDPOINT, TX, "MediaEndpointProxy::stop"));
  container.releaseObject(proxy.getID());
  // The fixture's own pointer keeps the call object alive, so a silent log shows that the requests
  // go by the container's entry and not by the object's lifetime.
  const Quorvel::Testing::LogCapture capture("quorvel.media.CallSM", Quorvel::DEBUG);
  EXPECT_EQ(runNext(), MOCALL_SUCCESS);
  EXPECT_EQ(runNext(), MOCALL_SUCCESS);
  EXPECT_TRUE(capture.messages().empty());
}

}  // namespace
