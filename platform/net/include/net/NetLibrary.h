// Set-up and clean-up of the network support library, counted: the last
// close ends the look-up workers.
#pragma once

namespace Net {

bool initializeLibrary();
void closeLibrary();

}  // namespace Net
