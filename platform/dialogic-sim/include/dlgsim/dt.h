/*
 * Declares the bus records and calls with C linkage; the voice, analog, fax and station calls in
 * dx.h pass slots in the same SC_TSINFO.
 */
#pragma once
// CT-bus records and the digital network interface's calls.
#include <cstdint>

#include "dlgsim/values.h"

extern "C" {

typedef struct {
  uint32_t ct_prodid;
  uint8_t ct_devfamily;
  uint8_t ct_devmode;
  uint8_t ct_nettype;
  uint8_t ct_busmode;
  uint8_t ct_busencoding;
  // Brings the record to 16 bytes, 4 + 5 + 7, with no padding.
  uint8_t ct_rfu[7];
} CT_DEVINFO;
typedef CT_DEVINFO ct_devinfo;

typedef struct {
  unsigned long sc_numts;
  // Points outside the struct, so a copied SC_TSINFO shares the slot array.
  long* sc_tsarrayp;
} SC_TSINFO;

int dt_open(const char* name, int flags);
int dt_close(int device);
int dt_getctinfo(int device, CT_DEVINFO* info);
int dt_getxmitslot(int device, SC_TSINFO* slots);
int dt_listen(int device, SC_TSINFO* slots);
int dt_unlisten(int device);

}  // extern "C"
