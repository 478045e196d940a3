// What the engine accepts as names and text, so that everything it builds can
// be written out and read back by the parser.
#ifndef KORVAN_ENGINE_TEXT_NAMES_H
#define KORVAN_ENGINE_TEXT_NAMES_H

#include <cstddef>

namespace korvan::engine {

// The longest name, in bytes, that the parser reads back even with its limits
// lifted (libxml2's XML_MAX_TEXT_LENGTH). A longer one could be saved but the
// file would never open again, so the engine refuses it.
constexpr size_t kMaxNameLength = 10000000;

// An XML name without a colon (the parser's rules, XML 1.0 fifth edition), no
// longer than kMaxNameLength. Input is valid UTF-8.
bool IsNCName(const char* utf8, size_t length);

// True when every character of valid UTF-8 text is one XML 1.0 allows.
bool IsXmlText(const char* utf8, size_t length);

}  // namespace korvan::engine

#endif
