// The string values libxml2 makes during an evaluation, charged to the
// evaluation's operation count before they are made. An element's string
// value is all the text below it, gathered by a walk that libxml2's count
// does not see: taken once per node of a set (string(/) in a predicate over
// //*), it would cost the square of the document for a few operations. So
// one operation is charged per node such a walk visits and one per
// kTextBytesPerOperation bytes of text it gathers or that a function reads,
// less the first two operations of each string value: a short value (an
// attribute's, a leaf element's) takes no more than the step that found its
// node, which libxml2 counted, and so costs nothing beyond that step.
#ifndef KORVAN_ENGINE_XPATH_STRING_VALUE_CHARGES_H
#define KORVAN_ENGINE_XPATH_STRING_VALUE_CHARGES_H

#include <libxml/xpath.h>

#include <cstddef>
#include <cstring>

namespace korvan::engine {

// Bytes of text charged as one operation.
constexpr size_t kTextBytesPerOperation = 64;

// The length in bytes of a string libxml2 made (null: none).
inline size_t TextLength(const xmlChar* s) { return s ? std::strlen(reinterpret_cast<const char*>(s)) : 0; }

// The operations for reading or copying `bytes` of text.
constexpr unsigned long TextOperations(size_t bytes) { return bytes / kTextBytesPerOperation; }

// Whether the evaluation runs under an operation limit, which the charges
// below spend. Without one they charge nothing and measure nothing.
inline bool Limited(xmlXPathContextPtr context) { return context->opLimit != 0; }

// Counts `units` operations if they fit in the limit; otherwise sets the
// count to the limit, so that the evaluation's failure is told as the
// budget's (ReachedOperationLimit), and returns false.
bool Afford(xmlXPathContextPtr context, unsigned long units);

// Afford, failing the evaluation (XPATH_OP_LIMIT_EXCEEDED) when they do
// not fit.
bool Spend(xmlXPathParserContextPtr ctxt, unsigned long units);

// What libxml2's making of the string value of `n` costs
// (xmlXPathCastNodeToString): for an element, an attribute or the document,
// a walk over what is below it, through the content of entity references,
// and the text it gathers; for any other node its own text; each less the
// two operations left uncharged. The count stops soon after it passes `cap`.
unsigned long StringValueCost(xmlNodePtr n, unsigned long cap);

// Spend for the string value of `n`.
bool SpendOnStringValue(xmlXPathParserContextPtr ctxt, xmlNodePtr n);

// Spend for the string value libxml2 takes of `set` where it wants one
// string or number: its first node's in document order. The set is put in
// that order first (NodeSetOrder.h), as libxml2 sorts it there itself.
bool SpendOnStringValueOfSet(xmlXPathParserContextPtr ctxt, xmlNodeSetPtr set);

// Spend for the string value of every node of `set`: what sum() takes, and
// a comparison of the set with a number (and an order with a string).
bool SpendOnStringValuesOf(xmlXPathParserContextPtr ctxt, xmlNodeSetPtr set);

// Spend for a test of `set` for (in)equality with the string `value`:
// libxml2 reads the first two bytes of each node's text, and makes the
// string value only of the nodes whose first two bytes are the string's.
bool SpendOnEqualityWithString(xmlXPathParserContextPtr ctxt, xmlNodeSetPtr set, const xmlChar* value);

}  // namespace korvan::engine

#endif  // KORVAN_ENGINE_XPATH_STRING_VALUE_CHARGES_H
