#pragma once
// The simulated voice library (with the analog, fax and station listen calls).
#include <cstdint>

#include "dlgsim/dt.h"

extern "C" {

#pragma pack(push, 1)
typedef struct {
  uint16_t ft_play;
  uint16_t ft_record;
  uint16_t ft_tone;
  uint16_t ft_e2p_brd_cfg;
  uint16_t ft_fax;
  uint16_t ft_front_end;
  uint16_t ft_misc;
  uint16_t ft_send;
  uint16_t ft_receive;
#if defined(DLGSIM_RELEASE_HMP200)
  uint32_t ft_play_ext;
  uint32_t ft_record_ext;
  uint16_t ft_device;
  uint16_t ft_rfu;
#else
  uint8_t ft_rfu[10];
  uint16_t ft_device;
#endif
} FEATURE_TABLE;
#pragma pack(pop)
static_assert(sizeof(FEATURE_TABLE) == 30, "the feature table is 30 packed bytes");

int dx_open(const char* name, int flags);
int dx_close(int device);
int dx_getfeaturelist(int device, FEATURE_TABLE* table);
int dx_getctinfo(int device, CT_DEVINFO* info);
int dx_getxmitslot(int device, SC_TSINFO* slots);
int dx_listen(int device, SC_TSINFO* slots);
int dx_unlisten(int device);
int ag_getctinfo(int device, CT_DEVINFO* info);
int ag_getxmitslot(int device, SC_TSINFO* slots);
int ag_listen(int device, SC_TSINFO* slots);
int ag_unlisten(int device);
int fx_listen(int device, SC_TSINFO* slots);
int fx_unlisten(int device);
int ms_listen(int device, SC_TSINFO* slots);
int ms_unlisten(int device);

long ATDX_STATE(int device);
long ATDX_CPTERM(int device);
long ATDX_CONNTYPE(int device);
long ATDX_CRTNID(int device);

}  // extern "C"
