#include "engine/xpath/NodeSetOrder.h"

#include <libxml/xpathInternals.h>

#include <algorithm>
#include <new>
#include <vector>

#include "engine/tree/Tree.h"

namespace korvan::engine {
namespace {

// Whether the stamps of the nodes sorted on this thread hold; outside every
// scope they are not used. Whether the document was stamped again during
// the scope's evaluation.
thread_local bool t_stampsHold = false;
thread_local bool t_stampedAgain = false;

// Thrown when placing nodes by the tree takes more steps than allowed.
struct TooManySteps {};

int Depth(xmlNodePtr n) {
    int depth = 0;
    for (; n->parent; n = n->parent) ++depth;
    return depth;
}

// Takes `n` from `*steps`, when given; TooManySteps once none is left.
void Spend(unsigned long* steps, unsigned long n) {
    if (steps == nullptr) return;
    if (*steps < n) throw TooManySteps();
    *steps -= n;
}

// Whether `a` comes before `b`, two nodes of one tree (neither a namespace
// node), read from the tree: a node before what is below it, an element's
// attributes before its children, siblings in the order of their list.
// Each step up the tree and along a sibling list is taken from `*steps`.
bool PrecedesInTree(xmlNodePtr a, xmlNodePtr b, unsigned long* steps) {
    int depthA = Depth(a), depthB = Depth(b);
    Spend(steps, static_cast<unsigned long>(depthA) + static_cast<unsigned long>(depthB));
    xmlNodePtr x = a, y = b;
    for (; depthA > depthB; --depthA) x = x->parent;
    if (x == b) return false;  // b is above a
    for (; depthB > depthA; --depthB) y = y->parent;
    if (y == a) return true;  // a is above b
    while (x->parent != y->parent) {
        x = x->parent;
        y = y->parent;
    }
    // Two nodes of one parent.
    const bool xAttribute = x->type == XML_ATTRIBUTE_NODE, yAttribute = y->type == XML_ATTRIBUTE_NODE;
    if (xAttribute != yAttribute) return xAttribute;
    uintptr_t stampX = OrderStamp(x), stampY = OrderStamp(y);
    if (stampX && stampY) return stampX < stampY;
    // On from both at once: whichever meets the other first tells, after as
    // many steps as lie between them.
    for (xmlNodePtr fromX = x->next, fromY = y->next; fromX || fromY;) {
        if (fromX == y) return true;
        if (fromY == x) return false;
        Spend(steps, 1);
        if (fromX) fromX = fromX->next;
        if (fromY) fromY = fromY->next;
    }
    return false;
}

bool Precedes(xmlNodePtr a, xmlNodePtr b, unsigned long* steps = nullptr) {
    uintptr_t stampA = OrderStamp(a), stampB = OrderStamp(b);
    if (stampA && stampB) return stampA < stampB;
    return PrecedesInTree(a, b, steps);
}

// Sorts the set by the tree, in at most `steps` steps up the tree and along
// sibling lists, on a copy that takes the set's place only once it is done;
// false when that took more (or there was no memory for the copy).
bool SortByTree(xmlNodePtr* begin, xmlNodePtr* end, unsigned long steps) {
    try {
        std::vector<xmlNodePtr> sorted(begin, end);
        auto before = [&steps](xmlNodePtr a, xmlNodePtr b) { return Precedes(a, b, &steps); };
        if (!std::is_sorted(sorted.begin(), sorted.end(), before)) std::sort(sorted.begin(), sorted.end(), before);
        std::copy(sorted.begin(), sorted.end(), begin);
        return true;
    } catch (const TooManySteps&) {
    } catch (const std::bad_alloc&) {
    }
    return false;
}

// Sorts the set by the stamps of its nodes, all of which carry one: read
// once into an array of their own, in one pass over the set, then sorted
// there, where the comparisons touch no node. False when there was no memory
// for the array.
bool SortByStamps(xmlNodePtr* begin, xmlNodePtr* end) {
    struct Placed {
        uintptr_t stamp;
        xmlNodePtr node;
    };
    std::vector<Placed> placed;
    try {
        placed.reserve(static_cast<size_t>(end - begin));
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (xmlNodePtr* n = begin; n != end; ++n) placed.push_back({OrderStamp(*n), *n});
    auto before = [](const Placed& a, const Placed& b) { return a.stamp < b.stamp; };
    // Where each run in order starts: a union leaves two, a step from a few
    // context nodes a few, which merge in time linear in the set.
    constexpr size_t kFewRuns = 16;
    size_t starts[kFewRuns + 1];
    size_t runs = 1;
    starts[0] = 0;
    for (size_t i = 1; i < placed.size() && runs <= kFewRuns; ++i)
        if (placed[i].stamp < placed[i - 1].stamp && runs++ < kFewRuns) starts[runs - 1] = i;
    if (runs == 1) return true;
    if (runs > kFewRuns) {
        std::sort(placed.begin(), placed.end(), before);
    } else {
        starts[runs] = placed.size();
        for (size_t width = 1; width < runs; width *= 2)
            for (size_t first = 0; first + width < runs; first += 2 * width)
                std::inplace_merge(placed.begin() + static_cast<ptrdiff_t>(starts[first]),
                                   placed.begin() + static_cast<ptrdiff_t>(starts[first + width]),
                                   placed.begin() + static_cast<ptrdiff_t>(starts[std::min(first + 2 * width, runs)]),
                                   before);
    }
    for (const Placed& p : placed) *begin++ = p.node;
    return true;
}

}  // namespace

void SortInDocumentOrder(xmlNodeSetPtr set) {
    if (set == nullptr || set->nodeNr < 2) return;
    xmlNodePtr* begin = set->nodeTab;
    xmlNodePtr* end = set->nodeTab + set->nodeNr;
    bool byStamps = t_stampsHold, allStamped = true;
    for (xmlNodePtr* n = begin; byStamps && n != end; ++n) {
        byStamps = (*n)->type != XML_NAMESPACE_DECL;
        allStamped = allStamped && OrderStamp(*n) != 0;
    }
    if (!byStamps) {
        xmlXPathNodeSetSort(set);
        return;
    }
    if (allStamped && SortByStamps(begin, end)) return;
    if (!allStamped) {
        // Nodes made since the stamping are placed by walking the tree, which
        // takes as many steps as lie between them: few for a small set or
        // one in order already (the nodes of one step from one context
        // node), many for new siblings of many others. So the walk gets a
        // few steps per node; past them, the document is stamped again (once
        // per evaluation) and the set sorted by the stamps.
        if (SortByTree(begin, end, 64 * static_cast<unsigned long>(set->nodeNr) + 4096)) return;
        if (!t_stampedAgain) {
            t_stampedAgain = true;
            StampDocumentOrder((*begin)->doc);
            allStamped = std::all_of(begin, end, [](xmlNodePtr n) { return OrderStamp(n) != 0; });
            if (allStamped && SortByStamps(begin, end)) return;
        }
    }
    // What is left without a stamp (what a DTD holds), placed by the tree.
    std::sort(begin, end, [](xmlNodePtr a, xmlNodePtr b) { return Precedes(a, b); });
}

DocumentOrderScope::DocumentOrderScope(bool inTree) : m_outer(t_stampsHold), m_outerStampedAgain(t_stampedAgain) {
    t_stampsHold = inTree;
    t_stampedAgain = false;
}

DocumentOrderScope::~DocumentOrderScope() {
    t_stampsHold = m_outer;
    t_stampedAgain = m_outerStampedAgain;
}

}  // namespace korvan::engine
