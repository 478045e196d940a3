/*
 * Replaces the entity references in attribute values and namespace names with the text they stand
 * for. Expander does the expansion for both entry points, recursing through nested entities and
 * adding its cost to a counter the caller owns, so one budget can span several calls.
 * NormalizeEntityReferences works in a fixed order: it gathers the elements, expands their
 * namespace names, checks those names, and then rebuilds attribute values as single text nodes. An
 * expansion that cannot be completed leaves the value as it was held, while an exhausted budget
 * ends the whole call with false.
 */
#include "engine/parse/AttributeValues.h"

#include <libxml/entities.h>
#include <libxml/hash.h>
#include <libxml/valid.h>

#include <cstring>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/ErrorCapture.h"
#include "engine/Libxml2Versions.h"
#include "engine/text/Text.h"
#include "engine/tree/Tree.h"

namespace korvan::engine {
namespace {

const char kXmlNamespace[] = "http://www.w3.org/XML/1998/namespace";
const char kXmlnsNamespace[] = "http://www.w3.org/2000/xmlns/";

// libxml2's own limit on entities within entities.
constexpr int kMaxEntityDepth = 40;

// kLeaveAlone concerns one value: the callers drop the partial text and go on with the next.
// kOverBudget ends the entire call.
enum class Outcome { kDone, kLeaveAlone, kOverBudget };

class Expander {
public:
    Expander(xmlDocPtr doc, size_t budget, size_t& spent) : m_doc(doc), m_budget(budget), m_spent(spent) {}

    // Appends the replacement text of `ent` as an attribute value includes
    // it: references expanded, each white-space character a space.
    Outcome AppendEntity(xmlEntityPtr ent, std::string& out, int depth = 0) {
        // This comes before the type test below, which would turn predefined entities away. Their
        // content is appended as it is and costs nothing.
        if (ent->etype == XML_INTERNAL_PREDEFINED_ENTITY) {
            out += AsChars(ent->content);
            return Outcome::kDone;
        }
        // Depth starts at 0, so levels 0 to 40 expand and the next is refused. This is also what
        // ends the recursion when an entity refers to itself.
        if (ent->etype != XML_INTERNAL_GENERAL_ENTITY || depth > kMaxEntityDepth || ent->content == nullptr)
            return Outcome::kLeaveAlone;
        size_t before = out.size();
        for (const char* p = AsChars(ent->content); *p; ++p) {
            if (*p == '&') {
                const char* end = std::strchr(p, ';');
                if (end == nullptr) return Outcome::kLeaveAlone;
                std::string name(p + 1, static_cast<size_t>(end - p - 1));
                // Leaves p on the ';', which the loop's own increment then steps over.
                p = end;
                if (!name.empty() && name[0] == '#') {
                    AppendCharacter(name, out);  // as it is: no normalisation
                    continue;
                }
                // The lookup covers the predefined entities too, so a nested "&lt;" resolves here
                // without a declaration.
                xmlEntityPtr inner = xmlGetDocEntity(m_doc, AsXmlChars(name.c_str()));
                if (inner == nullptr) return Outcome::kLeaveAlone;
                Outcome o = AppendEntity(inner, out, depth + 1);
                if (o != Outcome::kDone) return o;
            } else if (IsXmlBlank(*p)) {
                // Only white space standing literally in the content becomes a space: a tab
                // character does, while "&#9;" took the branch above and stays a tab.
                out += ' ';
            } else {
                out += *p;
            }
        }
        // Nested text is charged again at every level that includes it, and the flat 16 makes
        // empty entities cost something. With a = "xy" and b = "&a;&a;", each a costs 16 + 2 and b
        // costs 16 + 4, 56 in all. The check follows the appending, so `out` may hold partial text
        // when this reports kOverBudget.
        m_spent += 16 + (out.size() - before);
        return m_spent > m_budget ? Outcome::kOverBudget : Outcome::kDone;
    }

    // A namespace name as libxml2 holds it: a literal '&' as "&#38;", an
    // entity reference as written, everything else already normalised.
    Outcome ExpandNamespaceName(const char* held, std::string& out) {
        // The result is not scanned again: "a&#38;b" gives "a&b", and that '&' starts no new
        // reference. Text outside entities is not charged to the budget.
        for (const char* p = held; *p; ++p) {
            if (*p != '&') {
                out += *p;
                continue;
            }
            const char* end = std::strchr(p, ';');
            if (end == nullptr) return Outcome::kLeaveAlone;
            std::string name(p + 1, static_cast<size_t>(end - p - 1));
            p = end;
            if (!name.empty() && name[0] == '#') {
                AppendCharacter(name, out);
                continue;
            }
            xmlEntityPtr ent = xmlGetDocEntity(m_doc, AsXmlChars(name.c_str()));
            if (ent == nullptr) return Outcome::kLeaveAlone;
            Outcome o = AppendEntity(ent, out);
            if (o != Outcome::kDone) return o;
        }
        return Outcome::kDone;
    }

private:
    // `reference`: "#N" or "#xN".
    static void AppendCharacter(const std::string& reference, std::string& out) {
        // "#x41" is read from its third character in base 16 and "#65" from its second in base 10;
        // both give 65, an 'A'.
        AppendUtf8(reference.size() > 1 && reference[1] == 'x' ? std::strtoul(reference.c_str() + 2, nullptr, 16)
                                                               : std::strtoul(reference.c_str() + 1, nullptr, 10),
                   out);
    }

