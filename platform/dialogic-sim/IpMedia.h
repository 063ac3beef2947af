#pragma once
// The IP media channels' state (HMP 2.0 build), kept under the board's mutex.
#include <string>

namespace qsim::dlg::detail {

// Under the board's mutex: every channel forgets what it was told; its
// media stops at once, its stream closes in closeRetiredIpMedia.
void clearIpMedia();
// Not under the board's mutex: closes the streams of ended media.
void closeRetiredIpMedia();
// What "dlg device" adds for an IP media channel (" media=..."); empty for
// any other device. Takes the board's mutex.
std::string ipMediaDescription(const std::string& device);

}  // namespace qsim::dlg::detail
