/*
 * Reads a script on the source's own task. Each getInstruction call queues one request, which
 * reads up to the next meaningful line and passes it to the sink, so the script advances at the
 * pace of the requests. At the end of the script the source stops itself and tells the sink.
 */
#include <quorvel/TestInstructionSource>

#include <iostream>

#include <ace/Method_Request.h>

#include <quorvel/Assertion>
#include <quorvel/TestInstructionSink>
#include <quorvel/TraceScope>

#include "ScriptLineReader.h"
#include "TestLoggers.h"

namespace Quorvel {

class TestInstructionSourceImpl::GetInstructionMO : public ACE_Method_Request {
public:
  explicit GetInstructionMO(TestInstructionSourceImpl& source) : m_source(source) {}
  int call() override { return m_source.getInstruction_i() == 0 ? MOCALL_SUCCESS : MOCALL_FAILURE; }
  QUORVEL_STATIC_MEM_ACCOUNT("TestInstructionSourceImpl::GetInstructionMO")

private:
  TestInstructionSourceImpl& m_source;
};

// The stream is not deleted by this class: a subclass that owns it must do so, and the console
// source passes std::cin, which it does not own.
TestInstructionSourceImpl::TestInstructionSourceImpl(std::istream* stream, bool prompt)
    : StaticReactorTaskImpl("TestInstructionSourceImpl"),
      m_pInstrStream(stream),
      m_pLineReader(std::make_unique<ScriptLineReader>()),
      m_bPrompt(prompt) {}

TestInstructionSourceImpl::~TestInstructionSourceImpl() {
  TraceScope trace(testInstructionLogger(), "TestInstructionSourceImpl dtor");
  // The task has to be finished before the sink is deleted, because a request may still be using
  // it.
  stopAndWait();
  delete m_pSink;
}

void TestInstructionSourceImpl::stopAndWait() {
  // A source that reached the end of its script has stopped itself already.
  const Task::State state = getTaskState();
  if (state != Task::STOPPED_STATE && state != Task::STOPPING_STATE) stop();
  waitUntilDone();
}

// Takes ownership of the sink and deletes the one set before.
void TestInstructionSourceImpl::setInstructionSink(TestInstructionSink* sink) {
  delete m_pSink;
  m_pSink = sink;
}

bool TestInstructionSourceImpl::getInstruction() {
  enqueue(new GetInstructionMO(*this), "TestInstructionSourceImpl::getInstruction");
  return true;
}

int TestInstructionSourceImpl::getInstruction_i() {
  TraceScope trace(testInstructionLogger(), "TestInstructionSourceImpl::getInstruction_i");
  Assertion(m_pSink != nullptr, "m_pSink != 0", testInstructionLogger(), QUORVEL_FILE, __LINE__);
  if (m_pInstrStream == nullptr) {
    QUORVEL_ERROR(testInstructionLogger(), "TestInstructionSourceImpl::getInstruction_i : null instruction stream");
    return -1;
  }
  if (m_pSink == nullptr) return -1;
  std::function<void()> prompt;
  // The function stays empty when no prompt is wanted, and the line reader then skips it.
  // Otherwise it runs before each line read, so blank and comment lines bring a new prompt too.
  if (m_bPrompt) prompt = [this] { outputPrompt(); };
  const ScriptLineReader::Line line = m_pLineReader->next(*m_pInstrStream, prompt);
  bool accepted = false;
  switch (line.m_kind) {
    case ScriptLineReader::INSTRUCTION: accepted = m_pSink->eatInstruction(*line.m_pInstruction); break;
    case ScriptLineReader::INVALID_LINE: accepted = m_pSink->invalidInstruction(line.m_strText.c_str()); break;
    case ScriptLineReader::END_OF_SCRIPT:
      // Stopped first, so that no further request is served.
      stop();
      accepted = m_pSink->endInstruction();
      break;
  }
  return accepted ? 0 : -1;
}

ConsoleTestInstrSource::ConsoleTestInstrSource(bool prompt) : TestInstructionSourceImpl(&std::cin, prompt) {
  TraceScope trace(testInstructionLogger(), "ConsoleTestInstrSource::ConsoleTestInstrSource");
}

ConsoleTestInstrSource::~ConsoleTestInstrSource() {
  TraceScope trace(testInstructionLogger(), "ConsoleTestInstrSource::~ConsoleTestInstrSource");
}

void ConsoleTestInstrSource::outputPrompt() { QUORVEL_TRACE(testConsoleLogger(), "> "); }

IStreamTestInstrSource::~IStreamTestInstrSource() {
  TraceScope trace(testInstructionLogger(), "IStreamTestInstrSource dtor");
  // Needed here although the base destructor does the same: that one runs after the stream is
  // deleted, when a request could still be reading it. The second call finds the task stopped and
  // just waits.
  stopAndWait();
  delete getStream();
}

}  // namespace Quorvel
