// The walk over a document's tree that the engine's checks and rewrites
// share: without recursion, so a deep tree cannot exhaust the stack.
#ifndef KORVAN_ENGINE_TREE_WALK_H
#define KORVAN_ENGINE_TREE_WALK_H

#include <libxml/tree.h>

#include <utility>
#include <vector>

namespace korvan::engine {

// Visits every node of the tree, attributes and their text included, without
// recursion.
template <class Visit>
void ForEachNode(xmlDocPtr doc, Visit visit) {
    std::vector<xmlNodePtr> pending;
    for (xmlNodePtr c = doc->children; c; c = c->next) pending.push_back(c);
    while (!pending.empty()) {
        xmlNodePtr n = pending.back();
        pending.pop_back();
        visit(n);
        if (n->type == XML_ELEMENT_NODE) {
            for (xmlAttrPtr a = n->properties; a; a = a->next)
                for (xmlNodePtr c = a->children; c; c = c->next) pending.push_back(c);
            for (xmlNodePtr c = n->children; c; c = c->next) pending.push_back(c);
        }
    }
}

// How deep elements nest: 1 for a root element without child elements.
inline int MaxElementDepth(xmlDocPtr doc) {
    int deepest = 0;
    std::vector<std::pair<xmlNodePtr, int>> pending;
    for (xmlNodePtr c = doc->children; c; c = c->next) pending.push_back({c, 1});
    while (!pending.empty()) {
        auto [n, depth] = pending.back();
        pending.pop_back();
        if (n->type != XML_ELEMENT_NODE) continue;
        if (depth > deepest) deepest = depth;
        for (xmlNodePtr c = n->children; c; c = c->next) pending.push_back({c, depth + 1});
    }
    return deepest;
}

}  // namespace korvan::engine

#endif
