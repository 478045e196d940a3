#include "engine/parse/LoadBudget.h"

#include <libxml/entities.h>
#include <libxml/parserInternals.h>

#include <initializer_list>
#include <new>

#include "engine/Internal.h"
#include "engine/Libxml2Versions.h"

namespace korvan::engine {

bool LoadBudget::Charge(size_t units, int code, const char* reason) {
    if (!m_spent && units <= m_left) {
        m_left -= units;
        return true;
    }
    Refuse(code, reason);
    return false;
}

void LoadBudget::Refuse(int code, const char* reason) {
    if (m_spent) return;
    m_spent = true;
    m_left = 0;
    m_code = code;
    m_reason = reason;
}

bool LoadBudget::DeclareAttribute(const char* element) {
    if (m_spent) return false;
    try {
        if (++m_declared[element] <= kMaxAttributes) return true;
    } catch (const std::bad_alloc&) {
        Refuse(XML_ERR_NO_MEMORY, "Out of memory while reading the DTD");
        return false;
    }
    static_assert(kMaxAttributes == 1024, "the texts below name the limit");
    Refuse(XML_ERR_INTERNAL_ERROR, "An element type declares more than 1024 attributes");
    return false;
}

namespace {

// The parse in progress on this thread. Found through the thread, since not
// every context libxml2 opens for entity content carries our pointer.
thread_local BudgetedParse* t_parse = nullptr;

// Every unit a reference costs besides its text: the look-up, a node.
constexpr size_t kPerReference = 16;
// A defaulted attribute is checked against the element's other attributes
// and gathered with them, although the tree leaves it out.
constexpr size_t kPerDefaultedAttribute = 64;

}  // namespace

const char kExpansionTooLarge[] = "Entity expansion exceeds the document's size limit";

namespace {
const char kDefaultsTooLarge[] = "Attribute defaults exceed the document's size limit";

// Not well-formed, and stopped: also the main parser, or libxml2 would go on
// with it once the entity's own context returns.
void Stop(void* context) {
    for (xmlParserCtxtPtr c : {static_cast<xmlParserCtxtPtr>(context), t_parse->main}) {
        c->wellFormed = 0;
        xmlStopParser(c);
    }
}

xmlEntityPtr Pay(void* context, xmlEntityPtr entity) {
    LoadBudget& budget = t_parse->budget;
    size_t cost = kPerReference;
    if (entity && entity->etype != XML_INTERNAL_PREDEFINED_ENTITY) cost += static_cast<size_t>(entity->length);
    if (budget.Charge(cost, XML_ERR_ENTITY_LOOP, kExpansionTooLarge)) return entity;
    Stop(context);
    return nullptr;
}

const char kReferencesTooDense[] = "Detected an entity reference loop";

// Entity references in the DTD, counted as libxml2 2.9 counts them, and
// refused as densely as 2.9 refuses them (libxml2::ReferencesOutnumberInput).
bool DenseReferences() {
    if (libxml2::kRefusesDenseReferencesInDtd || t_parse->main->inSubset == 0) return false;
    if (!libxml2::ReferencesOutnumberInput(t_parse->main, ++t_parse->referencesInDtd)) return false;
    t_parse->budget.Refuse(XML_ERR_ENTITY_LOOP, kReferencesTooDense);
    return true;
}

xmlEntityPtr OnGetEntity(void* context, const xmlChar* name) {
    if (t_parse->budget.spent() || DenseReferences()) return Pay(context, nullptr);
    return Pay(context, t_parse->getEntity(context, name));
}

// A parameter entity's text is read again at every reference, so each one
// pays for all of it.
xmlEntityPtr OnGetParameterEntity(void* context, const xmlChar* name) {
    if (t_parse->budget.spent() || DenseReferences()) return Pay(context, nullptr);
    return Pay(context, t_parse->getParameterEntity(context, name));
}

// libxml2 2.9 checks each default of an element type against the attributes
// gathered so far, at every element of the type, and inserts some
// declarations by walking the type's list: both take time in the square of
// the declarations, so a type declares at most as many attributes as an
// element may carry.
void OnAttributeDecl(void* context, const xmlChar* element, const xmlChar* name, int type, int def,
                     const xmlChar* defaultValue, xmlEnumerationPtr tree) {
    OwnedEnumeration values(tree);  // the handler is given it to keep or free
    if (!t_parse->budget.DeclareAttribute(AsChars(element))) {
        values.reset();
        Stop(context);
        return;
    }
    t_parse->attributeDecl(context, element, name, type, def, defaultValue, values.release());
}

void OnStartElementNs(void* context, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri,
                      int nbNamespaces, const xmlChar** namespaces, int nbAttributes, int nbDefaulted,
                      const xmlChar** attributes) {
    LoadBudget& budget = t_parse->budget;
    if (nbDefaulted > 0) {
        size_t cost = 0;
        for (int i = nbAttributes - nbDefaulted; i < nbAttributes; ++i)
            cost += kPerDefaultedAttribute + static_cast<size_t>(attributes[5 * i + 4] - attributes[5 * i + 3]);
        if (!budget.Charge(cost, XML_ERR_INTERNAL_ERROR, kDefaultsTooLarge)) {
            Stop(context);
            return;
        }
    }
    t_parse->startElementNs(context, localname, prefix, uri, nbNamespaces, namespaces, nbAttributes, nbDefaulted,
                            attributes);
}

}  // namespace

BudgetedParse::BudgetedParse(xmlParserCtxtPtr ctxt, LoadBudget& spending)
    : budget(spending),
      main(ctxt),
      getEntity(ctxt->sax->getEntity),
      getParameterEntity(ctxt->sax->getParameterEntity),
      attributeDecl(ctxt->sax->attributeDecl),
      startElementNs(ctxt->sax->startElementNs),
      m_outer(t_parse) {
    t_parse = this;
    ctxt->sax->getEntity = &OnGetEntity;
    ctxt->sax->getParameterEntity = &OnGetParameterEntity;
    if (attributeDecl) ctxt->sax->attributeDecl = &OnAttributeDecl;
    if (startElementNs) ctxt->sax->startElementNs = &OnStartElementNs;
}

BudgetedParse::~BudgetedParse() { t_parse = m_outer; }

}  // namespace korvan::engine
