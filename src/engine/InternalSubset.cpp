#include "engine/InternalSubset.h"

#include <libxml/entities.h>
#include <libxml/hash.h>
#include <libxml/parserInternals.h>

namespace korvan::engine {
namespace {

// '#' cannot start an XML name, so no reference in a document can reach it.
const xmlChar kSubsetEntity[] = "#internal subset";

thread_local InternalSubsetRecorder* t_recorder = nullptr;

unsigned long Offset(xmlParserInputPtr input) {
    return input->consumed + static_cast<unsigned long>(input->cur - input->base);
}

bool IsBlank(xmlChar c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

InternalSubsetRecorder::InternalSubsetRecorder(xmlParserCtxtPtr ctxt)
    : m_ctxt(ctxt),
      m_internalSubset(ctxt->sax->internalSubset),
      m_externalSubset(ctxt->sax->externalSubset),
      m_outer(t_recorder) {
    t_recorder = this;
    ctxt->sax->internalSubset = &OnInternalSubset;
    ctxt->sax->externalSubset = &OnExternalSubset;
}

// The context's handlers stay as they are: it may be freed already.
InternalSubsetRecorder::~InternalSubsetRecorder() { t_recorder = m_outer; }

// Called with the parser at the '[' that opens the subset, if there is one.
void InternalSubsetRecorder::OnInternalSubset(void* context, const xmlChar* name, const xmlChar* publicId,
                                              const xmlChar* systemId) {
    InternalSubsetRecorder* self = t_recorder;
    auto ctxt = static_cast<xmlParserCtxtPtr>(context);
    if (self && ctxt == self->m_ctxt && ctxt->input && ctxt->input->cur && *ctxt->input->cur == '[') {
        self->m_input = ctxt->input;
        self->m_start = Offset(ctxt->input) + 1;
    }
    if (self && self->m_internalSubset) self->m_internalSubset(context, name, publicId, systemId);
}

// Called once the whole declaration, "]>" included, has been read.
void InternalSubsetRecorder::OnExternalSubset(void* context, const xmlChar* name, const xmlChar* publicId,
                                              const xmlChar* systemId) {
    InternalSubsetRecorder* self = t_recorder;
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
    if (self && self->m_externalSubset) self->m_externalSubset(context, name, publicId, systemId);
}

bool InternalSubsetRecorder::Take(std::string& text) const {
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
