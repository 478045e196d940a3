// Reading a file for the parser: a first pass for the checks that must see
// every byte, then the reads libxml2 makes as it parses, or one whole read.
#ifndef KORVAN_ENGINE_PARSE_FILE_READING_H
#define KORVAN_ENGINE_PARSE_FILE_READING_H

#include <libxml/parser.h>
#include <sys/types.h>

#include <cstddef>
#include <string>

#include "engine/Internal.h"

namespace korvan::engine {

// The checks that need every byte before the parser sees any: the file is
// read once through a small buffer, for its size, its first kilobyte (where
// the byte order mark and the declaration are) and the attribute count of
// every start tag, keeping no copy. False with `error` set when the file
// cannot be read; `tooMany` tells the count's verdict.
bool ScanFile(int fd, std::string& head, size_t& total, bool& tooMany, ParseErrorInfo& error);

// libxml2 reads the file through this, from the start, as it parses: the
// file costs no memory beyond the tree being built.
struct FileReader {
    int fd;
    off_t offset = 0;

    static int Read(void* context, char* buffer, int length);
    // What xmlCreateIOParserCtxt does, except that libxml2 2.9 leaks the
    // input buffer there when the input stream cannot be allocated.
    static xmlParserCtxtPtr NewContext(FileReader& reader);
};

// Reads the whole file into `bytes`; false when it cannot.
bool ReadWhole(int fd, size_t size, std::string& bytes);

}  // namespace korvan::engine

#endif
