// The work one load may do beyond reading its input. A few bytes of a
// document can make libxml2 do far more: an entity referenced many times
// (in text, in attribute values, in the DTD itself as a parameter entity,
// whose text is read again at every reference), or attribute defaults that
// every element of a type receives. Each of these draws from one allowance
// sized from the input; once it is spent the load stops and fails.
#ifndef KORVAN_ENGINE_PARSE_LOAD_BUDGET_H
#define KORVAN_ENGINE_PARSE_LOAD_BUDGET_H

#include <libxml/parser.h>

#include <cstddef>
#include <string>
#include <unordered_map>

namespace korvan::engine {

class LoadBudget {
public:
    // Ten times the input, and 10 MB more so that small documents may use
    // entities freely. Units are roughly bytes produced or read again.
    static size_t AllowanceFor(size_t inputBytes) { return inputBytes * 10 + 10'000'000; }

    explicit LoadBudget(size_t inputBytes) : m_left(AllowanceFor(inputBytes)) {}

    // Takes `units`; false, and spent from then on, when not that many are
    // left. Reasons are static texts: nothing here allocates while libxml2
    // calls us, except the count of declarations, which catches its failure.
    bool Charge(size_t units, int code, const char* reason);
    // Refuses the load outright, for a reason that no allowance would cure.
    void Refuse(int code, const char* reason);
    bool spent() const { return m_spent; }
    size_t left() const { return m_left; }
    // libxml2's error code and a text for the refusal.
    int code() const { return m_code; }
    const char* reason() const { return m_reason; }

    // Counts one attribute declared for element type `element`; false when
    // the type then declares more than kMaxAttributes.
    bool DeclareAttribute(const char* element);

private:
    size_t m_left;
    bool m_spent = false;
    int m_code = 0;
    const char* m_reason = "";
    std::unordered_map<std::string, int> m_declared;
};

// The reason given when entity references or their expansion spend the budget.
extern const char kExpansionTooLarge[];

// While it lives, parsing with `ctxt` pays `spending` for every entity
// look-up, every attribute declaration and every attribute default libxml2
// applies to an element (to leave it out of the tree), through libxml2's SAX callbacks, including those of the
// contexts libxml2 opens for entity content, which share them. Once the
// budget is spent the parser is stopped and the document is not
// well-formed. One per thread at a time.
class BudgetedParse {
public:
    BudgetedParse(xmlParserCtxtPtr ctxt, LoadBudget& spending);
    ~BudgetedParse();  // leaves the context's handlers hooked: it may be freed already
    BudgetedParse(const BudgetedParse&) = delete;
    BudgetedParse& operator=(const BudgetedParse&) = delete;

    // What the hooks need: the budget, the parser to stop, and libxml2's own
    // callbacks they hand on to.
    LoadBudget& budget;
    xmlParserCtxtPtr main;
    getEntitySAXFunc getEntity;
    getParameterEntitySAXFunc getParameterEntity;
    attributeDeclSAXFunc attributeDecl;
    startElementNsSAX2Func startElementNs;
    unsigned long referencesInDtd = 0;  // see libxml2::ReferencesOutnumberInput

private:
    BudgetedParse* m_outer;  // the thread's parse before this one, back in place when this goes
};

}  // namespace korvan::engine

#endif
