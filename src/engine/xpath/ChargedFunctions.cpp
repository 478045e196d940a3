#include "engine/xpath/ChargedFunctions.h"

#include <libxml/xpathInternals.h>

#include <cstring>

#include "engine/Libxml2Versions.h"
#include "engine/Owned.h"
#include "engine/xpath/StringValueCharges.h"
#include "engine/xpath/XPathBudget.h"

namespace korvan::engine {
namespace {

// a * b, or the largest count where that would not fit.
unsigned long Product(unsigned long a, unsigned long b) { return b != 0 && a > ~0UL / b ? ~0UL : a * b; }

// Puts `value` in place of the argument in `slot` of the stack; false (the
// evaluation failed) when memory ran out making it.
bool Replace(xmlXPathParserContextPtr ctxt, xmlXPathObjectPtr& slot, xmlChar* value) {
    xmlXPathObjectPtr made = value ? libxml2::WrapString(XmlString(value)) : nullptr;
    if (made == nullptr) {
        xmlXPathErr(ctxt, XPATH_MEMORY_ERROR);
        return false;
    }
    xmlXPathFreeObject(slot);
    slot = made;
    return true;
}

// Charges the `nargs` arguments on the stack of a function that reads each
// as a string or a number: a node set for the string value libxml2 takes of
// it (its first node's), a string for its length, which the function reads
// through. The arguments stay on the stack for the function to convert as it
// does: its conversions keep the objects they are done with for reuse, where
// freeing them made each evaluation of a step allocate its node set anew, a
// third longer over a 10 MB catalog. False when the evaluation failed.
bool ChargeArguments(xmlXPathParserContextPtr ctxt, int nargs) {
    for (int i = ctxt->valueNr - nargs; i < ctxt->valueNr; ++i) {
        xmlXPathObjectPtr arg = ctxt->valueTab[i];
        if (arg->type == XPATH_STRING) {
            if (!Spend(ctxt, TextOperations(TextLength(arg->stringval)))) return false;
        } else if (arg->type == XPATH_NODESET || arg->type == XPATH_XSLT_TREE) {
            if (!SpendOnStringValueOfSet(ctxt, arg->nodesetval)) return false;
        }
    }
    return true;
}

// ChargeArguments, for a function whose charge depends on the lengths of
// its strings: each node-set argument becomes the string value libxml2 takes
// of it, charged before it is made. False when the evaluation failed.
bool StringArguments(xmlXPathParserContextPtr ctxt, int nargs) {
    if (!ChargeArguments(ctxt, nargs)) return false;
    for (int i = ctxt->valueNr - nargs; i < ctxt->valueNr; ++i) {
        xmlXPathObjectPtr& arg = ctxt->valueTab[i];
        if ((arg->type == XPATH_NODESET || arg->type == XPATH_XSLT_TREE) &&
            !Replace(ctxt, arg, xmlXPathCastNodeSetToString(arg->nodesetval)))
            return false;
    }
    ctxt->value = ctxt->valueTab[ctxt->valueNr - 1];
    return true;
}

// The charge of a function that reads its arguments as strings, and, called
// without one, the string value of the context node.
bool Strings(xmlXPathParserContextPtr ctxt, int nargs) {
    return nargs == 0 ? SpendOnStringValue(ctxt, ctxt->context->node) : ChargeArguments(ctxt, nargs);
}

// concat(): libxml2 appends each argument, from the last back to the first,
// to a copy of what follows it, so that it copies the end of the result
// once for each argument before it.
bool ConcatCharge(xmlXPathParserContextPtr ctxt, int nargs) {
    if (!StringArguments(ctxt, nargs)) return false;
    unsigned long copied = 0, tail = 0;
    for (int i = ctxt->valueNr - 1; i >= ctxt->valueNr - nargs; --i) {
        xmlXPathObjectPtr arg = ctxt->valueTab[i];
        tail += arg->type == XPATH_STRING ? TextLength(arg->stringval) : 0;
        copied += tail;
    }
    return Spend(ctxt, TextOperations(copied));
}

// translate(): libxml2 looks each character of the string up among the
// characters to replace, in time in the product of their lengths, charged
// as libxml2 charges it from 2.13 (Libxml2Versions.h).
bool TranslateCharge(xmlXPathParserContextPtr ctxt, int nargs) {
    if (!StringArguments(ctxt, nargs)) return false;
    if (libxml2::kChargesTranslate) return true;
    xmlXPathObjectPtr string = ctxt->valueTab[ctxt->valueNr - 3];
    xmlXPathObjectPtr from = ctxt->valueTab[ctxt->valueNr - 2];
    if (string->type != XPATH_STRING || from->type != XPATH_STRING) return true;
    unsigned long s = TextLength(string->stringval), f = TextLength(from->stringval);
    return s == 0 || f == 0 || Spend(ctxt, Product(s / 10 + 1, f / 10 + 1));
}

// lang(): libxml2 searches the attributes of the context node and of each
// element above it for xml:lang, and copies the value it finds.
bool LangCharge(xmlXPathParserContextPtr ctxt, int nargs) {
    if (!ChargeArguments(ctxt, nargs)) return false;
    unsigned long searched = 0;
    for (xmlNodePtr n = ctxt->context->node; n; n = n->parent) {
        ++searched;
        if (n->type != XML_ELEMENT_NODE) continue;
        for (xmlAttrPtr a = n->properties; a; a = a->next) {
            ++searched;
            if (a->ns && a->ns->href && xmlStrEqual(a->name, reinterpret_cast<const xmlChar*>("lang")) &&
                xmlStrEqual(a->ns->href, XML_XML_NAMESPACE))
                return Spend(ctxt, searched) && SpendOnStringValue(ctxt, reinterpret_cast<xmlNodePtr>(a));
        }
    }
    return Spend(ctxt, searched);
}

// sum(): the number of each node's string value.
bool SumCharge(xmlXPathParserContextPtr ctxt, int) {
    xmlXPathObjectPtr set = ctxt->value;
    return set == nullptr || set->type != XPATH_NODESET || SpendOnStringValuesOf(ctxt, set->nodesetval);
}

using Charge = bool (*)(xmlXPathParserContextPtr ctxt, int nargs);

// libxml2's `Original`, run once `charge` has charged what it will read.
// Called with fewer than `kFewest` or more than `kMost` arguments (kMost < 0:
// any number) it is run at once and raises its own arity error.
template <xmlXPathFunction Original, int kFewest, int kMost, Charge kCharge>
void ChargedBefore(xmlXPathParserContextPtr ctxt, int nargs) {
    if (Limited(ctxt->context) && nargs >= kFewest && (kMost < 0 || nargs <= kMost) && ctxt->valueNr >= nargs &&
        !kCharge(ctxt, nargs))
        return;
    Original(ctxt, nargs);
}

// libxml2's name(), which it does not export.
void LibxmlName(xmlXPathParserContextPtr ctxt, int nargs) {
    static const xmlXPathFunction name =
        xmlXPathFunctionLookup(ctxt->context, reinterpret_cast<const xmlChar*>("name"));
    if (name == nullptr) XP_ERROR(XPATH_UNKNOWN_FUNC_ERROR);
    name(ctxt, nargs);
}

// libxml2's `Original`, charged for the string it made: a copy of a name or
// a namespace name, which may be long.
template <xmlXPathFunction Original>
void ChargedAfter(xmlXPathParserContextPtr ctxt, int nargs) {
    Original(ctxt, nargs);
    if (ctxt->error == XPATH_EXPRESSION_OK && ctxt->value && ctxt->value->type == XPATH_STRING)
        Spend(ctxt, TextOperations(TextLength(ctxt->value->stringval)));
}

// contains(), substring-before() and substring-after(), with both
// arguments taken as strings as libxml2 takes them (xmlXPathPopString, which
// keeps the objects for reuse as libxml2's own functions do), searched with
// memmem, whose time is linear in the two strings. The first occurrence
// answers, as in libxml2's search.
enum class Search { kContains, kBefore, kAfter };

template <Search kWhat>
void Searched(xmlXPathParserContextPtr ctxt, int nargs) {
    CHECK_ARITY(2);
    if (!ChargeArguments(ctxt, nargs)) return;
    XmlString needle(xmlXPathPopString(ctxt));
    XmlString hay(xmlXPathPopString(ctxt));
    if (!needle || !hay) XP_ERROR(XPATH_MEMORY_ERROR);
    const char* h = hay.c_str();
    const size_t needleLength = needle.size();
    const char* at = static_cast<const char*>(memmem(h, hay.size(), needle.c_str(), needleLength));
    xmlXPathObjectPtr result = nullptr;
    if (kWhat == Search::kContains) {
        result = xmlXPathNewBoolean(at != nullptr);
    } else if (at == nullptr) {
        result = xmlXPathNewCString("");
    } else if (kWhat == Search::kBefore) {
        xmlChar* before = xmlStrndup(reinterpret_cast<const xmlChar*>(h), static_cast<int>(at - h));
        result = before ? libxml2::WrapString(XmlString(before)) : nullptr;
    } else {
        result = xmlXPathNewCString(at + needleLength);
    }
    if (result == nullptr) XP_ERROR(XPATH_MEMORY_ERROR);
    valuePush(ctxt, result);
}

struct Binding {
    const char* name;
    xmlXPathFunction function;
};

const Binding kBindings[] = {
    {"string", &ChargedBefore<&xmlXPathStringFunction, 0, 1, &Strings>},
    {"string-length", &ChargedBefore<&xmlXPathStringLengthFunction, 0, 1, &Strings>},
    {"normalize-space", &ChargedBefore<&xmlXPathNormalizeFunction, 0, 1, &Strings>},
    {"number", &ChargedBefore<&xmlXPathNumberFunction, 0, 1, &Strings>},
    {"starts-with", &ChargedBefore<&xmlXPathStartsWithFunction, 2, 2, &Strings>},
    {"substring", &ChargedBefore<&xmlXPathSubstringFunction, 2, 3, &Strings>},
    {"floor", &ChargedBefore<&xmlXPathFloorFunction, 1, 1, &Strings>},
    {"ceiling", &ChargedBefore<&xmlXPathCeilingFunction, 1, 1, &Strings>},
    {"round", &ChargedBefore<&xmlXPathRoundFunction, 1, 1, &Strings>},
    {"concat", &ChargedBefore<&xmlXPathConcatFunction, 2, -1, &ConcatCharge>},
    {"translate", &ChargedBefore<&xmlXPathTranslateFunction, 3, 3, &TranslateCharge>},
    {"lang", &ChargedBefore<&xmlXPathLangFunction, 1, 1, &LangCharge>},
    {"sum", &ChargedBefore<&xmlXPathSumFunction, 1, 1, &SumCharge>},
    {"name", &ChargedAfter<&LibxmlName>},
    {"local-name", &ChargedAfter<&xmlXPathLocalNameFunction>},
    {"namespace-uri", &ChargedAfter<&xmlXPathNamespaceURIFunction>},
    {"contains", &Searched<Search::kContains>},
    {"substring-before", &Searched<Search::kBefore>},
    {"substring-after", &Searched<Search::kAfter>},
};

}  // namespace

void BindChargedFunctions(xmlXPathCompExprPtr compiled) {
    for (const Binding& b : kBindings) BindFunction(compiled, b.name, b.function);
}

}  // namespace korvan::engine
