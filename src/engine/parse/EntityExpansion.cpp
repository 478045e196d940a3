#include "engine/parse/EntityExpansion.h"

#include <libxml/entities.h>
#include <libxml/hash.h>
#include <libxml/parser.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/Internal.h"
#include "engine/Owned.h"
#include "engine/tree/Tree.h"

namespace korvan::engine {
namespace {

// What copies of entity content cost the budget: a share per node and per
// attribute, and the length of the text they hold.
size_t ExpansionCost(xmlNodePtr list) {
    size_t cost = 0;
    WalkSiblings(list, Reach::kAttributesToo, [&](xmlNodePtr n, int) {
        cost += n->type == XML_ATTRIBUTE_NODE ? 16 : 16 + (n->content ? std::strlen(AsChars(n->content)) : 0);
        return n->type == XML_ELEMENT_NODE || n->type == XML_ATTRIBUTE_NODE ? Step::kEnter : Step::kSkip;
    });
    return cost;
}

// Links `c` just before `next`. Unlike xmlAddPrevSibling it never merges
// text: appending to the text before, expansion after expansion, would copy
// that growing text each time, which a document of many small references
// turns into minutes of copying.
void LinkBefore(xmlNodePtr next, xmlNodePtr c) {
    c->parent = next->parent;
    c->prev = next->prev;
    c->next = next;
    if (next->prev)
        next->prev->next = c;
    else if (next->parent)
        next->parent->children = c;
    next->prev = c;
}

// Joins every run of adjacent text nodes into its first node, in one copy
// per run, as the parser would have read the text had it been written out.
void MergeAdjacentText(xmlDocPtr doc) {
    // Each parent's runs are joined before the walk goes below it, so the
    // walk never reaches a node freed here.
    WalkSiblings(doc->children, Reach::kAttributesToo, [&](xmlNodePtr parent, int) {
        if (parent->type != XML_ELEMENT_NODE && parent->type != XML_ATTRIBUTE_NODE) return Step::kSkip;
        for (xmlNodePtr first = parent->children; first; first = first->next) {
            if (first->type != XML_TEXT_NODE || !first->next || first->next->type != XML_TEXT_NODE ||
                first->next->name != first->name)
                continue;
            std::string text = first->content ? AsChars(first->content) : "";
            while (xmlNodePtr n = first->next) {
                if (n->type != XML_TEXT_NODE || n->name != first->name) break;
                if (n->content) text += AsChars(n->content);
                xmlUnlinkNode(n);
                OwnedNode merged(n);  // freed here: no handle exists yet
            }
            xmlNodeSetContentLen(first, AsXmlChars(text.c_str()), static_cast<int>(text.size()));
        }
        return Step::kEnter;
    });
}

}  // namespace

bool DeclaresEntities(xmlDocPtr doc) {
    xmlDtdPtr dtd = doc->intSubset;
    if (dtd == nullptr) return false;
    auto size = [](void* table) { return table ? xmlHashSize(static_cast<xmlHashTablePtr>(table)) : 0; };
    return size(dtd->entities) > 0 || size(dtd->pentities) > 0;
}

// Replaces each reference to an internal entity by a copy of the entity's
// content, merging the text around it, as if the parser had substituted it.
// References to external or undeclared entities stay as they are: their
// content is never fetched. Expansion is bounded by `budget`, which is what
// stops a document whose few bytes would expand to gigabytes.
bool ExpandInternalEntities(xmlDocPtr doc, LoadBudget& budget) {
    for (int pass = 0; pass < 64; ++pass) {
        std::vector<xmlNodePtr> refs;
        WalkSiblings(doc->children, Reach::kAttributesToo, [&](xmlNodePtr n, int) {
            if (n->type == XML_ELEMENT_NODE || n->type == XML_ATTRIBUTE_NODE) return Step::kEnter;
            if (n->type != XML_ENTITY_REF_NODE) return Step::kSkip;
            xmlEntityPtr ent = xmlGetDocEntity(doc, n->name);
            if (ent && ent->etype == XML_INTERNAL_GENERAL_ENTITY) refs.push_back(n);
            return Step::kSkip;
        });
        if (refs.empty()) {
            MergeAdjacentText(doc);
            return true;
        }
        for (xmlNodePtr ref : refs) {
            xmlEntityPtr ent = xmlGetDocEntity(doc, ref->name);
            // Owned until linked: Weight may run out of memory (std::bad_alloc).
            OwnedNodeList copies(ent->children ? xmlDocCopyNodeList(doc, ent->children) : nullptr);
            // Replacement text without markup is the text itself. libxml2
            // parses it like a document, which turns a carriage return that
            // a character reference put there into a line feed.
            if (copies && ent->content && !xmlStrchr(ent->content, '<') && !xmlStrchr(ent->content, '&') &&
                xmlStrchr(ent->content, '\r'))
                copies.reset(xmlNewDocText(doc, ent->content));
            if (!budget.Charge(ExpansionCost(copies.get()), XML_ERR_ENTITY_LOOP, kExpansionTooLarge)) return false;
            while (xmlNodePtr c = copies.release()) {
                copies.reset(c->next);
                LinkBefore(ref, c);
            }
            xmlUnlinkNode(ref);
            OwnedNode expanded(ref);  // freed here: replaced by its content
        }
    }
    budget.Refuse(XML_ERR_ENTITY_LOOP, "Entities nest too deeply");
    return false;
}

}  // namespace korvan::engine
