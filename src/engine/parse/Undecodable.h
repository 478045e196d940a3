// Where a file holds bytes that its encoding cannot decode, told as libxml2
// 2.9 tells it: the line and column of the first such character and the four
// bytes from there. From 2.12 libxml2 reports only that some bytes did not
// decode, somewhere near the start of the input.
#ifndef KORVAN_ENGINE_PARSE_UNDECODABLE_H
#define KORVAN_ENGINE_PARSE_UNDECODABLE_H

#include <string>

#include "engine/Internal.h"

namespace korvan::engine {

// Reads the file open as `fd` from its start in the encoding `declaration`
// (the data of its XML declaration) names, UTF-8 when it names none, and
// fills `error` for the first bytes that do not decode; false when all of
// them decode, or the encoding is one of 16 or 32 bits (libxml2 tells those
// apart itself).
bool LocateUndecodableBytes(int fd, const std::string& declaration, ParseErrorInfo& error);

}  // namespace korvan::engine

#endif
