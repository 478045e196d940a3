// The walk over a document's tree that the engine's checks and rewrites
// share: without recursion, so a deep tree cannot exhaust the stack.
#ifndef KORVAN_ENGINE_TREE_WALK_H
#define KORVAN_ENGINE_TREE_WALK_H

#include <libxml/tree.h>

#include <utility>
#include <vector>

namespace korvan::engine {

// The nodes to start a walk from, each with its depth in element nesting.
using WalkStart = std::vector<std::pair<xmlNodePtr, int>>;

// `first` and its following siblings, at depth 1.
inline WalkStart Siblings(xmlNodePtr first) {
    WalkStart start;
    for (xmlNodePtr c = first; c; c = c->next) start.push_back({c, 1});
    return start;
}

// Visits the start nodes and every child node below them (attributes are not
// children), each parent before its children, with its depth in element
// nesting. `visit(node, depth)` returns whether to go on below `node`.
template <class Visit>
void Walk(WalkStart pending, Visit visit) {
    while (!pending.empty()) {
        auto [n, depth] = pending.back();
        pending.pop_back();
        if (!visit(n, depth)) continue;
        for (xmlNodePtr c = n->children; c; c = c->next) pending.push_back({c, depth + 1});
    }
}

// Visits every node of the tree, attributes' children included, in the same
// order as Walk: an element's attribute children go on the stack before its
// own children, and so come after them.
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

// How deeply elements nest from the start nodes down: 1 for elements without
// child elements, 0 when no start node is an element.
inline int ElementHeight(WalkStart start) {
    int height = 0;
    Walk(std::move(start), [&](xmlNodePtr n, int depth) {
        if (n->type != XML_ELEMENT_NODE) return false;
        if (depth > height) height = depth;
        return true;
    });
    return height;
}

// How deep elements nest in the document: 1 for a root element alone.
inline int MaxElementDepth(xmlDocPtr doc) { return ElementHeight(Siblings(doc->children)); }

}  // namespace korvan::engine

#endif
