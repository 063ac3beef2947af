#pragma once
// Echo cancellation on continuous-speech-processing channels: the parameters
// and the echo-cancelled record stream, which may run beside a play.
#include "dlgsim/dx.h"

extern "C" {

int ec_setparm(int device, unsigned long parameter, void* value);
int ec_reciottdata(int device, DX_IOTT* chain, DV_TPT* conditions, DX_XPB* format, unsigned short mode);
// type: SENDING (the play), RECEIVING (the stream) or FULLDUPLEX.
int ec_stopch(int device, int type, unsigned short mode);

}  // extern "C"
