// Bounds on the work of one XPath evaluation, so that a short expression
// cannot keep the caller for minutes: a limit on the expression's length, an
// operation limit through libxml2's own counter, and the removal or the
// charging of the work that counter does not see (merging node sets, sorting
// them into document order, which is also where libxml2's own sort went
// wrong; the string values comparisons, arithmetic and functions read, see
// StringValueCharges.h and ChargedFunctions.h).
#ifndef KORVAN_ENGINE_XPATH_XPATH_BUDGET_H
#define KORVAN_ENGINE_XPATH_XPATH_BUDGET_H

#include <libxml/xpath.h>

#include <cstddef>
#include <string>

#include "engine/Internal.h"

namespace korvan::engine {

// The longest expression compiled, in bytes of UTF-8: the work of some steps
// (a literal is copied each time it is evaluated, and charged for its
// length) grows with it.
constexpr size_t kMaxExpressionLength = 4096;

// The operations one evaluation may take on a document of `elements`
// elements: a fixed allowance, and a number per element, so that any query
// that visits each node a few times fits, on documents of any size.
constexpr unsigned long kBaseOperations = 4'000'000;
constexpr unsigned long kOperationsPerElement = 16;

// Rewrites a freshly compiled expression so that libxml2 merges no node sets
// in time in the square of their sizes, as its 2.9 releases do for a union
// and for a step along most axes from several context nodes (each node found
// is compared with every node gathered so far), and sorts every node set by
// the stamps of the document order (NodeSetOrder.h) instead of its own
// comparison; its comparisons, arithmetic and long literals become calls
// that charge the string values and the text they read. False if it could
// not (no memory); the expression is then unchanged and still usable.
bool BoundMerges(xmlXPathCompExprPtr compiled);

// Whether `compiled`, as libxml2 compiled it, filters an expression (a
// predicate after a parenthesized one, a variable or a call), where libxml2
// may take the first or last node without evaluating all of the expression
// (the rewritten steps of BoundMerges evaluate all of it).
bool SelectsFromEnds(xmlXPathCompExprPtr compiled);

// Readies `ctx` for an evaluation of an expression as libxml2 compiles it
// (no BoundMerges), whose merges and sorts take time in the square of the
// sets and of the sibling lists its sort walks, which its count does not
// see. Such an evaluation is afforded on a small tree only (the document's,
// and the branch taken out of it that holds `context`), and for a few
// operations more than the count so far: false, with the operation limit
// reached, when the tree is larger.
bool LimitPlainEvaluation(xmlXPathContextPtr ctx, xmlNodePtr context);

// Has every call of the function `name` (no prefix) in the expression call
// `function`. libxml2 looks a call's function up when it is first evaluated,
// and from 2.14 it finds its own standard functions before any registered
// with the context; a function bound in the call itself is the one called.
void BindFunction(xmlXPathCompExprPtr compiled, const char* name, xmlXPathFunction function);

// Readies `ctx` for one evaluation over `state`'s document: stamps the
// document order into its nodes (tree/Tree.h) when the document is new, the
// stamps went stale, or it has grown much since the last stamping (sorts
// then place nodes without walking sibling lists), and sets the operation
// limit and count.
void PrepareEvaluation(Document::State& state, xmlXPathContextPtr ctx);

// Whether the last evaluation with `ctx` stopped at its operation limit.
bool ReachedOperationLimit(xmlXPathContextPtr ctx);

}  // namespace korvan::engine

#endif
