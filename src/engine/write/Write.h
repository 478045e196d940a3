// write/: the tree written out as markup, into a host string or into a file
// in the document's declared encoding. The markup writer covers the
// documents hosts mostly hold; libxml2's serialiser, with the patches its
// DTD output needs, writes the rest; the encoding checks refuse a save that
// would not read back.
//
// The face of write/: the frame's sources may include it (it includes the
// frame and files/); parse/ and xpath/ never do, nor anything outside
// src/engine.
#ifndef KORVAN_ENGINE_WRITE_WRITE_H
#define KORVAN_ENGINE_WRITE_WRITE_H

#include <libxml/tree.h>

#include <cstddef>

#include "engine/Internal.h"
#include "engine/files/Files.h"

namespace korvan::engine {

// Serialises `n` (any kind, the document included) as markup, stored into a
// host string: no declaration of libxml2's own (the document's "xml"
// processing instruction is its declaration), no added indentation.
// `sizeHint`, when not 0, is about how long the markup will be (a
// document's last serialisation): the text is then written into storage of
// that size and handed over as it is.
HRESULT SerializeNodeToHost(xmlNodePtr n, CString& out, size_t sizeHint = 0);

// Writes the document as a file holds it: in its declared encoding, with
// characters that encoding lacks written as character references. Fails
// without writing anything when that would not read back.
HRESULT SerializeForFile(xmlDocPtr doc, AtomicFile& file);

}  // namespace korvan::engine

#endif  // KORVAN_ENGINE_WRITE_WRITE_H
