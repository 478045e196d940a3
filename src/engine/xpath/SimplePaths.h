// Location paths made of element names alone ("name", "a/b", "/a/b", "//a",
// "//a/b", ".//a"), selected by a walk of the tree instead of through
// libxml2's evaluator.
//
// libxml2 2.9 and 2.12 compile exactly these paths into a streaming pattern
// and evaluate it by walking the tree from the start node, pushing each node
// into the pattern. The walk here visits the same nodes in the same order,
// charges the same one operation per node visited, stops descending at the
// same depth and matches an element by the same rule (its name, and no
// namespace), so the nodes it selects and their order are the ones
// libxml2 selects. Where the two walks could part (a document whose last
// top-level node is its DTD) it declines and libxml2 evaluates. From 2.13,
// which evaluates such paths step by step, the walk takes the same steps
// along libxml2's own axes and charges what its evaluator charges.
#ifndef KORVAN_ENGINE_XPATH_SIMPLE_PATHS_H
#define KORVAN_ENGINE_XPATH_SIMPLE_PATHS_H

#include <libxml/tree.h>

#include <cstddef>
#include <vector>

namespace korvan::engine {

class SimplePath {
public:
    // Reads `expression` (UTF-8, `size` bytes, no zero byte needed at the
    // end). False when it is not such a path: anything with a predicate, an
    // axis, a function, a wildcard, a prefix, white space, a name that is
    // not plain ASCII, or more steps than kMaxSteps.
    bool Parse(const char* expression, size_t size);

    // What a walk came to.
    enum Outcome {
        kSelected,   // `found` holds the selection, in document order
        kUseEngine,  // the walk cannot answer for libxml2: evaluate there
    };

    // Selects from `context` in `doc` (the document an absolute path starts
    // from), appending to `found` (or, with `firstOnly`, at most the first
    // node; the walk still goes on, charging as libxml2 would). `budget` is
    // what is left of the evaluation's operation limit: a walk that would
    // take more gives kUseEngine, so that libxml2 reports the limit.
    // `visited` receives the operations charged. std::bad_alloc leaves.
    Outcome Select(xmlDocPtr doc, xmlNodePtr context, unsigned long budget, bool firstOnly,
                   std::vector<xmlNodePtr>& found, unsigned long& visited) const;

    // Whether the path starts from the document whatever the context node.
    bool Absolute() const { return m_absolute; }

    static constexpr int kMaxSteps = 8;

private:
    Outcome SelectStepByStep(xmlDocPtr doc, xmlNodePtr context, unsigned long budget, bool firstOnly,
                             std::vector<xmlNodePtr>& found, unsigned long& visited) const;

    // A path that begins with "/" or "//" starts from the document; "//"
    // and ".//" let the first step stand at any depth below the start.
    bool m_absolute = false;
    bool m_anyDepth = false;
    int m_steps = 0;
    const char* m_names[kMaxSteps] = {};
    size_t m_lengths[kMaxSteps] = {};
};

}  // namespace korvan::engine

#endif
