// The internal subset of a document type declaration, kept as it was read.
//
// libxml2 writes the subset back from the declarations it built, which is
// not always what it read: it drops a parameter-entity reference it did not
// load, writes an attribute default that fails its declared type in a form
// that does not parse, and lists notations in the order of a hash table
// with a random seed. The library offers no way to edit a DTD, so the text
// as read is the subset, and writing it out again keeps a saved file
// readable and its bytes the same from run to run.
#ifndef KORVAN_ENGINE_INTERNAL_SUBSET_H
#define KORVAN_ENGINE_INTERNAL_SUBSET_H

#include <libxml/parser.h>

#include <string>

namespace korvan::engine {

// While it lives, notes where the internal subset of the document that
// `ctxt` parses begins and ends. It hooks the context's handlers for good,
// so a context is given to one recorder only.
class InternalSubsetRecorder {
public:
    explicit InternalSubsetRecorder(xmlParserCtxtPtr ctxt);
    ~InternalSubsetRecorder();
    InternalSubsetRecorder(const InternalSubsetRecorder&) = delete;
    InternalSubsetRecorder& operator=(const InternalSubsetRecorder&) = delete;

    // The subset's text between '[' and ']', in UTF-8; false when there was
    // none, or when the parser no longer held all of it in its buffer.
    bool Take(std::string& text) const;

private:
    static void OnInternalSubset(void* context, const xmlChar* name, const xmlChar* publicId, const xmlChar* systemId);
    static void OnExternalSubset(void* context, const xmlChar* name, const xmlChar* publicId, const xmlChar* systemId);

    xmlParserCtxtPtr m_ctxt;
    internalSubsetSAXFunc m_internalSubset;
    externalSubsetSAXFunc m_externalSubset;
    InternalSubsetRecorder* m_outer;
    xmlParserInputPtr m_input = nullptr;
    unsigned long m_start = 0;  // offsets into the decoded input
    bool m_done = false;
    std::string m_text;
};

// Stores `text` as the subset of `doc`'s DTD as read. It lives in the DTD
// itself, under a name no entity can have, so it goes wherever the tree
// goes and is freed with it. False when it cannot be stored.
bool KeepInternalSubset(xmlDocPtr doc, const std::string& text);

// The subset of `dtd` as read, or null.
const xmlChar* InternalSubsetAsRead(xmlDtdPtr dtd);

}  // namespace korvan::engine

#endif
