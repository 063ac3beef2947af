#pragma once
// What each thread of the caller owns: its GlobalCall error, the texts handed
// out for it, and its current event with the event's data block.
#include <cstdint>
#include <string>
#include <vector>

namespace qsim::dlg::detail {

struct Event {
  long device = 0;
  long type = 0;
  std::vector<uint8_t> data;
  bool globalCall = false;
  long crn = 0;
  void* usrattr = nullptr;
  std::vector<uint8_t> ies;   // what gc_GetSigInfo reads for this event
  int gcValue = 0;            // the result gc_ResultInfo reports
  long ccValue = 0;           // and the call-control library's value and text
  std::string ccMsg;
  int ccLibId = 0;
};

struct GcError {
  int value = 0;
  int ccLibId = 0;
  long ccValue = 0;
  std::string function;
  std::string device;
};

// A counted heap block or text, freed with freeBlock.
char* newText(const std::string& text);
void* newBlock(const void* bytes, size_t size);
void freeBlock(void* block);
uint64_t blocksOutstanding();

// Every GlobalCall call starts here: the texts of the thread's last
// gc_ErrorInfo or gc_ResultInfo end.
void beginGcCall();
// Texts that end at the thread's next GlobalCall call.
const char* gcText(const std::string& text);
void setGcError(GcError error);
const GcError& gcError();

// After a successful wait: the previous event's data block ends.
void setCurrentEvent(Event event);
const Event* currentEvent();
void* currentEventData();
// Frees what the calling thread holds (its texts and current event).
void releaseThreadBlocks();

}  // namespace qsim::dlg::detail
