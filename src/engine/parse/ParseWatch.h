// What the parser is watched for while it reads: the text of the internal
// subset as it was read, for the tree to keep (see the prolog in Tree.h),
// the namespace declarations it gives as attribute defaults, and namespace
// declarations that hold references.
#ifndef KORVAN_ENGINE_PARSE_PARSE_WATCH_H
#define KORVAN_ENGINE_PARSE_PARSE_WATCH_H

#include <libxml/parser.h>

#include <string>
#include <utility>

#include "engine/Internal.h"

namespace korvan::engine {

// While it lives, watches the parse of one document through the context's
// handlers: where its internal subset begins and ends, and whether a
// namespace declaration holds a reference. It also keeps a reference to an
// undeclared entity in an attribute value where it stands (see
// OnGetEntity). It hooks the context's handlers for good,
// so a context is given to one watch only.
class ParseWatch {
public:
    // While it lives, parses on this thread read `size` bytes at `data`
    // from memory, or the file open as `fd` from its start: a piece of the
    // subset that the parser's buffer has already let go of is then copied
    // from there, where no decoder stands between those bytes and the
    // parser, instead of being lost.
    class Source {
    public:
        Source(const char* data, size_t size);
        explicit Source(int fd);
        ~Source();
        Source(const Source&) = delete;
        Source& operator=(const Source&) = delete;

    private:
        const char* m_data;
        size_t m_size;
        int m_fd;
    };

    explicit ParseWatch(xmlParserCtxtPtr ctxt);
    ~ParseWatch();
    ParseWatch(const ParseWatch&) = delete;
    ParseWatch& operator=(const ParseWatch&) = delete;

    // The subset's text between '[' and ']', in UTF-8; false when there was
    // none, or when the parser no longer held all of it in its buffer.
    bool TakeSubset(std::string& text) const;
    // libxml2 binds a namespace name as written, references and all.
    bool namespaceWithReference() const { return m_namespaceWithReference; }
    // The namespace declarations the internal subset gives as attribute
    // defaults, taken out of the watch.
    NamespaceDefaults TakeNamespaceDefaults() { return std::move(m_namespaceDefaults); }
    // Whether it gives some element type another attribute default whose
    // name has a prefix (other than xml).
    bool prefixedDefaults() const { return m_prefixedDefaults; }
    // Whether memory ran out while the subset or a default was copied.
    bool ranOutOfMemory() const { return m_outOfMemory; }

private:
    static void OnInternalSubset(void* context, const xmlChar* name, const xmlChar* publicId, const xmlChar* systemId);
    static void OnExternalSubset(void* context, const xmlChar* name, const xmlChar* publicId, const xmlChar* systemId);
    static void OnStartElement(void* context, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri,
                               int nbNamespaces, const xmlChar** namespaces, int nbAttributes, int nbDefaulted,
                               const xmlChar** attributes);
    static xmlEntityPtr OnGetEntity(void* context, const xmlChar* name);
    static void KeepDefault(void* context, const xmlChar* elem, const xmlChar* name, int def, const xmlChar* value);
    static bool KeepsDeclarations(xmlNodePtr element, int count, const xmlChar** namespaces);
    static const xmlSAXHandler& Handlers(void* context);
    static void Copy(void* context);

    xmlParserCtxtPtr m_ctxt;
    xmlSAXHandler m_sax;  // the handlers as they were
    ParseWatch* m_outer;
    xmlParserInputPtr m_input = nullptr;
    const char* m_sourceData;  // see Source; null when not parsing from memory
    size_t m_sourceSize;
    int m_sourceFd;           // see Source; -1 when not parsing a file
    unsigned long m_pos = 0;  // offset into the decoded input of what to copy next
    // A decoded subset's text, read ahead of the parser when it begins at
    // offset m_decodedFrom, for the pieces the buffer lets go of.
    std::string m_decoded;
    unsigned long m_decodedFrom = 0;
    bool m_lost = false;
    bool m_outOfMemory = false;
    bool m_done = false;
    std::string m_text;
    bool m_namespaceWithReference = false;
    NamespaceDefaults m_namespaceDefaults;
    bool m_prefixedDefaults = false;
    xmlEntity m_undeclared{};            // stands in for an entity that is not declared
    bool m_parameterReferences = false;  // whether a reference counts, as 2.9 counts them
};

}  // namespace korvan::engine

#endif