    xmlDocPtr m_doc;
    size_t m_budget;
    // A reference to the caller's counter, which must outlive the Expander.
    size_t& m_spent;
};

// Trims and collapses spaces, as for an attribute declared other than CDATA.
std::string Collapse(const std::string& value) {
    std::string out;
    for (char c : value) {
        // Drops a space at the start or after another space, so at most one is left at the end for
        // the pop below: "  a  b " becomes "a b " and then "a b". Tabs and line feeds from
        // character references are kept.
        if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
        out += c;
    }
    if (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

// The DTD lookup takes the element's name whole, as in "p:item", but the attribute's name and
// prefix separately. An attribute with no declaration in the internal subset counts as CDATA, so
// its spaces are kept.
bool DeclaredOtherThanCdata(xmlDocPtr doc, xmlNodePtr element, xmlAttrPtr a) {
    if (doc->intSubset == nullptr) return false;
    std::string qname = element->ns && element->ns->prefix
                            ? std::string(AsChars(element->ns->prefix)) + ":" + AsChars(element->name)
                            : std::string(AsChars(element->name));
    xmlAttributePtr decl =
        xmlGetDtdQAttrDesc(doc->intSubset, AsXmlChars(qname.c_str()), a->name, a->ns ? a->ns->prefix : nullptr);
    return decl && decl->atype != XML_ATTRIBUTE_CDATA;
}

// Frees the attribute's children, its value as it stood; nothing else
// refers to them while the document is read.
void DropChildren(xmlAttrPtr a) {
    OwnedNodeList value(std::exchange(a->children, nullptr));
    a->last = nullptr;
}

// Replaces the attribute's children by one text node, keeping the document's
// table of IDs, which is keyed by the value, pointing at it.
bool SetValue(xmlDocPtr doc, xmlAttrPtr a, const std::string& value) {
    // Made before anything is taken away, so that running out of memory here leaves the old value
    // in place.
    OwnedNode text(NewText(doc, AsXmlChars(value.c_str()), value.size()));
    if (text == nullptr) return false;
    // Settled before the entries are removed, since xmlRemoveID may reset the attribute's type.
    bool isId = a->atype == XML_ATTRIBUTE_ID && doc->ids;
    if (isId) {
        // Every key under which the table holds this attribute, so that
        // none is left to point at it once the attribute is gone.
        std::vector<std::string> keys;
        struct Scan {
            xmlAttrPtr attr;
            std::vector<std::string>* keys;
        } scan{a, &keys};
        // The scan only collects keys; removing entries during it would change the table being
        // walked.
        xmlHashScan(
            static_cast<xmlHashTablePtr>(doc->ids),
            [](void* payload, void* data, const xmlChar* name) {
                auto* s = static_cast<Scan*>(data);
                if (libxml2::AttributeOfId(static_cast<xmlIDPtr>(payload)) == s->attr && name)
                    s->keys->push_back(AsChars(name));
            },
            &scan);
        for (const std::string& key : keys) {
            // xmlRemoveID finds the entry by the attribute's current value.
            DropChildren(a);
            a->children = a->last = NewText(doc, AsXmlChars(key.c_str()), key.size());
            if (a->children) a->children->parent = reinterpret_cast<xmlNodePtr>(a);
            xmlRemoveID(doc, a);
        }
    }
    DropChildren(a);
    text->parent = reinterpret_cast<xmlNodePtr>(a);
    a->children = a->last = text.release();  // the attribute's value from here on
    // Registers the ID again only now, because the new entry is keyed by the expanded value.
    if (isId) xmlAddID(nullptr, doc, a->children->content, a);
    return true;
}

bool HasEntityReference(xmlAttrPtr a) {
    for (xmlNodePtr c = a->children; c; c = c->next)
        if (c->type == XML_ENTITY_REF_NODE) return true;
    return false;
}

// After expansion, the rules namespaces put on the names they bind.
bool NamespacesHold(xmlNodePtr element, ParseErrorInfo& error) {
    for (xmlNsPtr d = element->nsDef; d; d = d->next) {
        const char* href = d->href ? AsChars(d->href) : "";
        bool isXml = d->prefix && std::strcmp(AsChars(d->prefix), "xml") == 0;
        // The prefix "xml" and its namespace name must come together: either one without the other
        // is refused. The xmlns name is refused under any prefix.
        if ((std::strcmp(href, kXmlNamespace) == 0) != isXml || std::strcmp(href, kXmlnsNamespace) == 0) {
            error = {XML_NS_ERR_XML_NAMESPACE,
                     std::string("the namespace name '") + href + "' is reserved, and cannot be bound here", 0, 0};
            return false;
        }
        // An empty name is allowed for the default namespace, where it undoes an outer default,
        // but not for a prefix.
        if (d->prefix && *href == 0) {
            error = {XML_NS_ERR_EMPTY, std::string("xmlns:") + AsChars(d->prefix) + ": an empty namespace name", 0, 0};
            return false;
        }
    }
    std::unordered_set<std::string> seen;
    for (xmlAttrPtr a = element->properties; a; a = a->next) {
        if (a->ns == nullptr || a->ns->href == nullptr) continue;
        // The NUL, which neither part can contain, keeps the pairs "ab" + "c" and "a" + "bc"
        // apart. The prefix is left out on purpose: p:id and q:id collide when both prefixes are
        // bound to the same name.
        std::string key = std::string(AsChars(a->name)) + '\0' + AsChars(a->ns->href);
        if (!seen.insert(key).second) {
            error = {XML_NS_ERR_ATTRIBUTE_REDEFINED,
                     std::string("Namespaced attribute '") + AsChars(a->name) + "' in '" + AsChars(a->ns->href) +
                         "' redefined",
                     0, 0};
            return false;
        }
    }
    return true;
}

}  // namespace

// On false, the defaults before the one that ran over have already been rewritten.
bool ExpandNamespaceDefaults(xmlDocPtr doc, NamespaceDefaults& defaults, size_t budget, size_t& spent) {
    Expander expander(doc, budget, spent);
    for (NamespaceDefault& d : defaults) {
        if (d.value.find('&') == std::string::npos) continue;
        std::string name;
        Outcome o = expander.ExpandNamespaceName(d.value.c_str(), name);
        if (o == Outcome::kOverBudget) return false;
        if (o == Outcome::kDone) d.value = std::move(name);
    }
    return true;
}

// A false return may come after some names or values have been replaced, so the document is then
// only partly normalised.
bool NormalizeEntityReferences(xmlDocPtr doc, bool namespaces, size_t budget, size_t& spent, ParseErrorInfo& error) {
    ErrorCapture quiet;  // xmlAddID reports a repeated ID; that is no failure here
    Expander expander(doc, budget, spent);
    std::vector<xmlNodePtr> elements;
    WalkSiblings(doc->children, Reach::kChildren, [&](xmlNodePtr n, int) {
        if (n->type != XML_ELEMENT_NODE) return Step::kSkip;
        elements.push_back(n);
        return Step::kEnter;
    });
    auto overBudget = [&]() {
        error = {XML_ERR_ENTITY_LOOP, "Entity expansion exceeds the document's size limit", 0, 0};
        return false;
    };
    if (namespaces) {
        // The names first: they decide which attributes are the same.
        for (xmlNodePtr n : elements) {
            for (xmlNsPtr d = n->nsDef; d; d = d->next) {
                if (d->href == nullptr || !xmlStrchr(d->href, '&')) continue;
                std::string name;
                Outcome o = expander.ExpandNamespaceName(AsChars(d->href), name);
                if (o == Outcome::kOverBudget) return overBudget();
                if (o != Outcome::kDone) continue;
                XmlString copy(xmlStrdup(AsXmlChars(name.c_str())));
                if (!copy) {
                    error = {XML_ERR_NO_MEMORY, "Out of memory while reading a namespace name", 0, 0};
                    return false;
                }
                // Swaps in the new name and leaves the old one to `replaced`, which frees it at
                // the end of the scope. Elements and attributes that point at this declaration see
                // the new name at once.
                XmlString replaced(const_cast<xmlChar*>(std::exchange(d->href, copy.release())));
            }
        }
        // An element's attributes may use a declaration made on an ancestor.
        for (xmlNodePtr n : elements)
            if (!NamespacesHold(n, error)) return false;
    }
    for (xmlNodePtr n : elements) {
        for (xmlAttrPtr a = n->properties; a; a = a->next) {
            if (!HasEntityReference(a)) continue;
            std::string value;
            Outcome o = Outcome::kDone;
            // Text children were normalised by the parser and are copied unchanged; only
            // referenced entities go through the Expander. The children stay untouched until
            // SetValue, so stopping early keeps the original value.
            for (xmlNodePtr c = a->children; c && o == Outcome::kDone; c = c->next) {
                if (c->type == XML_TEXT_NODE) {
                    if (c->content) value += AsChars(c->content);
                } else if (c->type == XML_ENTITY_REF_NODE) {
                    xmlEntityPtr ent = xmlGetDocEntity(doc, c->name);
                    o = ent ? expander.AppendEntity(ent, value) : Outcome::kLeaveAlone;
                } else {
                    o = Outcome::kLeaveAlone;
                }
            }
            if (o == Outcome::kOverBudget) return overBudget();
            if (o != Outcome::kDone) continue;
            // Collapsing waits for the whole value because spaces can meet where pieces join: "a "
            // followed by an entity holding " b" must give "a b".
            if (DeclaredOtherThanCdata(doc, n, a)) value = Collapse(value);
            if (!SetValue(doc, a, value)) {
                error = {XML_ERR_NO_MEMORY, "Out of memory while reading an attribute value", 0, 0};
                return false;
            }
        }
    }
    return true;
}

}  // namespace korvan::engine
