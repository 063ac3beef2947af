// An instruction sink that records every call as a line of text, safe to
// call from a source's own thread, and can wait for a number of calls.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <quorvel/TestInstruction>
#include <quorvel/TestInstructionSink>

namespace Quorvel::Testing {

class RecordingSink : public TestInstructionSink {
public:
  // Shared with the test: the source owns and deletes the sink.
  struct Record {
    std::mutex m_mutex;
    std::condition_variable m_called;
    std::vector<std::string> m_calls;   // "eat:<text>", "invalid:<line>", "end"

    std::vector<std::string> calls() {
      std::lock_guard<std::mutex> lock(m_mutex);
      return m_calls;
    }
    bool waitForCalls(size_t count, std::chrono::milliseconds bound = std::chrono::seconds(20)) {
      std::unique_lock<std::mutex> lock(m_mutex);
      return m_called.wait_for(lock, bound, [&] { return m_calls.size() >= count; });
    }
  };

  explicit RecordingSink(Record& record) : m_record(record) {}

  bool eatInstruction(const TestInstruction& instruction) override {
    std::ostringstream text;
    text << "eat:" << instruction;
    return add(text.str());
  }
  bool invalidInstruction(const char* line) override { return add(std::string("invalid:") + line); }
  bool endInstruction() override { return add("end"); }

private:
  bool add(const std::string& call) {
    std::lock_guard<std::mutex> lock(m_record.m_mutex);
    m_record.m_calls.push_back(call);
    m_record.m_called.notify_all();
    return true;
  }

  Record& m_record;
};

}  // namespace Quorvel::Testing
