#include "engine/xpath/StringValueCharges.h"

#include <libxml/entities.h>
#include <libxml/xpathInternals.h>

#include <algorithm>
#include <cstring>

#include "engine/tree/Tree.h"
#include "engine/xpath/NodeSetOrder.h"

namespace korvan::engine {
namespace {

unsigned long Remaining(xmlXPathContextPtr context) {
    return context->opCount < context->opLimit ? context->opLimit - context->opCount : 0;
}

// The operations of a string value's walk left uncharged: the node itself
// and the first below it (an attribute's or a leaf element's text), about
// what making any value takes, and of the order of what the step that found
// the node was charged for it. So a short value costs nothing beyond the
// step, and a long one nearly all it costs.
constexpr unsigned long kUnchargedOperations = 2;

unsigned long Charged(unsigned long operations) {
    return operations > kUnchargedOperations ? operations - kUnchargedOperations : 0;
}

// Entities nest in each other's content only as deep as the parser let
// them; a walk deeper than this is charged as over any limit.
constexpr int kDeepestEntity = 64;

// The declaration whose content an entity reference stands for.
xmlNodePtr DeclarationOf(xmlNodePtr reference) {
    if (reference->children && reference->children->type == XML_ENTITY_DECL) return reference->children;
    return reinterpret_cast<xmlNodePtr>(xmlGetDocEntity(reference->doc, reference->name));
}

// The walk below `top` that gathers its text, as xmlNodeGetContent takes
// it: text and CDATA below elements, and the content of each entity
// reference's declaration, walked again at each reference.
unsigned long BranchCost(xmlNodePtr top, unsigned long cap, int entityDepth) {
    if (entityDepth > kDeepestEntity) return cap + 1;
    unsigned long nodes = 0;
    size_t bytes = 0;
    WalkBranch(top, Reach::kChildren, [&](xmlNodePtr n, int) {
        ++nodes;
        Step next = Step::kEnter;
        switch (n->type) {
            case XML_TEXT_NODE:
            case XML_CDATA_SECTION_NODE:
                bytes += TextLength(n->content);
                break;
            case XML_ENTITY_REF_NODE:
                if (xmlNodePtr declaration = DeclarationOf(n))
                    nodes += BranchCost(declaration, cap - std::min(cap, nodes), entityDepth + 1);
                next = Step::kSkip;  // its children are the declaration's
                break;
            case XML_DTD_NODE:
                next = Step::kSkip;
                break;
            default:
                break;
        }
        return nodes + TextOperations(bytes) > cap ? Step::kStop : next;
    });
    return nodes + TextOperations(bytes);
}

// The first two bytes of the text libxml2 reads to tell whether a node's
// string value may equal a string (xmlXPathNodeValHash), 0 past its end,
// and the nodes it visits for them: only a node whose first two bytes are
// the string's has its string value made. The walk stops once it has
// visited more than `cap` nodes.
struct TextStart {
    unsigned char bytes[2] = {0, 0};
    unsigned long visited = 1;
};

// Takes bytes of `s` into `start` until it holds two; whether it does.
bool TakeStart(TextStart& start, int& taken, const xmlChar* s) {
    for (; s && *s && taken < 2; ++s) start.bytes[taken++] = *s;
    return taken == 2;
}

TextStart StartOfText(xmlNodePtr n, unsigned long cap) {
    TextStart start;
    int taken = 0;
    if (n->type == XML_DOCUMENT_NODE || n->type == XML_HTML_DOCUMENT_NODE) {
        xmlNodePtr root = xmlDocGetRootElement(reinterpret_cast<xmlDocPtr>(n));
        n = root ? root : n->children;
        if (n == nullptr) return start;
    }
    switch (n->type) {
        case XML_TEXT_NODE:
        case XML_CDATA_SECTION_NODE:
        case XML_COMMENT_NODE:
        case XML_PI_NODE:
            TakeStart(start, taken, n->content);
            return start;
        case XML_NAMESPACE_DECL:
            TakeStart(start, taken, reinterpret_cast<xmlNsPtr>(n)->href);
            return start;
        case XML_ELEMENT_NODE:
        case XML_ATTRIBUTE_NODE:
            start.visited = 0;
            WalkBranch(n, Reach::kChildren, [&](xmlNodePtr c, int) {
                if (++start.visited > cap) return Step::kStop;
                if (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE)
                    return TakeStart(start, taken, c->content) ? Step::kStop : Step::kSkip;
                // libxml2's walk enters neither an entity reference nor a DTD.
                return c->type == XML_ENTITY_REF_NODE || c->type == XML_DTD_NODE ? Step::kSkip : Step::kEnter;
            });
            return start;
        default:
            return start;
    }
}

}  // namespace

bool Afford(xmlXPathContextPtr context, unsigned long units) {
    if (!Limited(context)) return true;
    if (units > context->opLimit || context->opCount > context->opLimit - units) {
        context->opCount = context->opLimit;
        return false;
    }
    context->opCount += units;
    return true;
}

bool Spend(xmlXPathParserContextPtr ctxt, unsigned long units) {
    if (Afford(ctxt->context, units)) return true;
    xmlXPathErr(ctxt, XPATH_OP_LIMIT_EXCEEDED);
    return false;
}

unsigned long StringValueCost(xmlNodePtr n, unsigned long cap) {
    cap += kUnchargedOperations;
    switch (n->type) {
        case XML_ELEMENT_NODE:
        case XML_ATTRIBUTE_NODE:
        case XML_DOCUMENT_NODE:
        case XML_HTML_DOCUMENT_NODE:
        case XML_DOCUMENT_FRAG_NODE:
            return Charged(BranchCost(n, cap, 0));
        case XML_ENTITY_REF_NODE:
            if (xmlNodePtr declaration = DeclarationOf(n)) return Charged(1 + BranchCost(declaration, cap, 1));
            return 0;
        case XML_NAMESPACE_DECL:
            return Charged(1 + TextOperations(TextLength(reinterpret_cast<xmlNsPtr>(n)->href)));
        case XML_TEXT_NODE:
        case XML_CDATA_SECTION_NODE:
        case XML_COMMENT_NODE:
        case XML_PI_NODE:
            return Charged(1 + TextOperations(TextLength(n->content)));
        default:
            return 0;
    }
}

bool SpendOnStringValue(xmlXPathParserContextPtr ctxt, xmlNodePtr n) {
    xmlXPathContextPtr context = ctxt->context;
    if (!Limited(context) || n == nullptr) return true;
    return Spend(ctxt, StringValueCost(n, Remaining(context)));
}

bool SpendOnStringValueOfSet(xmlXPathParserContextPtr ctxt, xmlNodeSetPtr set) {
    if (!Limited(ctxt->context) || set == nullptr || set->nodeNr <= 0) return true;
    SortInDocumentOrder(set);
    return SpendOnStringValue(ctxt, set->nodeTab[0]);
}

bool SpendOnStringValuesOf(xmlXPathParserContextPtr ctxt, xmlNodeSetPtr set) {
    if (!Limited(ctxt->context) || set == nullptr) return true;
    for (int i = 0; i < set->nodeNr; ++i)
        if (!SpendOnStringValue(ctxt, set->nodeTab[i])) return false;
    return true;
}

bool SpendOnEqualityWithString(xmlXPathParserContextPtr ctxt, xmlNodeSetPtr set, const xmlChar* value) {
    if (!Limited(ctxt->context) || set == nullptr) return true;
    const unsigned char first = value ? value[0] : 0;
    const unsigned char second = first ? value[1] : 0;
    for (int i = 0; i < set->nodeNr; ++i) {
        xmlNodePtr n = set->nodeTab[i];
        TextStart start = StartOfText(n, Remaining(ctxt->context) + kUnchargedOperations);
        if (!Spend(ctxt, Charged(start.visited))) return false;
        if (start.bytes[0] == first && start.bytes[1] == second && !SpendOnStringValue(ctxt, n)) return false;
    }
    return true;
}

}  // namespace korvan::engine
