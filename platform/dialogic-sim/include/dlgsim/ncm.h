#pragma once
// Configuration management (HMP build): family and model of a physical board.
#include "dlgsim/srl.h"

extern "C" {

typedef struct NCMString {
  char* name;
  struct NCMString* next;
} NCMString;
typedef int NCMRetCode;

// Both strings are the caller's, each released with NCM_Dealloc.
NCMRetCode NCM_GetFamilyDeviceByAUID(AUID board, NCMString** family, NCMString** device);
NCMRetCode NCM_Dealloc(NCMString* string);

}  // extern "C"
