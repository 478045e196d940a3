#include "engine/xpath/XPathBudget.h"

#include <libxml/xpathInternals.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "engine/Libxml2Versions.h"
#include "engine/tree/Tree.h"
#include "engine/xpath/NodeSetOrder.h"
#include "engine/xpath/StringValueCharges.h"

namespace korvan::engine {
namespace {

// libxml2 keeps a compiled expression's steps private (their layout is in
// Libxml2Versions.h). They are read and rewritten here.
enum StepKind {
    kEqual = 3,
    kCompare = 4,
    kPlus = 5,
    kMultiply = 6,
    kUnion = 7,
    kRoot = 8,
    kContextNode = 9,
    kCollect = 10,
    kValue = 11,
    kFunction = 13,
    kArgument = 14,
    kFilter = 16,
    kSort = 17
};
// The axes whose results libxml2 merges over the context nodes with a
// search for duplicates (attribute, child, namespace and self need none).
bool MergesWithDuplicateSearch(int axis) {
    enum { kAttribute = 3, kChild = 4, kNamespace = 9, kSelf = 13 };
    return axis != kAttribute && axis != kChild && axis != kNamespace && axis != kSelf;
}
using CompiledStep = libxml2::CompiledStep;
using Compiled = libxml2::CompiledExpression;

// Identity of a node in a set. XPath namespace nodes are copies, equal when
// they stand for the same prefix on the same element.
std::string NamespaceKey(xmlNsPtr ns) {
    // The bytes of the owner element's address (libxml2 keeps it in `next`).
    std::string key(reinterpret_cast<const char*>(&ns->next), sizeof ns->next);  // NOLINT(bugprone-sizeof-expression)
    if (ns->prefix) key += reinterpret_cast<const char*>(ns->prefix);
    return key;
}

// Pushes `set` as the function's result.
void PushNodeSet(xmlXPathParserContextPtr ctxt, OwnedNodeSet set) {
    xmlXPathObjectPtr wrapped = libxml2::WrapNodeSet(std::move(set));
    if (wrapped == nullptr) XP_ERROR(XPATH_MEMORY_ERROR);
    valuePush(ctxt, wrapped);
}

// The union of the two node sets on the stack, as libxml2's own union gives
// it (the first set, then what the second adds), in time linear in their
// sizes; the caller's sort step puts it in document order.
void LinearUnion(xmlXPathParserContextPtr ctxt, int nargs) {
    if (nargs != 2) XP_ERROR(XPATH_INVALID_ARITY);
    OwnedNodeSet second(xmlXPathPopNodeSet(ctxt));
    if (xmlXPathCheckError(ctxt)) return;
    OwnedNodeSet first(xmlXPathPopNodeSet(ctxt));
    if (xmlXPathCheckError(ctxt)) return;
    xmlXPathContextPtr context = ctxt->context;
    unsigned long work =
        static_cast<unsigned long>(first ? first->nodeNr : 0) + static_cast<unsigned long>(second ? second->nodeNr : 0);
    bool overLimit = context->opLimit != 0 && (work > context->opLimit || context->opCount > context->opLimit - work);
    bool failed = overLimit;
    if (!failed && second && second->nodeNr > 0) {
        if (first == nullptr) first.reset(xmlXPathNodeSetCreate(nullptr));
        failed = first == nullptr;
        try {
            std::unordered_set<const void*> nodes;
            std::unordered_set<std::string> namespaces;
            for (int i = 0; !failed && i < first->nodeNr; ++i) {
                xmlNodePtr n = first->nodeTab[i];
                if (n->type == XML_NAMESPACE_DECL)
                    namespaces.insert(NamespaceKey(reinterpret_cast<xmlNsPtr>(n)));
                else
                    nodes.insert(n);
            }
            for (int i = 0; !failed && i < second->nodeNr; ++i) {
                xmlNodePtr n = second->nodeTab[i];
                bool fresh = n->type == XML_NAMESPACE_DECL
                                 ? namespaces.insert(NamespaceKey(reinterpret_cast<xmlNsPtr>(n))).second
                                 : nodes.insert(n).second;
                // Copies namespace nodes, as a set must own its own.
                if (fresh && xmlXPathNodeSetAddUnique(first.get(), n) < 0) failed = true;
            }
        } catch (const std::bad_alloc&) {
            failed = true;
        }
    }
    second.reset();  // done with: what the union needs of it is copied
    if (failed) {
        first.reset();
        if (overLimit) context->opCount = context->opLimit;
        xmlXPathErr(ctxt, overLimit ? XPATH_OP_LIMIT_EXCEEDED : XPATH_MEMORY_ERROR);
        return;
    }
    context->opCount += work;
    PushNodeSet(ctxt, std::move(first));
}

// A step along an axis whose results libxml2 merges with a search for
// duplicates, taken from each context node on its own: libxml2 compares each
// node found with every node gathered so far, time in the square of the
// result, while this gathers them in linear time. The step itself is the
// one libxml2 compiled (node test, predicates), evaluated from one node at a
// time, so its results are the same, and they are left in the order
// libxml2's merge leaves them (each context node's in the order of the
// axis, a node found again where it first came): the sort step after them
// puts them in document order, but libxml2 places a namespace node before
// any node it is compared with, so where the set meets namespace nodes
// (in a union) the order it starts from decides where they go.
void EachContextNode(xmlXPathParserContextPtr ctxt, int nargs) {
    if (nargs != 1) XP_ERROR(XPATH_INVALID_ARITY);
    xmlXPathContextPtr context = ctxt->context;
    Compiled single = *reinterpret_cast<Compiled*>(ctxt->comp);
    single.last = static_cast<int>(reinterpret_cast<intptr_t>(context->functionURI));
    libxml2::DropStream(single);
    OwnedNodeSet input(xmlXPathPopNodeSet(ctxt));
    if (xmlXPathCheckError(ctxt)) return;
    // libxml2 looks the step's prefix up before it takes its first context
    // node, and fails on one that names no namespace, nodes or none.
    const auto* prefix = static_cast<const xmlChar*>(single.steps[single.last].value4);
    if (prefix && xmlXPathNsLookup(context, prefix) == nullptr) XP_ERROR(XPATH_UNDEF_PREFIX_ERROR);
    OwnedNodeSet out(xmlXPathNodeSetCreate(nullptr));
    bool failed = out == nullptr;
    xmlNodePtr node = context->node;
    int size = context->contextSize;
    int position = context->proximityPosition;
    try {
        std::unordered_set<const void*> nodes;
        std::unordered_set<std::string> namespaces;
        for (int i = 0; !failed && input && i < input->nodeNr; ++i) {
            context->node = input->nodeTab[i];
            context->contextSize = 1;
            context->proximityPosition = 1;
            OwnedXPathObject found(xmlXPathCompiledEval(reinterpret_cast<xmlXPathCompExprPtr>(&single), context));
            failed = found == nullptr;
            if (found && found->type == XPATH_NODESET && found->nodesetval) {
                xmlNodeSetPtr set = found->nodesetval;
                for (int j = 0; !failed && j < set->nodeNr; ++j) {
                    xmlNodePtr n = set->nodeTab[j];
                    bool fresh = n->type == XML_NAMESPACE_DECL
                                     ? namespaces.insert(NamespaceKey(reinterpret_cast<xmlNsPtr>(n))).second
                                     : nodes.insert(n).second;
                    if (fresh && xmlXPathNodeSetAddUnique(out.get(), n) < 0) failed = true;
                }
            }
        }
    } catch (const std::bad_alloc&) {
        failed = true;
    }
    context->node = node;
    context->contextSize = size;
    context->proximityPosition = position;
    input.reset();  // done with: the results are gathered
    if (failed) {
        out.reset();
        bool limit = context->opLimit != 0 && context->opCount >= context->opLimit;
        xmlXPathErr(ctxt, limit ? XPATH_OP_LIMIT_EXCEEDED : XPATH_EXPR_ERROR);
        return;
    }
    PushNodeSet(ctxt, std::move(out));
}

// How a comparison was written, kept in its call step: = and != (kEqual,
// with kNot), or < <= > >= (kOrder, with kLess for < and <=, kStrict for <
// and >).
enum ComparisonFlags { kNot = 1, kOrder = 2, kLess = 4, kStrict = 8 };

// Thrown when a comparison spends the evaluation's operations.
struct OverLimit {};

// Charges `units` to the evaluation's operation count; throws OverLimit
// once it is spent.
void Charge(xmlXPathContextPtr context, unsigned long units) {
    if (!Afford(context, units)) throw OverLimit();
}

// Charges the making of `n`'s string value (StringValueCharges.h).
void ChargeStringValue(xmlXPathContextPtr context, xmlNodePtr n) {
    if (!Limited(context)) return;
    const unsigned long left = context->opCount < context->opLimit ? context->opLimit - context->opCount : 0;
    Charge(context, StringValueCost(n, left));
}

// The string value of `n`, as XPath's comparisons take it, charged before
// it is made; freed with the object.
class StringValue {
public:
    StringValue(xmlXPathContextPtr context, xmlNodePtr n) {
        ChargeStringValue(context, n);
        m_value = XmlString(xmlXPathCastNodeToString(n));
        if (!m_value) throw std::bad_alloc();
        m_size = m_value.size();
    }
    std::string_view view() const { return {m_value.c_str(), m_size}; }

private:
    XmlString m_value;
    size_t m_size = 0;
};

// A comparison of two node sets, true when some pair of their nodes
// compares so. libxml2 tries every pair; the same answer comes from one pass
// over each set: for =, a value of one found among those of the other; for
// !=, two values that differ; for the orders, the extreme values.
bool CompareSetsLinearly(xmlXPathContextPtr context, xmlNodeSetPtr a, xmlNodeSetPtr b, int flags) {
    if (a == nullptr || b == nullptr || a->nodeNr <= 0 || b->nodeNr <= 0) return false;
    if (flags & kOrder) {
        // For < and <=: the least of `a` against the greatest of `b`; for >
        // and >=, the other way round. NaN compares false with anything.
        bool less = flags & kLess;
        double fromA = NAN, fromB = NAN;
        for (int i = 0; i < a->nodeNr; ++i) {
            ChargeStringValue(context, a->nodeTab[i]);
            double v = xmlXPathCastNodeToNumber(a->nodeTab[i]);
            if (!std::isnan(v) && (std::isnan(fromA) || (less ? v < fromA : v > fromA))) fromA = v;
        }
        for (int i = 0; i < b->nodeNr; ++i) {
            ChargeStringValue(context, b->nodeTab[i]);
            double v = xmlXPathCastNodeToNumber(b->nodeTab[i]);
            if (!std::isnan(v) && (std::isnan(fromB) || (less ? v > fromB : v < fromB))) fromB = v;
        }
        if (std::isnan(fromA) || std::isnan(fromB)) return false;
        if (flags & kStrict) return less ? fromA < fromB : fromA > fromB;
        return less ? fromA <= fromB : fromA >= fromB;
    }
    if (flags & kNot) {
        // Some pair differs unless every value of both sets is one and the same.
        StringValue first(context, a->nodeTab[0]);
        for (xmlNodeSetPtr set : {a, b})
            for (int i = 0; i < set->nodeNr; ++i)
                if (StringValue(context, set->nodeTab[i]).view() != first.view()) return true;
        return false;
    }
    // = is symmetric: the values of the smaller set are kept, the larger one
    // is passed over once. A node in both sets is equal to itself.
    if (a->nodeNr > b->nodeNr) std::swap(a, b);
    std::unordered_set<const void*> nodes(a->nodeTab, a->nodeTab + a->nodeNr);
    for (int i = 0; i < b->nodeNr; ++i)
        if (nodes.count(b->nodeTab[i])) return true;
    std::unordered_set<std::string> values;
    for (int i = 0; i < a->nodeNr; ++i) values.emplace(StringValue(context, a->nodeTab[i]).view());
    if (values.size() == 1) {
        const std::string& only = *values.begin();
        for (int i = 0; i < b->nodeNr; ++i)
            if (StringValue(context, b->nodeTab[i]).view() == only) return true;
        return false;
    }
    for (int i = 0; i < b->nodeNr; ++i)
        if (values.count(std::string(StringValue(context, b->nodeTab[i]).view()))) return true;
    return false;
}

// Charges what libxml2's comparison of a node set with a value reads: the
// string value of each node for a number, and for an order with a string
// (which it reads as a number); for (in)equality with a string, the start
// of each node's text and the string values of the nodes that start as the
// string does; nothing for a boolean, which the set's emptiness answers.
// False when the evaluation failed.
bool SpendOnComparisonWithValue(xmlXPathParserContextPtr ctxt, xmlXPathObjectPtr a, xmlXPathObjectPtr b, int flags) {
    if (a == nullptr || b == nullptr) return true;
    if (b->type == XPATH_NODESET) std::swap(a, b);
    if (a->type != XPATH_NODESET) return true;
    switch (b->type) {
        case XPATH_NUMBER:
            return SpendOnStringValuesOf(ctxt, a->nodesetval);
        case XPATH_STRING:
            if (flags & kOrder)
                return Spend(ctxt, TextOperations(TextLength(b->stringval))) &&
                       SpendOnStringValuesOf(ctxt, a->nodesetval);
            return SpendOnEqualityWithString(ctxt, a->nodesetval, b->stringval);
        default:
            return true;
    }
}

// A comparison (=, !=, <, <=, >, >=): between two node sets in linear time,
// otherwise by libxml2's own functions, as its comparison step does.
void Compare(xmlXPathParserContextPtr ctxt, int nargs) {
    if (nargs != 2 || ctxt->valueNr < ctxt->valueFrame + 2) XP_ERROR(XPATH_INVALID_ARITY);
    int flags = static_cast<int>(reinterpret_cast<intptr_t>(ctxt->context->functionURI));
    xmlXPathObjectPtr right = ctxt->valueTab[ctxt->valueNr - 1];
    xmlXPathObjectPtr left = ctxt->valueTab[ctxt->valueNr - 2];
    int result;
    if (left && right && left->type == XPATH_NODESET && right->type == XPATH_NODESET) {
        int error = XPATH_EXPRESSION_OK;
        {
            // Off the stack: the comparison frees them once it is done.
            OwnedXPathObject rightOperand(valuePop(ctxt));
            OwnedXPathObject leftOperand(valuePop(ctxt));
            try {
                result = CompareSetsLinearly(ctxt->context, left->nodesetval, right->nodesetval, flags);
            } catch (const std::bad_alloc&) {
                error = XPATH_MEMORY_ERROR;
            } catch (const OverLimit&) {
                error = XPATH_OP_LIMIT_EXCEEDED;
            }
        }
        if (error != XPATH_EXPRESSION_OK) XP_ERROR(error);
    } else if (!SpendOnComparisonWithValue(ctxt, left, right, flags)) {
        return;
    } else if (flags & kOrder) {
        result = xmlXPathCompareValues(ctxt, (flags & kLess) != 0, (flags & kStrict) != 0);
    } else {
        result = (flags & kNot) ? xmlXPathNotEqualValues(ctxt) : xmlXPathEqualValues(ctxt);
    }
    valuePush(ctxt, xmlXPathNewBoolean(result));
}

// How arithmetic was written, kept in its call step: the step (kPlus or
// kMultiply) times kArithmeticKinds plus its kind, as libxml2 numbers them
// (for kPlus: subtraction, addition, negation, a double negation; for
// kMultiply: multiplication, div, mod).
constexpr int kArithmeticKinds = 4;

// Arithmetic (+, -, *, div, mod, unary -) by libxml2's own functions, as its
// step does it, once the string values it takes of node-set operands (each
// counts as the number of its first node's) are charged.
void Arithmetic(xmlXPathParserContextPtr ctxt, int nargs) {
    if (ctxt->valueNr < ctxt->valueFrame + nargs) XP_ERROR(XPATH_INVALID_ARITY);
    for (int i = ctxt->valueNr - nargs; i < ctxt->valueNr; ++i) {
        xmlXPathObjectPtr operand = ctxt->valueTab[i];
        if (operand && operand->type == XPATH_NODESET && !SpendOnStringValueOfSet(ctxt, operand->nodesetval)) return;
    }
    switch (static_cast<int>(reinterpret_cast<intptr_t>(ctxt->context->functionURI))) {
        case kPlus* kArithmeticKinds + 0:
            xmlXPathSubValues(ctxt);
            break;
        case kPlus* kArithmeticKinds + 1:
            xmlXPathAddValues(ctxt);
            break;
        case kPlus* kArithmeticKinds + 2:
            xmlXPathValueFlipSign(ctxt);
            break;
        case kPlus* kArithmeticKinds + 3:
            CAST_TO_NUMBER;
            CHECK_TYPE(XPATH_NUMBER);
            break;
        case kMultiply* kArithmeticKinds + 0:
            xmlXPathMultValues(ctxt);
            break;
        case kMultiply* kArithmeticKinds + 1:
            xmlXPathDivValues(ctxt);
            break;
        case kMultiply* kArithmeticKinds + 2:
            xmlXPathModValues(ctxt);
            break;
        default:
            XP_ERROR(XPATH_INVALID_OPERAND);
    }
}

// libxml2's sort step: a node set on the stack put into document order
// (NodeSetOrder.h), any other value left as it is.
void SortStep(xmlXPathParserContextPtr ctxt, int nargs) {
    if (nargs != 1 || ctxt->value == nullptr) XP_ERROR(XPATH_INVALID_ARITY);
    if (ctxt->value->type == XPATH_NODESET) SortInDocumentOrder(ctxt->value->nodesetval);
}

bool IsLongLiteral(const CompiledStep& s) {
    auto* value = static_cast<xmlXPathObjectPtr>(s.value4);
    return s.op == kValue && value && value->type == XPATH_STRING && value->stringval &&
           std::strlen(reinterpret_cast<const char*>(value->stringval)) > kTextBytesPerOperation;
}

// Pushes a copy of the literal kept in the step it was given, charged for
// its length: libxml2 copies a literal each time it is evaluated.
void ChargedLiteral(xmlXPathParserContextPtr ctxt, int nargs) {
    if (nargs != 0) XP_ERROR(XPATH_INVALID_ARITY);
    auto* compiled = reinterpret_cast<Compiled*>(ctxt->comp);
    int at = static_cast<int>(reinterpret_cast<intptr_t>(ctxt->context->functionURI));
    auto* literal = static_cast<xmlXPathObjectPtr>(compiled->steps[at].value4);
    xmlXPathContextPtr context = ctxt->context;
    try {
        Charge(context, std::strlen(reinterpret_cast<const char*>(literal->stringval)) / kTextBytesPerOperation);
    } catch (const OverLimit&) {
        XP_ERROR(XPATH_OP_LIMIT_EXCEEDED);
    }
    xmlXPathObjectPtr copy = xmlXPathObjectCopy(literal);
    if (copy == nullptr) XP_ERROR(XPATH_MEMORY_ERROR);
    valuePush(ctxt, copy);
}

// Whether the steps an evaluation of step `at` takes as its context can
// hold more than one node.
bool MayHoldSeveral(const Compiled& compiled, int at) {
    if (at < 0) return false;
    int op = compiled.steps[at].op;
    return op != kRoot && op != kContextNode;
}

// What an evaluation as libxml2 compiles it may take: a tree of at most
// kPlainNodes nodes, counting every namespace node its elements could have,
// and kPlainOperations more of its count. Its merges then compare at most
// kPlainNodes nodes with each node found, and its sorts walk at most
// kPlainNodes siblings a comparison.
constexpr long kPlainNodes = 1024;
constexpr unsigned long kPlainOperations = 32'768;

// A count of nodes, with for its elements the namespace nodes each could
// have (one for each declaration counted, and the xml prefix).
struct NodeCount {
    long nodes = 0, elements = 0, declarations = 0;
    bool Over(long most) const { return nodes + elements * (declarations + 1) > most; }
};

// Counts `top` and the nodes under it into `count`; false once it is past
// `most`, where it stops.
bool CountAtMost(xmlNodePtr top, long most, NodeCount& count) {
    for (xmlNodePtr n = top; n;) {
        ++count.nodes;
        if (n->type == XML_ELEMENT_NODE) {
            ++count.elements;
            for (xmlAttrPtr a = n->properties; a; a = a->next) ++count.nodes;
            for (xmlNsPtr ns = n->nsDef; ns; ns = ns->next) ++count.declarations;
        }
        if (count.Over(most)) return false;
        // An entity reference's children are its entity's, a document
        // type's its declarations, an attribute's its value: none is walked.
        if (n->children && n->type != XML_ENTITY_REF_NODE && n->type != XML_DTD_NODE && n->type != XML_ATTRIBUTE_NODE) {
            n = n->children;
            continue;
        }
        while (n != top && n->next == nullptr) n = n->parent;
        n = n != top ? n->next : nullptr;
    }
    return true;
}

}  // namespace

bool LimitPlainEvaluation(xmlXPathContextPtr ctx, xmlNodePtr context) {
    // The document's tree, and the branch taken out of it that holds the
    // context node, if it is there.
    xmlNodePtr top = context;
    while (top->parent) top = top->parent;
    NodeCount count;
    bool small = CountAtMost(reinterpret_cast<xmlNodePtr>(ctx->doc), kPlainNodes, count) &&
                 (top == reinterpret_cast<xmlNodePtr>(ctx->doc) || CountAtMost(top, kPlainNodes, count));
    if (!small) {
        ctx->opCount = ctx->opLimit;
        return false;
    }
    if (ctx->opLimit - ctx->opCount > kPlainOperations) ctx->opLimit = ctx->opCount + kPlainOperations;
    return true;
}

bool BoundMerges(xmlXPathCompExprPtr compiledExpression) {
    auto* compiled = reinterpret_cast<Compiled*>(compiledExpression);
    // New steps: one per union, comparison, binary arithmetic and long
    // literal, two per step taken from each context node.
    int added = 0;
    for (int i = 0; i < compiled->nbStep; ++i) {
        const CompiledStep& s = compiled->steps[i];
        if (s.op == kUnion || s.op == kEqual || s.op == kCompare || IsLongLiteral(s)) added += 1;
        if ((s.op == kPlus || s.op == kMultiply) && s.ch2 != -1) added += 1;
        if (s.op == kCollect && MergesWithDuplicateSearch(s.value) && MayHoldSeveral(*compiled, s.ch1)) added += 2;
    }
    // The new steps go at the end, where libxml2 frees them with the rest.
    if (added > 0 && compiled->nbStep + added > compiled->maxStep) {
        int capacity = compiled->nbStep + added;
        void* grown = xmlRealloc(compiled->steps, static_cast<size_t>(capacity) * sizeof(CompiledStep));
        if (grown == nullptr) return false;
        compiled->steps = static_cast<CompiledStep*>(grown);
        compiled->maxStep = capacity;
    }
    auto append = [&](const CompiledStep& step) {
        compiled->steps[compiled->nbStep] = step;
        return compiled->nbStep++;
    };
    auto makeCall = [](CompiledStep& s, xmlXPathFunction function, int arguments, int argumentStep, void* given) {
        s.op = kFunction;
        s.ch1 = argumentStep;
        s.ch2 = -1;
        s.value = arguments;
        s.value2 = s.value3 = 0;
        s.value4 = nullptr;  // a name: none, nothing to look up
        s.value5 = nullptr;
        s.cache = function;
        s.cacheURI = given;
    };
    const int existing = compiled->nbStep;
    for (int i = 0; i < existing; ++i) {
        CompiledStep& s = compiled->steps[i];
        if (s.op == kSort) {
            // A call of SortStep on what the step sorts, in its place.
            makeCall(s, &SortStep, 1, s.ch1, nullptr);
        } else if (s.op == kUnion) {
            // A call of LinearUnion on an argument step that evaluates both sides.
            CompiledStep both{};
            both.op = kArgument;
            both.ch1 = s.ch1;
            both.ch2 = s.ch2;
            makeCall(compiled->steps[i], &LinearUnion, 2, append(both), nullptr);
        } else if (IsLongLiteral(s)) {
            // The literal moves to the end, where nothing evaluates it but
            // libxml2 still frees it; here, a call that copies it.
            CompiledStep moved = s;
            makeCall(compiled->steps[i], &ChargedLiteral, 0, -1,
                     reinterpret_cast<void*>(static_cast<intptr_t>(append(moved))));
        } else if (s.op == kEqual || s.op == kCompare) {
            // A call of Compare on an argument step that evaluates both sides;
            // libxml2 keeps = against != in `value`, and for the orders < or
            // > in `value` and strictness in `value2`.
            int flags =
                s.op == kEqual ? (s.value ? 0 : kNot) : kOrder | (s.value ? kLess : 0) | (s.value2 ? kStrict : 0);
            CompiledStep both{};
            both.op = kArgument;
            both.ch1 = s.ch1;
            both.ch2 = s.ch2;
            makeCall(compiled->steps[i], &Compare, 2, append(both),
                     reinterpret_cast<void*>(static_cast<intptr_t>(flags)));
        } else if (s.op == kPlus || s.op == kMultiply) {
            // A call of Arithmetic on its operand, or on an argument step
            // that evaluates both.
            auto* how = reinterpret_cast<void*>(static_cast<intptr_t>(s.op * kArithmeticKinds + s.value));
            if (s.ch2 == -1) {
                makeCall(s, &Arithmetic, 1, s.ch1, how);
            } else {
                CompiledStep both{};
                both.op = kArgument;
                both.ch1 = s.ch1;
                both.ch2 = s.ch2;
                makeCall(compiled->steps[i], &Arithmetic, 2, append(both), how);
            }
        } else if (s.op == kCollect && MergesWithDuplicateSearch(s.value) && MayHoldSeveral(*compiled, s.ch1)) {
            // The step moves to the end, taking its names with it, and reads
            // its context from the context node; here, a call of
            // EachContextNode on what was its context gives it each node.
            CompiledStep self{};
            self.op = kContextNode;
            self.ch1 = self.ch2 = -1;
            CompiledStep moved = s;
            int from = s.ch1;
            moved.ch1 = append(self);
            int at = append(moved);
            makeCall(compiled->steps[i], &EachContextNode, 1, from, reinterpret_cast<void*>(static_cast<intptr_t>(at)));
        }
    }
    return true;
}

bool SelectsFromEnds(xmlXPathCompExprPtr compiledExpression) {
    const auto* compiled = reinterpret_cast<const Compiled*>(compiledExpression);
    for (int i = 0; i < compiled->nbStep; ++i)
        if (compiled->steps[i].op == kFilter) return true;
    return false;
}

void BindFunction(xmlXPathCompExprPtr compiledExpression, const char* name, xmlXPathFunction function) {
    auto* compiled = reinterpret_cast<Compiled*>(compiledExpression);
    for (int i = 0; i < compiled->nbStep; ++i) {
        CompiledStep& s = compiled->steps[i];
        // value4 the function's name, value5 its prefix.
        if (s.op == kFunction && s.value4 && s.value5 == nullptr &&
            std::strcmp(static_cast<const char*>(s.value4), name) == 0) {
            s.cache = function;
            s.cacheURI = nullptr;
        }
    }
}

void PrepareEvaluation(Document::State& state, xmlXPathContextPtr ctx) {
    Document::State::DocumentOrder& order = state.order;
    // Stamping walks the whole document, so it is redone only once edits
    // since the last one could have added as many elements again.
    uint64_t edits = state.generation - order.generation;
    if (!order.stamped || edits > static_cast<uint64_t>(order.elements) + 1024) {
        long elements = StampDocumentOrder(state.doc.get());
        order.stamped = true;
        order.generation = state.generation;
        order.elements = elements > 0 ? elements : 0;
        edits = 0;
    }
    // Each edit adds at most a few elements; count it as one.
    ctx->opLimit = kBaseOperations + kOperationsPerElement * (static_cast<unsigned long>(order.elements) + edits);
    ctx->opCount = 0;
}

bool ReachedOperationLimit(xmlXPathContextPtr ctx) { return ctx->opLimit != 0 && ctx->opCount >= ctx->opLimit; }

}  // namespace korvan::engine
