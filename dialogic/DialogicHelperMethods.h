// Free functions over the board software: the names of its codes, the text
// of the last GlobalCall error, result information, the configuration folder,
// the tone set file's status and the CT-bus information of devices.
#pragma once

#include <istream>
#include <string>

#include <dlgsim/dt.h>
#include <dlgsim/dx.h>
#include <dlgsim/gc.h>

#include <quorvel/Fallible>

namespace Quorvel {

namespace Dialogic {
const char* getGcStateString(int state);
const char* getDxCSTEventString(unsigned short code);
// The flags' lowest bit chooses the GlobalCall names; "???" with a WARN off both lists.
const char* getGcMetaEvtTypeString(long evttype, unsigned long flags);
}  // namespace Dialogic

// "UNDEFINED" off the table.
std::string getMediaDeviceStateAsString(long state);

std::string getLastGlobalCallError();
// Adds the call's current state when the call reference is valid.
std::string getLastGlobalCallError(Fallible<long> callReference);
// The voice library's last error number on the calling thread.
int getDxErrno();
bool getGcInfo(const METAEVENT& event, GC_INFO& out);

// The folder of the board software's configuration, with its separator.
bool getDialogicConfigDir(std::string& out);
// False only when the tone set file stops the board's tones (HMP build).
bool checkTSFStatus();

bool getDialogicMediaDeviceCTInfo(int voiceDeviceHandle, ct_devinfo& out);
bool getDialogicNetworkDeviceCTInfo(int networkDeviceHandle, ct_devinfo& out);
// A line device without CT information of its own answers with its voice
// device's, else its network device's.
bool getDialogicLineDevCTInfo(long lineDevice, ct_devinfo& out);

// The alarm source's alarms go to the application first and last.
bool setAlarmFlowAsFirstAndLastBlocking(unsigned long alarmSourceId);
// Whether the alarm blocks the source's lines.
bool setAlarmBlockingMode(long alarmNumber, unsigned long alarmSourceId, bool blocking);

// A call-progress parameter file into the record, after clearing it; the
// stream fails at the first bad line.
std::istream& readDXCAP(std::istream& in, DX_CAP& cap);
// Finds the named tone in the text of a country file and adds it to the
// device, disabled, under the tone id.
bool buildToneFromCDP(int voiceDevice, int toneId, const std::string& toneName, const std::string& cdpText);

}  // namespace Quorvel
