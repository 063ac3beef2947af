#pragma once
// The simulated voice library (with the analog, fax and station listen calls).
#include <cstdint>
#include <cstddef>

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

// One entry of a transfer chain. IO_UIO: the user-I/O routines get
// io_fhandle, pointer-sized so that it can carry an address; IO_DEV: a file
// descriptor; IO_MEM: io_bufp + io_offset, io_length bytes. io_length -1: to
// the end of the data. IO_EOT marks the last entry, IO_LINK follows
// io_nextp, IO_CONT the next entry of the array.
typedef struct dx_iott {
  unsigned short io_type;
  unsigned short io_rfu;
  intptr_t io_fhandle;
  char* io_bufp;
  unsigned long io_offset;
  long io_length;
  struct dx_iott* io_nextp;
  struct dx_iott* io_prevp;
} DX_IOTT;

// The data's format: FILE_FORMAT_VOX, DATA_FORMAT_ALAW or DATA_FORMAT_MULAW,
// DRT_8KHZ. G.711 is 8 bits a sample as the slot carries it, whatever
// wBitsPerSample says (a caller asking for 4-bit mu-law gets 8-bit mu-law).
typedef struct {
  unsigned short wFileFormat;
  unsigned short wDataFormat;
  unsigned long nSamplesPerSec;
  unsigned short wBitsPerSample;
} DX_XPB;

// Termination conditions: accepted and not acted upon.
typedef struct dv_tpt {
  unsigned short tp_type;
  unsigned short tp_termno;
  unsigned short tp_length;
  unsigned short tp_flags;
  unsigned short tp_data;
  struct dv_tpt* tp_nextp;
} DV_TPT;

// The user-I/O routines, one set a process. A negative count is an error.
typedef struct {
  int (*u_read)(intptr_t fhandle, char* buffer, unsigned count);
  int (*u_write)(intptr_t fhandle, char* buffer, unsigned count);
  long (*u_seek)(intptr_t fhandle, long offset, int whence);
} DX_UIO;

// The data of a TDX_CST event: DE_DIGITS carries the digit, DE_TONEON and
// DE_TONEOFF the tone id.
typedef struct {
  unsigned short cst_event;
  unsigned short cst_data;
} DX_CST;

// A call-progress tone template: the bounds of each frequency (Hz), of the
// on and off times (10 ms) and the repetitions.
typedef struct {
  uint16_t structver;
  uint32_t numofseg;
  uint16_t tn1_min;
  uint16_t tn1_max;
  uint16_t tn2_min;
  uint16_t tn2_max;
  uint16_t tnon_min;
  uint16_t tnon_max;
  uint16_t tnoff_min;
  uint16_t tnoff_max;
  uint16_t tn_rep_cnt;
} TONE_DATA;

// Call-analysis parameters; dx_clrcap writes the simulation's defaults.
typedef struct {
  uint16_t ca_nbrdna;
  uint16_t ca_stdely;
  uint16_t ca_cnosig;
  int16_t ca_lcdly;
  uint16_t ca_lcdly1;
  uint16_t ca_hedge;
  uint16_t ca_cnosil;
  uint16_t ca_lo1tola;
  uint16_t ca_lo1tolb;
  uint16_t ca_logltch;
  uint16_t ca_intflg;
  uint16_t ca_maxansr;
  uint16_t ca_ansrdgl;
  uint16_t ca_lowerfrq;
  uint16_t ca_upperfrq;
  uint16_t ca_timefrq;
  uint16_t ca_mxtimefrq;
  uint16_t ca_lower2frq;
  uint16_t ca_upper2frq;
  uint16_t ca_time2frq;
  uint16_t ca_mxtime2frq;
  uint16_t ca_lower3frq;
  uint16_t ca_upper3frq;
  uint16_t ca_time3frq;
  uint16_t ca_mxtime3frq;
  uint16_t ca_dtn_pres;
  uint16_t ca_dtn_npres;
  uint16_t ca_dtn_deboff;
  uint16_t ca_pamd_failtime;
  uint16_t ca_pamd_minring;
  uint8_t ca_pamd_spdval;
  uint8_t ca_pamd_qtemp;
  uint16_t ca_noanswer;
  uint16_t ca_maxintering;
} DX_CAP;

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
int fx_getxmitslot(int device, SC_TSINFO* slots);
int fx_listen(int device, SC_TSINFO* slots);
int fx_unlisten(int device);
int ms_getxmitslot(int device, SC_TSINFO* slots);
int ms_listen(int device, SC_TSINFO* slots);
int ms_unlisten(int device);


