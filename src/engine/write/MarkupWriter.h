// A document's markup written straight from the tree, byte for byte as
// libxml2 2.9's serialiser writes it with no declaration of its own, no
// added indentation and no XHTML rules, for the documents hosts mostly hold:
// elements, attributes, namespaces, text, CDATA, comments, instructions and
// entity references, and a document type whose internal subset is kept as
// it was read; and the markup of one such node. libxml2 calls small buffer
// functions for every piece it writes, which costs more than the writing
// itself, and its later releases write some pieces otherwise (namespace
// names from 2.13, a node's attribute values from 2.14), where the
// library's bytes stay 2.9's. The rest (a subset written from its
// declarations, anything rarer) stays libxml2's, and the writer says so
// instead of writing it.
#ifndef KORVAN_ENGINE_WRITE_MARKUP_WRITER_H
#define KORVAN_ENGINE_WRITE_MARKUP_WRITER_H

#include <libxml/tree.h>
#include <libxml/xmlIO.h>

#include <string>

namespace korvan::engine {

enum class MarkupWritten {
    kDone,
    // The document holds something only libxml2 writes. Nothing of it stays
    // in a string; a callback has been handed the start of what libxml2
    // writes.
    kNotCovered,
    // Converting: a character the encoding lacks, or bytes that are not
    // UTF-8, where libxml2 would write a reference or fail; handled as for
    // kNotCovered.
    kNotConvertible,
    // Into a string: the markup reaches MaxMarkupBytes().
    kTooLarge,
    kNoMemory,
    // To a callback: it failed.
    kWriteFailed,
};

// Appends the markup to `text`, using the room reserved in it first.
MarkupWritten WriteMarkup(xmlDocPtr doc, std::string& text);

// Appends the markup of `n`, any node but a document, a document type or a
// namespace, to `text`, as libxml2 2.9 writes one node on its own (an
// attribute with the blank before it).
MarkupWritten WriteNodeMarkup(xmlNodePtr n, std::string& text);

// Hands the markup to `write` in large pieces: in UTF-8 when `encoding` is
// null, else converted to `encoding`, which must write printable ASCII, tab,
// line feed and carriage return as they are.
MarkupWritten WriteMarkup(xmlDocPtr doc, const char* encoding, xmlOutputWriteCallback write, void* context);

}  // namespace korvan::engine

#endif
