// A document's markup written straight from the tree, byte for byte as
// libxml2's serialiser writes it with no declaration of its own, no added
// indentation and no XHTML rules, for the documents hosts mostly hold:
// elements, attributes, namespaces, text, CDATA, comments, instructions and
// entity references, with no document type. libxml2 calls small buffer
// functions for every piece it writes, which costs more than the writing
// itself; the rest (a document type and its declarations, anything rarer)
// stays libxml2's, and the writer says so instead of writing it.
#ifndef KORVAN_ENGINE_MARKUP_WRITER_H
#define KORVAN_ENGINE_MARKUP_WRITER_H

#include <libxml/tree.h>
#include <libxml/xmlIO.h>

#include <string>

namespace korvan::engine {

enum class MarkupWritten {
    kDone,
    // The document holds something only libxml2 writes. What was written
    // so far is the start of what libxml2 writes, and is to be dropped.
    kNotCovered,
    // With `asciiOnly`: a byte other than printable ASCII, tab, line feed
    // and carriage return; dropped as for kNotCovered.
    kNotAscii,
    // Into a string: the markup reaches MaxMarkupBytes().
    kTooLarge,
    kNoMemory,
    // To a callback: it failed.
    kWriteFailed,
};

// Appends the markup to `text`, using the room reserved in it first.
MarkupWritten WriteMarkup(xmlDocPtr doc, std::string& text);

// Hands the markup to `write` in large pieces. With `asciiOnly` it stops at
// the first byte that is not plain ASCII: markup that is all ASCII reads the
// same in every encoding that writes ASCII as ASCII.
MarkupWritten WriteMarkup(xmlDocPtr doc, bool asciiOnly, xmlOutputWriteCallback write, void* context);

}  // namespace korvan::engine

#endif