// Settings.
int dx_setparm(int device, unsigned long parameter, void* value);
int dx_setevtmsk(int device, unsigned int mask);
int dx_clrdigbuf(int device);
int dx_adjsv(int device, unsigned short table, unsigned short action, short size);
int dx_setuio(DX_UIO routines);

// Play and record; the mode without EV_ASYNC waits for the end.
int dx_playiottdata(int device, DX_IOTT* chain, DV_TPT* conditions, DX_XPB* format, unsigned short mode);
int dx_play(int device, DX_IOTT* chain, DV_TPT* conditions, unsigned short mode);
int dx_reciottdata(int device, DX_IOTT* chain, DV_TPT* conditions, DX_XPB* format, unsigned short mode);
int dx_stopch(int device, unsigned short mode);
// Files for IO_DEV chains. The flags are the voice library's: 0x0001
// write-only, 0x0002 read-write, 0x0100 create, 0x0200 truncate, 0x0400
// exclusive, 0x8000 binary (no effect here); other bits are refused. A
// failure gives -1, and dx_lasterrno the thread's errno of it.
int dx_fileopen(const char* path, int flags, int mode);
int dx_fileclose(int handle);
int dx_lasterrno(void);
long ATDX_TERMMSK(int device);
int dx_gtcallid(int device, unsigned char* buffer);

// Tones: a template is built (one pending a process), then added to a channel.
int dx_bldst(unsigned int toneId, int freq, int freqDev, int edge);
int dx_bldstcad(unsigned int toneId, int freq, int freqDev, int on, int onDev, int off, int offDev, int repetitions);
int dx_blddt(unsigned int toneId, int freq1, int freq1Dev, int freq2, int freq2Dev, int edge);
int dx_blddtcad(unsigned int toneId, int freq1, int freq1Dev, int freq2, int freq2Dev, int on, int onDev, int off,
                int offDev, int repetitions);
int dx_addtone(int device, unsigned char digit, unsigned char digitType);
int dx_enbtone(int device, int toneId, unsigned int mask);
int dx_distone(int device, int toneId, unsigned int mask);
int dx_deltones(int device);

// Call-progress templates: the Springware updates change every Springware
// board's; the HMP calls the board of the channel given.
int dx_chgfreq(int toneId, int freq1, int freq1Dev, int freq2, int freq2Dev);
int dx_chgdur(int toneId, int on, int onDev, int off, int offDev);
int dx_chgrepcnt(int toneId, int repetitions);
void dx_clrcap(DX_CAP* cap);
#if defined(DLGSIM_RELEASE_HMP200)
int dx_querytone(int device, int toneId, TONE_DATA* tone, unsigned short mode);
int dx_deletetone(int device, int toneId, unsigned short mode);
int dx_createtone(int device, int toneId, TONE_DATA* tone, unsigned short mode);
int dx_TSFStatus(void);
#endif

// The hook (DX_ONHOOK or DX_OFFHOOK); TDX_SETHOOK ends an EV_ASYNC change.
int dx_sethook(int device, int state, unsigned short mode);
long ATDX_HOOKST(int device);
// Dialling: 0-9 * # a-d as DTMF, "," a pause, "&" a hook flash, T P M
// modifiers, L I X wait for dial tone, blanks ignored. TDX_DIAL ends it;
// with DX_CALLP call-progress analysis follows and TDX_CALLP ends it. The
// parameters are dx_clrcap's when none are given.
int dx_dial(int device, const char* text, DX_CAP* parameters, unsigned short mode);

long ATDX_STATE(int device);
long ATDX_CPTERM(int device);
long ATDX_CONNTYPE(int device);
long ATDX_CRTNID(int device);
// The last analysis' first and second tones: Hz and 10 ms.
long ATDX_FRQHZ(int device);
long ATDX_FRQDUR(int device);
long ATDX_FRQHZ2(int device);
long ATDX_FRQDUR2(int device);

}  // extern "C"
