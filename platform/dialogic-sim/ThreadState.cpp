/*
 * Holds what each calling thread owns in one thread-local record, and counts the heap blocks
 * handed out across the whole process. Texts from gcText live until beginGcCall on the same
 * thread, and an event's data block until the next setCurrentEvent. Both also end with
 * releaseThreadBlocks or the thread itself.
 */
#include "ThreadState.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace qsim::dlg::detail {
namespace {

std::atomic<uint64_t> g_blocks{0};

struct PerThread {
  GcError error;
  std::vector<void*> gcTexts;
  bool hasEvent = false;
  Event event;
  void* eventData = nullptr;

  void freeTexts() {
    for (void* text : gcTexts) freeBlock(text);
    gcTexts.clear();
  }
  void freeEvent() {
    freeBlock(eventData);
    eventData = nullptr;
    hasEvent = false;
    event = Event{};
  }
  ~PerThread() {
    freeTexts();
    freeEvent();
  }
};

PerThread& self() {
  thread_local PerThread state;
  return state;
}

}  // namespace

char* newText(const std::string& text) {
  return static_cast<char*>(newBlock(text.c_str(), text.size() + 1));
}

void* newBlock(const void* bytes, size_t size) {
  // malloc(0) may return null, which the next line would take for exhausted memory, so an empty
  // block asks for one byte.
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) std::abort();
  if (size != 0) std::memcpy(block, bytes, size);
  ++g_blocks;
  return block;
}

void freeBlock(void* block) {
  if (block == nullptr) return;
  std::free(block);
  --g_blocks;
}

uint64_t blocksOutstanding() { return g_blocks.load(); }

void beginGcCall() { self().freeTexts(); }

const char* gcText(const std::string& text) {
  char* block = newText(text);
  self().gcTexts.push_back(block);
  return block;
}

void setGcError(GcError error) { self().error = std::move(error); }

const GcError& gcError() { return self().error; }

void setCurrentEvent(Event event) {
  PerThread& state = self();
  state.freeEvent();
  // The copy has to come before the move, which takes the data out of event.
  state.eventData = event.data.empty() ? nullptr : newBlock(event.data.data(), event.data.size());
  state.event = std::move(event);
  state.hasEvent = true;
}

const Event* currentEvent() { return self().hasEvent ? &self().event : nullptr; }

void* currentEventData() { return self().eventData; }

void releaseThreadBlocks() {
  self().freeTexts();
  self().freeEvent();
}

}  // namespace qsim::dlg::detail
