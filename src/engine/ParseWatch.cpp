#include "engine/ParseWatch.h"

#include <libxml/entities.h>
#include <libxml/hash.h>
#include <libxml/SAX2.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlstring.h>

namespace korvan::engine {
namespace {

// '#' cannot start an XML name, so no reference in a document can reach it.
const xmlChar kSubsetEntity[] = "#internal subset";

thread_local ParseWatch* t_watch = nullptr;

unsigned long Offset(xmlParserInputPtr input) {
    return input->consumed + static_cast<unsigned long>(input->cur - input->base);
}

bool IsBlank(xmlChar c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

ParseWatch::ParseWatch(xmlParserCtxtPtr ctxt)
    : m_ctxt(ctxt),
      m_internalSubset(ctxt->sax->internalSubset),
      m_externalSubset(ctxt->sax->externalSubset),
      m_startElement(ctxt->sax->startElementNs),
      m_getEntity(ctxt->sax->getEntity),
      m_outer(t_watch) {
    t_watch = this;
    ctxt->sax->internalSubset = &OnInternalSubset;
    ctxt->sax->externalSubset = &OnExternalSubset;
    ctxt->sax->startElementNs = &OnStartElement;
    ctxt->sax->getEntity = &OnGetEntity;
}

// The context's handlers stay as they are: it may be freed already.
ParseWatch::~ParseWatch() { t_watch = m_outer; }

// Called with the parser at the '[' that opens the subset, if there is one.
void ParseWatch::OnInternalSubset(void* context, const xmlChar* name, const xmlChar* publicId,
                                              const xmlChar* systemId) {
    ParseWatch* self = t_watch;
    auto ctxt = static_cast<xmlParserCtxtPtr>(context);
    if (self && ctxt == self->m_ctxt && ctxt->input && ctxt->input->cur && *ctxt->input->cur == '[') {
        self->m_input = ctxt->input;
        self->m_start = Offset(ctxt->input) + 1;
    }
    if (self == nullptr)
        xmlSAX2InternalSubset(context, name, publicId, systemId);
    else if (self->m_internalSubset)
        self->m_internalSubset(context, name, publicId, systemId);
}

// Called once the whole declaration, "]>" included, has been read.
void ParseWatch::OnExternalSubset(void* context, const xmlChar* name, const xmlChar* publicId,
                                              const xmlChar* systemId) {
    ParseWatch* self = t_watch;
    auto ctxt = static_cast<xmlParserCtxtPtr>(context);
    if (self && ctxt == self->m_ctxt && self->m_input && ctxt->input == self->m_input && !self->m_done) {
        xmlParserInputPtr in = ctxt->input;
        unsigned long end = Offset(in);
        // The buffer may have let go of text before the parser's position.
        if (self->m_start >= in->consumed && end >= self->m_start) {
            const xmlChar* first = in->base + (self->m_start - in->consumed);
            const xmlChar* last = in->cur;
            if (last > first && last[-1] == '>') --last;
            while (last > first && IsBlank(last[-1])) --last;
            if (last > first && last[-1] == ']') {
                --last;
                self->m_text.assign(reinterpret_cast<const char*>(first), static_cast<size_t>(last - first));
                self->m_done = true;
            }
        }
    }
    if (self == nullptr)
        xmlSAX2ExternalSubset(context, name, publicId, systemId);
    else if (self->m_externalSubset)
        self->m_externalSubset(context, name, publicId, systemId);
}

void ParseWatch::OnStartElement(void* context, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri,
                                int nbNamespaces, const xmlChar** namespaces, int nbAttributes, int nbDefaulted,
                                const xmlChar** attributes) {
    ParseWatch* self = t_watch;
    if (self == nullptr) {
        xmlSAX2StartElementNs(context, localname, prefix, uri, nbNamespaces, namespaces, nbAttributes, nbDefaulted,
                              attributes);
        return;
    }
    for (int i = 0; i < nbNamespaces && !self->m_namespaceWithReference; ++i)
        if (namespaces[2 * i + 1] && xmlStrchr(namespaces[2 * i + 1], '&')) self->m_namespaceWithReference = true;
    if (self->m_startElement)
        self->m_startElement(context, localname, prefix, uri, nbNamespaces, namespaces, nbAttributes, nbDefaulted,
                             attributes);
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
    xmlEntityPtr found = self ? (self->m_getEntity ? self->m_getEntity(context, name) : nullptr)
                              : xmlSAX2GetEntity(context, name);
    if (found || self == nullptr || ctxt != self->m_ctxt || ctxt->instate != XML_PARSER_ATTRIBUTE_VALUE ||
        ctxt->inSubset != 0 || ctxt->standalone == 1 || (ctxt->hasExternalSubset == 0 && ctxt->hasPErefs == 0))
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

bool KeepInternalSubset(xmlDocPtr doc, const std::string& text) {
    if (doc == nullptr || doc->intSubset == nullptr) return false;
    xmlEntityPtr entity = xmlAddDocEntity(doc, kSubsetEntity, XML_INTERNAL_PARAMETER_ENTITY, nullptr, nullptr,
                                          reinterpret_cast<const xmlChar*>(text.c_str()));
    if (entity == nullptr) return false;
    // Out of the DTD's list of declarations, so it is never written as one;
    // the entity table still holds it and frees it with the DTD. By hand:
    // xmlUnlinkNode would take it out of the table too.
    auto node = reinterpret_cast<xmlNodePtr>(entity);
    xmlDtdPtr dtd = doc->intSubset;
    if (node->prev)
        node->prev->next = node->next;
    else if (dtd->children == node)
        dtd->children = node->next;
    if (node->next)
        node->next->prev = node->prev;
    else if (dtd->last == node)
        dtd->last = node->prev;
    node->parent = node->next = node->prev = nullptr;
    return true;
}

const xmlChar* InternalSubsetAsRead(xmlDtdPtr dtd) {
    if (dtd == nullptr || dtd->pentities == nullptr) return nullptr;
    auto entity =
        static_cast<xmlEntityPtr>(xmlHashLookup(static_cast<xmlHashTablePtr>(dtd->pentities), kSubsetEntity));
    return entity ? entity->content : nullptr;
}

}  // namespace korvan::engine
