#include "engine/parse/EntityExpansion.h"

#include <libxml/entities.h>
#include <libxml/hash.h>
#include <libxml/parser.h>

#include <cstring>
#include <new>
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
            // The text of the nodes it replaces is gone: memory that ran out
            // here (which libxml2 from 2.13 does not report) loses it.
            if (text != (first->content ? AsChars(first->content) : "")) throw std::bad_alloc();
        }
        return Step::kEnter;
    });
}

// Whether `copy` holds all of `original` (both lists of siblings): 2.12
// leaves out a name or a text it could not copy and says nothing.
bool CopiedWhole(xmlNodePtr original, xmlNodePtr copy) {
    for (; original || copy; original = original->next, copy = copy->next) {
        if (original == nullptr || copy == nullptr || original->type != copy->type) return false;
        // A text, a comment or an instruction has its text copied; an
        // element's content is an order stamp and a reference's its entity's.
        const bool textCopied = original->type == XML_TEXT_NODE || original->type == XML_CDATA_SECTION_NODE ||
                                original->type == XML_COMMENT_NODE || original->type == XML_PI_NODE;
        if ((original->name && copy->name == nullptr) || (textCopied && original->content && copy->content == nullptr))
            return false;
        if (original->type == XML_ELEMENT_NODE && (!CopiedWhole(reinterpret_cast<xmlNodePtr>(original->properties),
                                                                reinterpret_cast<xmlNodePtr>(copy->properties)) ||
                                                   !CopiedWhole(original->children, copy->children)))
            return false;
        if (original->type == XML_ATTRIBUTE_NODE && !CopiedWhole(original->children, copy->children)) return false;
    }
    return true;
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
            if (n->name == nullptr) throw std::bad_alloc();  // 2.12 makes a reference it could not name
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
            // A copy that could not be made is memory run out (which libxml2
            // from 2.13 tells by the missing copy alone).
            // The parser gives a referenced entity its nodes; 2.12 leaves them
            // out without a word when memory runs out for the context that
            // parses them.
            if (ent->children == nullptr && ent->content && ent->content[0]) throw std::bad_alloc();
            OwnedNodeList copies(ent->children ? xmlDocCopyNodeList(doc, ent->children) : nullptr);
            if (ent->children && !CopiedWhole(ent->children, copies.get())) throw std::bad_alloc();
            // Replacement text without markup is the text itself. libxml2
            // parses it like a document, which turns a carriage return that
            // a character reference put there into a line feed.
            if (copies && ent->content && !xmlStrchr(ent->content, '<') && !xmlStrchr(ent->content, '&') &&
                xmlStrchr(ent->content, '\r')) {
                copies.reset(NewText(doc, ent->content, std::strlen(AsChars(ent->content))));
                if (copies == nullptr) throw std::bad_alloc();
            }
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
