#include "engine/parse/ParseWatch.h"

#include <libxml/SAX2.h>
#include <libxml/entities.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlstring.h>

#include <cstring>
#include <new>
#include <string>

#include "engine/Libxml2Versions.h"
#include "engine/SizeLimits.h"
#include "engine/files/Files.h"
#include "engine/text/Text.h"

namespace korvan::engine {
namespace {

thread_local ParseWatch* t_watch = nullptr;
thread_local const char* t_sourceData = nullptr;
thread_local size_t t_sourceSize = 0;
thread_local int t_sourceFd = -1;

// Appends `size` bytes of the file open as `fd`, from `offset` on, to `out`;
// on failure `out` is as it was.
bool AppendFromFile(int fd, unsigned long offset, size_t size, std::string& out) {
    size_t start = out.size();
    out.resize(start + size);
    if (ReadAllAt(fd, &out[start], size, static_cast<off_t>(offset))) return true;
    out.resize(start);
    return false;
}

unsigned long Offset(xmlParserInputPtr input) {
    return input->consumed + static_cast<unsigned long>(input->cur - input->base);
}

// Where a scan for the ']' that closes an internal subset stands: how far it
// has read, and what it is in (a literal, by its quote; a comment, '-'; a
// processing instruction, '?'; or nothing), whose ']' does not count.
struct SubsetScan {
    size_t at = 0;
    char inside = 0;
};

// Goes on scanning `text` (`size` bytes, the subset's text from its start)
// for the closing ']'; true with `scan.at` on it once found. A construct cut
// off by the end of `text` is looked at again when more has been read.
bool FindSubsetEnd(const xmlChar* text, size_t size, SubsetScan& scan) {
    auto starts = [&](size_t at, const char* with) {
        const size_t length = std::strlen(with);
        return at + length <= size && std::memcmp(text + at, with, length) == 0;
    };
    while (scan.at < size) {
        const char c = static_cast<char>(text[scan.at]);
        if (scan.inside == '-' || scan.inside == '?') {
            const char* close = scan.inside == '-' ? "-->" : "?>";
            if (c == close[0] && scan.at + std::strlen(close) > size) return false;
            if (starts(scan.at, close)) {
                scan.at += std::strlen(close);
                scan.inside = 0;
                continue;
            }
        } else if (scan.inside != 0) {
            if (c == scan.inside) scan.inside = 0;
        } else if (c == ']') {
            return true;
        } else if (c == '"' || c == '\'') {
            scan.inside = c;
        } else if (c == '<') {
            if (scan.at + 4 > size) return false;
            if (starts(scan.at, "<!--")) {
                scan.inside = '-';
                scan.at += 4;
                continue;
            }
            if (starts(scan.at, "<?")) {
                scan.inside = '?';
                scan.at += 2;
                continue;
            }
        }
        ++scan.at;
    }
    return false;
}

// The text of a subset the parser decodes, and what follows it as far as
// it is decoded, read ahead of the parser (with the input at the subset's
// '['). Offsets into decoded text are no offsets into the bytes the parse
// was given, so a piece the parser's buffer lets go of cannot be read again
// from those: libxml2 lets go of text behind its position wherever less
// than 500 decoded bytes lie ahead of it (2 x INPUT_CHUNK), as near the end
// of a file. So the decoder is made to decode the whole subset before the
// parser reads it, and its text is taken from the buffer then. Empty where
// memory ran out; a subset beyond MaxSubsetReadAhead() is taken as far as
// that.
std::string DecodedSubsetAhead(xmlParserInputPtr in) {
    const size_t start = static_cast<size_t>(in->cur - in->base) + 1;  // after the '['
    SubsetScan scan;
    for (;;) {
        const size_t have = static_cast<size_t>(in->end - in->base);
        if (have < start) return std::string();
        const bool found = FindSubsetEnd(in->base + start, have - start, scan);
        if (found || have - start > MaxSubsetReadAhead()) break;
        // Grown as the parser grows it (a failure part of the way, the end
        // or a fault, the parser then meets for itself).
        if (libxml2::DecodeAhead(in, 64 * 1024) <= 0) break;
    }
    // All that is decoded: where the scan took a ']' for the end that the
    // parser does not, what lies beyond it is still there.
    try {
        return std::string(reinterpret_cast<const char*>(in->base + start),
                           static_cast<size_t>(in->end - in->base) - start);
    } catch (const std::bad_alloc&) {  // called by libxml2, so nothing may be thrown
        return std::string();
    }
}

}  // namespace

ParseWatch::Source::Source(const char* data, size_t size)
    : m_data(t_sourceData), m_size(t_sourceSize), m_fd(t_sourceFd) {
    t_sourceData = data;
    t_sourceSize = size;
    t_sourceFd = -1;
}

ParseWatch::Source::Source(int fd) : m_data(t_sourceData), m_size(t_sourceSize), m_fd(t_sourceFd) {
    t_sourceData = nullptr;
    t_sourceSize = 0;
    t_sourceFd = fd;
}

ParseWatch::Source::~Source() {
    t_sourceData = m_data;
    t_sourceSize = m_size;
    t_sourceFd = m_fd;
}

ParseWatch::ParseWatch(xmlParserCtxtPtr ctxt)
    : m_ctxt(ctxt),
      m_sax(*ctxt->sax),
      m_outer(t_watch),
      m_sourceData(t_sourceData),
      m_sourceSize(t_sourceSize),
      m_sourceFd(t_sourceFd) {
    t_watch = this;
    xmlSAXHandlerPtr sax = ctxt->sax;
    sax->internalSubset = &OnInternalSubset;
    sax->externalSubset = &OnExternalSubset;
    sax->startElementNs = &OnStartElement;
    sax->getEntity = &OnGetEntity;
    sax->getParameterEntity = [](void* c, const xmlChar* name) {
        xmlEntityPtr found = Handlers(c).getParameterEntity(c, name);
        ParseWatch* self = t_watch;
        if (self && c == self->m_ctxt)
            libxml2::CountParameterEntityReference(self->m_ctxt, found, self->m_parameterReferences);
        return found;
    };
    sax->elementDecl = [](void* c, const xmlChar* name, int type, xmlElementContentPtr content) {
        Copy(c);
        Handlers(c).elementDecl(c, name, type, content);
    };
    sax->attributeDecl = [](void* c, const xmlChar* elem, const xmlChar* name, int type, int def, const xmlChar* value,
                            xmlEnumerationPtr tree) {
        Copy(c);
        KeepDefault(c, elem, name, def, value);
        Handlers(c).attributeDecl(c, elem, name, type, def, value, tree);
    };
    sax->entityDecl = [](void* c, const xmlChar* name, int type, const xmlChar* publicId, const xmlChar* systemId,
                         xmlChar* content) {
        Copy(c);
        std::string fixed;
        bool lineFeeds = false;
        if (libxml2::kKeepsCarriageReturnsInEntityValues) {
            try {
                lineFeeds = libxml2::EntityValueWithLineFeeds(static_cast<xmlParserCtxtPtr>(c), content, fixed);
            } catch (const std::bad_alloc&) {  // called by libxml2: the value stays as read
            }
        }
        Handlers(c).entityDecl(c, name, type, publicId, systemId,
                               lineFeeds ? reinterpret_cast<xmlChar*>(&fixed[0]) : content);
    };
    sax->notationDecl = [](void* c, const xmlChar* name, const xmlChar* publicId, const xmlChar* systemId) {
        Copy(c);
        Handlers(c).notationDecl(c, name, publicId, systemId);
    };
    sax->unparsedEntityDecl = [](void* c, const xmlChar* name, const xmlChar* publicId, const xmlChar* systemId,
                                 const xmlChar* notation) {
        Copy(c);
        Handlers(c).unparsedEntityDecl(c, name, publicId, systemId, notation);
    };
    // An empty CDATA section makes no node, as in 2.9; from 2.14 libxml2
    // would make one, written as <![CDATA[]]>.
    sax->cdataBlock = [](void* c, const xmlChar* value, int length) {
        if (length > 0) Handlers(c).cdataBlock(c, value, length);
    };
    sax->comment = [](void* c, const xmlChar* text) {
        Copy(c);
        Handlers(c).comment(c, text);
    };
    sax->processingInstruction = [](void* c, const xmlChar* target, const xmlChar* data) {
        Copy(c);
        Handlers(c).processingInstruction(c, target, data);
    };
}

// The context's handlers stay as they are: it may be freed already.
ParseWatch::~ParseWatch() { t_watch = m_outer; }

// The handlers the watch wraps: those of libxml2's tree builder, as the
// context had them (the default ones when no watch is running).
const xmlSAXHandler& ParseWatch::Handlers(void*) {
    static const xmlSAXHandler defaults = [] {
        xmlSAXHandler h{};
        xmlSAXVersion(&h, 2);
        return h;
    }();
    return t_watch ? t_watch->m_sax : defaults;
}

// The parser's buffer lets go of text behind its position as it goes, so the
// subset is copied piece by piece, at each declaration, comment and
// instruction it reports. A piece already let go of loses the subset, which
// is then written from its declarations.
void ParseWatch::Copy(void* context) {
    ParseWatch* self = t_watch;
    auto ctxt = static_cast<xmlParserCtxtPtr>(context);
    if (self == nullptr || ctxt != self->m_ctxt || self->m_input == nullptr || self->m_done || self->m_lost ||
        ctxt->input != self->m_input || ctxt->inSubset != 1)
        return;
    xmlParserInputPtr in = ctxt->input;
    unsigned long now = Offset(in);
    // Where the buffer no longer holds the piece, undecoded input still has
    // it: offsets into it are offsets into the bytes the parse was given, in
    // memory or in the file.
    bool undecoded = libxml2::ReadsBytesAsTheyAre(in);
    if (now < self->m_pos) {
        self->m_lost = true;
        return;
    }
    bool ok = true;
    try {
        size_t length = now - self->m_pos;
        if (self->m_pos >= in->consumed) {
            self->m_text.append(reinterpret_cast<const char*>(in->base + (self->m_pos - in->consumed)), length);
        } else if (self->m_pos >= self->m_decodedFrom && now - self->m_decodedFrom <= self->m_decoded.size()) {
            self->m_text.append(self->m_decoded, self->m_pos - self->m_decodedFrom, length);
        } else if (undecoded && self->m_sourceData != nullptr && now <= self->m_sourceSize) {
            self->m_text.append(self->m_sourceData + self->m_pos, length);
        } else {
            ok = undecoded && self->m_sourceFd >= 0 &&
                 AppendFromFile(self->m_sourceFd, self->m_pos, length, self->m_text);
        }
    } catch (const std::bad_alloc&) {  // called by libxml2, so nothing may be thrown
        ok = false;
        self->m_outOfMemory = true;
    }
    if (!ok) {
        self->m_lost = true;
        return;
    }
    self->m_pos = now;
}

// libxml2 gives the start tags of `elem` a default of a declaration that is
// not #IMPLIED or #REQUIRED (xmlAddDefAttrs), from the value it reports here.
// A namespace declaration is applied; any other attribute is not, but a
// prefix in its name is checked in each tag as one written there.
void ParseWatch::KeepDefault(void* context, const xmlChar* elem, const xmlChar* name, int def, const xmlChar* value) {
    ParseWatch* self = t_watch;
    auto ctxt = static_cast<xmlParserCtxtPtr>(context);
    if (self == nullptr || ctxt != self->m_ctxt || ctxt->inSubset != 1 || elem == nullptr || name == nullptr ||
        value == nullptr || def == XML_ATTRIBUTE_IMPLIED || def == XML_ATTRIBUTE_REQUIRED)
        return;
    const char* n = AsChars(name);
    if (std::strncmp(n, "xmlns", 5) != 0 || (n[5] != '\0' && n[5] != ':')) {
        const char* colon = std::strchr(n, ':');
        if (colon && colon != n && std::strncmp(n, "xml:", 4) != 0) self->m_prefixedDefaults = true;
        return;
    }
    try {
        self->m_namespaceDefaults.push_back({AsChars(elem), n, AsChars(value)});
    } catch (const std::bad_alloc&) {  // called by libxml2, so nothing may be thrown
        self->m_outOfMemory = true;
    }
}

// Called with the parser at the '[' that opens the subset, if there is one.
void ParseWatch::OnInternalSubset(void* context, const xmlChar* name, const xmlChar* publicId,
                                  const xmlChar* systemId) {
    ParseWatch* self = t_watch;
    auto ctxt = static_cast<xmlParserCtxtPtr>(context);
    if (self && ctxt == self->m_ctxt && ctxt->input && ctxt->input->cur && *ctxt->input->cur == '[') {
        xmlParserInputPtr in = ctxt->input;
        if (libxml2::DecodesThroughConverter(in)) self->m_decoded = DecodedSubsetAhead(in);
        self->m_input = in;
        self->m_pos = Offset(in) + 1;
        self->m_decodedFrom = self->m_pos;
    }
    Handlers(context).internalSubset(context, name, publicId, systemId);
}

// Called once the whole declaration, "]>" included, has been read.
void ParseWatch::OnExternalSubset(void* context, const xmlChar* name, const xmlChar* publicId,
                                  const xmlChar* systemId) {
    ParseWatch* self = t_watch;
    auto ctxt = static_cast<xmlParserCtxtPtr>(context);
    if (self && ctxt == self->m_ctxt && self->m_input && ctxt->input == self->m_input && !self->m_done) {
        int inSubset = ctxt->inSubset;
        ctxt->inSubset = 1;
        Copy(context);
        ctxt->inSubset = inSubset;
        std::string& text = self->m_text;
        size_t last = text.size();
        if (last > 0 && text[last - 1] == '>') --last;
        while (last > 0 && IsXmlBlank(text[last - 1])) --last;
        if (!self->m_lost && last > 0 && text[last - 1] == ']') {
            text.resize(last - 1);
            self->m_done = true;
        }
    }
    Handlers(context).externalSubset(context, name, publicId, systemId);
}

void ParseWatch::OnStartElement(void* context, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri,
                                int nbNamespaces, const xmlChar** namespaces, int nbAttributes, int nbDefaulted,
                                const xmlChar** attributes) {
    ParseWatch* self = t_watch;
    if (self == nullptr) {
        Handlers(context).startElementNs(context, localname, prefix, uri, nbNamespaces, namespaces, nbAttributes,
                                         nbDefaulted, attributes);
        return;
    }
    for (int i = 0; i < nbNamespaces && !self->m_namespaceWithReference; ++i)
        if (namespaces[2 * i + 1] && xmlStrchr(namespaces[2 * i + 1], '&')) self->m_namespaceWithReference = true;
    // Every element passes here: the handler is called straight from the
    // watch, without looking the thread's watch up again.
    self->m_sax.startElementNs(context, localname, prefix, uri, nbNamespaces, namespaces, nbAttributes, nbDefaulted,
                               attributes);
    if (nbNamespaces > 0 && !KeepsDeclarations(static_cast<xmlParserCtxtPtr>(context)->node, nbNamespaces, namespaces))
        self->m_outOfMemory = true;
}

// Whether `element` got the namespace declarations of its start tag: 2.12
// makes a declaration whose prefix or name it could not copy without them,
// and says nothing of it. (libxml2 keeps no declaration of the xml prefix.)
bool ParseWatch::KeepsDeclarations(xmlNodePtr element, int count, const xmlChar** namespaces) {
    if (element == nullptr || element->type != XML_ELEMENT_NODE) return true;  // it stopped: the error tells
    xmlNsPtr ns = element->nsDef;
    for (int i = 0; i < count; ++i) {
        const xmlChar* prefix = *namespaces++;
        const xmlChar* name = *namespaces++;
        if (prefix && xmlStrEqual(prefix, reinterpret_cast<const xmlChar*>("xml"))) continue;
        if (ns == nullptr || !xmlStrEqual(ns->prefix, prefix) || (name && ns->href == nullptr)) return false;
        ns = ns->next;
    }
    return true;
}

// libxml2 keeps a reference to an entity it does not know in an attribute
// value only when the entity is found; for one it cannot find (declared,
// perhaps, in a part of the DTD that is never read) it drops the reference
// from the value and adds it to the children of the element around the
// tag instead. So in an attribute value such an entity is "found": an
// empty internal entity stands in for it, the value keeps the reference as
// written, and the tree gets a reference to an entity the document does
// not declare, which is written back unchanged. Where the entity had to be
// declared (a standalone document, or a DTD read in full) nothing stands
// in, and libxml2 refuses the document.
xmlEntityPtr ParseWatch::OnGetEntity(void* context, const xmlChar* name) {
    ParseWatch* self = t_watch;
    auto ctxt = static_cast<xmlParserCtxtPtr>(context);
    xmlEntityPtr found = Handlers(context).getEntity(context, name);
    if (found || self == nullptr || ctxt != self->m_ctxt || ctxt->inSubset != 0 ||
        !libxml2::MayDeclareEntitiesUnread(ctxt) || !libxml2::InAttributeValue(ctxt))
        return found;
    static const xmlChar kEmpty[] = "";
    self->m_undeclared = xmlEntity();
    self->m_undeclared.type = XML_ENTITY_DECL;
    self->m_undeclared.etype = XML_INTERNAL_GENERAL_ENTITY;
    self->m_undeclared.name = name;
    self->m_undeclared.content = const_cast<xmlChar*>(kEmpty);
    return &self->m_undeclared;
}

bool ParseWatch::TakeSubset(std::string& text) const {
    if (!m_done) return false;
    text = m_text;
    return true;
}

}  // namespace korvan::engine
