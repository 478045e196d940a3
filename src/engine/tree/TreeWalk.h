// The one walk over a document's tree that the engine's checks, rewrites and
// indexes share. It follows the tree's own links: it needs neither recursion,
// so a deep tree cannot exhaust the stack, nor memory, so it also runs where
// memory has run out (as handles let go of their nodes).
#ifndef KORVAN_ENGINE_TREE_TREE_WALK_H
#define KORVAN_ENGINE_TREE_TREE_WALK_H

#include <libxml/tree.h>

#include <cstdint>

namespace korvan::engine {

// A walk over the tree waits on memory at every node. A parse allocates
// nodes in document order, so what a walk reaches next mostly lies a little
// further on: asked for early, it is there when the walk arrives. The
// distance is a few nodes with their attributes and text; a prefetch of an
// address that holds nothing costs nothing.
constexpr uintptr_t kPrefetchAhead = 4096;
inline void PrefetchAhead(const void* node) {
    __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(node) + kPrefetchAhead));
}

// What a visit tells the walk to do next.
enum class Step {
    kEnter,  // go on below the node
    kSkip,   // leave out what is below the node
    kStop,   // end the walk here
};

// Whether the walk takes an element's attributes (and their values' nodes)
// on its way, or only child nodes.
enum class Reach { kChildren, kAttributesToo };

namespace detail {

// The first node below `n` on the walk. An element's attributes come before
// its children.
inline xmlNodePtr FirstBelow(xmlNodePtr n, Reach reach) {
    if (reach == Reach::kAttributesToo && n->type == XML_ELEMENT_NODE && n->properties)
        return reinterpret_cast<xmlNodePtr>(n->properties);
    return n->children;
}

struct NoLeave {
    void operator()(xmlNodePtr, int) const {}
};

// Inlined into each caller, so that its visit, and what that visit leaves
// unused (the depth, the leave hook), compile into one loop: the walk runs on
// the save and markup paths once per node.
template <class Visit, class Leave = NoLeave>
[[gnu::always_inline]] inline xmlNodePtr Walk(xmlNodePtr first, bool siblings, Reach reach, Visit&& visit,
                                              Leave&& leave = Leave()) {
    // The start nodes are told apart by their links (the start itself, or
    // the parent the siblings share), not by the depth, so that a visit that
    // ignores the depth costs nothing for it.
    xmlNode* const outer = first ? first->parent : nullptr;
    xmlNodePtr n = first;
    int depth = 1;
    while (n) {
        // kSkip, the commonest answer (text), costs one test.
        if (Step step = visit(n, depth); step != Step::kSkip) {
            if (step == Step::kStop) return n;
            if (xmlNodePtr below = FirstBelow(n, reach)) {
                n = below;
                ++depth;
                continue;
            }
        }
        // On to the next node not yet seen, climbing as far as needed.
        for (;;) {
            if (!siblings && n == first) return nullptr;
            if (n->next) {
                n = n->next;
                break;
            }
            xmlNodePtr parent = n->parent;
            if (siblings && parent == outer) return nullptr;
            // Attributes are met below the start only when the walk takes them.
            if (reach == Reach::kAttributesToo && n->type == XML_ATTRIBUTE_NODE && parent->children) {
                n = parent->children;  // past the last attribute: the element's children
                break;
            }
            n = parent;
            --depth;
            leave(n, depth);
        }
    }
    return nullptr;
}

}  // namespace detail

// Visits `top` and what is below it, in document order: each node before
// what is below it, an element's attributes (with kAttributesToo) before its
// children. `visit(node, depth)` sees `top` at depth 1 and each level below
// one deeper (an attribute one below its element), and returns the Step to
// take. It never enters an entity reference: the reference's children are
// its declaration's, and their links lead out of the tree. It may change
// the node it is given, and what is below that node before the walk goes
// there, but no other links. Returns the node the visit stopped at, or null.
template <class Visit>
xmlNodePtr WalkBranch(xmlNodePtr top, Reach reach, Visit visit) {
    return detail::Walk(top, false, reach, visit);
}

// The same walk, which also calls `leave(node, depth)` once the walk has
// been below `node` and comes back up past it: for what closes after the
// nodes below it (an end tag).
template <class Visit, class Leave>
xmlNodePtr WalkBranch(xmlNodePtr top, Reach reach, Visit visit, Leave leave) {
    return detail::Walk(top, false, reach, visit, leave);
}

// The same walk over `first`, its following siblings (each at depth 1) and
// what is below them.
template <class Visit>
xmlNodePtr WalkSiblings(xmlNodePtr first, Reach reach, Visit visit) {
    return detail::Walk(first, true, reach, visit);
}

// How deeply elements nest from `first` and its following siblings down: 1
// for elements without child elements, 0 when none of them is an element.
inline int ElementHeight(xmlNodePtr first, bool siblings) {
    int height = 0;
    detail::Walk(first, siblings, Reach::kChildren, [&](xmlNodePtr n, int depth) {
        if (n->type != XML_ELEMENT_NODE) return Step::kSkip;
        if (depth > height) height = depth;
        return Step::kEnter;
    });
    return height;
}

// How deep elements nest in the document: 1 for a root element alone.
inline int MaxElementDepth(xmlDocPtr doc) { return ElementHeight(doc->children, true); }

}  // namespace korvan::engine

#endif
