// The board family and media type of a voice board, with their names.
#pragma once

namespace Quorvel::Dialogic {

enum BoardFamily : int { SpringWare = 0, DM3 = 1, BoardFamily_undef = 2 };
enum MediaType : int { CSP = 0, HalfDuplex = 1, FullDuplex = 2, ToneDetect = 3, MediaType_undef = 4 };

// "unexpected", after an assertion, off the enumeration.
const char* getBoardFamilyString(BoardFamily family);
const char* getMediaTypeString(MediaType type);
// Case-blind; anything unknown is MediaType_undef.
MediaType parseMediaType(const char* text);

}  // namespace Quorvel::Dialogic
