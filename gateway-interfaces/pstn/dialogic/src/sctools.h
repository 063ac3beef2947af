// Connecting two board devices over the CT bus: each listens to the time
// slot on which the other transmits (full duplex), or only the second to the
// first (half duplex). 0 on success, -1 on failure; nothing done before a
// failure is undone.
#pragma once

// Device kinds.
constexpr unsigned short SC_VOX = 1;  // voice channel
constexpr unsigned short SC_LSI = 2;  // analog line interface
constexpr unsigned short SC_DTI = 3;  // digital network time slot
constexpr unsigned short SC_FAX = 4;
constexpr unsigned short SC_MSI = 5;  // station interface
// Modes: any value but half duplex counts as full duplex.
constexpr unsigned char SC_FULLDUP = 0;
constexpr unsigned char SC_HALFDUP = 1;

int nr_scroute(int device1, unsigned short kind1, int device2, unsigned short kind2, unsigned char mode);
int nr_scunroute(int device1, unsigned short kind1, int device2, unsigned short kind2, unsigned char mode);
// A printf-style line at TRACE on "quorvel.pstn.dialogic.nr_scroute";
// "???" when it would pass 4096 characters.
void reportRouteError(const char* format, ...) __attribute__((format(printf, 1, 2)));
