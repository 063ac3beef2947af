// Configuration management exists in the HMP release only.
#if defined(DLGSIM_RELEASE_HMP200)

#include "Board.h"
#include "ThreadState.h"
#include "dlgsim/ncm.h"

using namespace qsim::dlg::detail;

namespace {

// Makes a list of one string that the caller must give back through NCM_Dealloc. ncmStrings counts
// the strings still out.
NCMString* ncmString(Board& board, const std::string& text) {
  auto* string = new NCMString{newText(text), nullptr};
  ++board.ncmStrings;
  return string;
}

}  // namespace

extern "C" {

NCMRetCode NCM_GetFamilyDeviceByAUID(AUID auid, NCMString** family, NCMString** device) {
  Board& board = Board::instance();
  std::lock_guard<std::mutex> guard(board.mutex());
  record("NCM_GetFamilyDeviceByAUID", {{"auid", std::to_string(auid)}});
  if (family == nullptr || device == nullptr || auid < 1 || auid > static_cast<AUID>(board.physicalBoards().size()))
    return NCM_SIM_NOTFOUND;
  // AUIDs start at 1, so AUID 1 reads boards[0].
  const qsim::dlg::PhysicalBoard& physical = board.inventory().boards[auid - 1];
  *family = ncmString(board, physical.ncmFamily);
  *device = ncmString(board, physical.model);
  return NCM_SUCCESS;
}

// Frees the whole chain, not just its first string. A null list frees nothing and still succeeds.
NCMRetCode NCM_Dealloc(NCMString* string) {
  Board& board = Board::instance();
  std::lock_guard<std::mutex> guard(board.mutex());
  while (string != nullptr) {
    // Read before the delete, which takes the link to the rest of the chain with it.
    NCMString* next = string->next;
    freeBlock(string->name);
    delete string;
    --board.ncmStrings;
    string = next;
  }
  return NCM_SUCCESS;
}

}  // extern "C"

#endif
