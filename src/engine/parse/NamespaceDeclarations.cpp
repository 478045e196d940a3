// The parser checks the namespace declarations of a start tag as it reads
// them: a prefix must be a name without a colon, a namespace name must not
// hold '<' or '&' (libxml2 writes it unescaped) or a tab or line break
// (changed when read back), only "xml" may name the XML namespace, nothing
// may bind "xmlns" or the xmlns namespace, and a prefix needs a name. It
// checks none of this for a declaration that the DTD gives as an attribute
// default, nor once entities are expanded. The DTD reads an attribute's name
// as a plain name, colons and all, and libxml2 binds whatever follows
// "xmlns:" (nothing, "q:a").
//
// A default that binds "xml" to another name breaks no rule here: libxml2
// drops it and keeps "xml" on the XML namespace, so nothing of it is
// written, and the DTD gives it again when the file is read back.
#include "engine/parse/NamespaceDeclarations.h"

#include <cstring>
#include <string>
#include <unordered_map>

#include "engine/parse/Parse.h"
#include "engine/text/Text.h"
#include "engine/tree/Tree.h"

namespace korvan::engine {
namespace {

constexpr char kXml[] = "http://www.w3.org/XML/1998/namespace";
constexpr char kXmlns[] = "http://www.w3.org/2000/xmlns/";

// Why binding `prefix` (nullptr: the default namespace) to `href` would not
// read back; code 0 when it would.
ParseErrorInfo UnwritableBinding(const char* prefix, const char* href) {
    std::string name = prefix ? std::string("xmlns:") + prefix : std::string("xmlns");
    auto refused = [](int code, std::string reason) { return ParseErrorInfo{code, std::move(reason), 0, 0}; };
    if (prefix && !IsNCName(prefix, std::strlen(prefix)))
        return refused(XML_NS_ERR_QNAME, "Failed to parse QName '" + name + "'");
    if (std::strpbrk(href, "<&\t\n\r"))
        return refused(XML_NS_ERR_XML_NAMESPACE, name + ": '" + href +
                                                     "' cannot be written back: a namespace name holds '<', '&' or "
                                                     "a line break");
    if (prefix && std::strcmp(prefix, "xmlns") == 0)
        return refused(XML_NS_ERR_XML_NAMESPACE, "redefinition of the xmlns prefix is forbidden");
    if (std::strcmp(href, kXmlns) == 0)
        return refused(XML_NS_ERR_XML_NAMESPACE, "reuse of the xmlns namespace name is forbidden");
    if (std::strcmp(href, kXml) == 0 && !(prefix && std::strcmp(prefix, "xml") == 0))
        return refused(XML_NS_ERR_XML_NAMESPACE, prefix ? "xml namespace URI mapped to wrong prefix"
                                                        : "xml namespace URI cannot be the default namespace");
    if (prefix && *href == '\0')
        return refused(XML_NS_ERR_XML_NAMESPACE, name + ": Empty XML namespace is not allowed");
    return {};
}

// Calls `visit(type, name, value)` for each namespace declaration the DTD
// gives an element type as an attribute default: `name` is the attribute's
// name as written ("xmlns", "xmlns:p"), whichever way libxml2 split it (at
// its first colon, or not at all when nothing follows that colon, as 2.9
// does). Stops where `visit` returns false.
template <typename Visit>
void ForEachNamespaceDefault(xmlDtdPtr dtd, Visit visit) {
    for (xmlNodePtr n = dtd ? dtd->children : nullptr; n; n = n->next) {
        if (n->type != XML_ATTRIBUTE_DECL) continue;
        auto* attribute = reinterpret_cast<xmlAttributePtr>(n);
        if (attribute->defaultValue == nullptr || attribute->name == nullptr || attribute->elem == nullptr) continue;
        std::string name = attribute->prefix ? std::string(AsChars(attribute->prefix)) + ":" : std::string();
        name += AsChars(attribute->name);
        if (name != "xmlns" && name.compare(0, 6, "xmlns:") != 0) continue;
        if (!visit(AsChars(attribute->elem), name, AsChars(attribute->defaultValue))) return;
    }
}

const char* PrefixOf(const std::string& name) { return name.size() > 5 ? name.c_str() + 6 : nullptr; }

}  // namespace

// libxml2 2.9 binds the prefix of "xmlns:" (nothing) where later releases
// take the name for an ordinary attribute's and leave it out, so a default
// whose prefix is no name is looked for in the DTD, for the element types
// the tree holds; the bindings in the tree are checked either way.
ParseErrorInfo UnwritableNamespaceDeclaration(xmlDocPtr doc) {
    std::unordered_map<std::string, std::string> misnamed;  // element type -> the default's name
    ForEachNamespaceDefault(doc->intSubset, [&](const char* type, const std::string& name, const char*) {
        const char* prefix = PrefixOf(name);
        if (prefix && !IsNCName(prefix, std::strlen(prefix))) misnamed.emplace(type, name);
        return true;
    });
    ParseErrorInfo why;
    WalkSiblings(doc->children, Reach::kChildren, [&](xmlNodePtr n, int) {
        if (n->type != XML_ELEMENT_NODE) return Step::kSkip;
        if (!misnamed.empty()) {
            auto found = misnamed.find(QualifiedName(n));
            if (found != misnamed.end()) why = UnwritableBinding(PrefixOf(found->second), "");
        }
        for (xmlNsPtr d = n->nsDef; d && why.code == 0; d = d->next)
            why = UnwritableBinding(d->prefix ? AsChars(d->prefix) : nullptr, d->href ? AsChars(d->href) : "");
        return why.code == 0 ? Step::kEnter : Step::kStop;
    });
    return why;
}

bool DeclaresUnwritableNamespaceDefault(xmlDtdPtr dtd) {
    bool found = false;
    ForEachNamespaceDefault(dtd, [&](const char*, const std::string& name, const char* value) {
        found = UnwritableBinding(PrefixOf(name), value).code != 0;
        return !found;
    });
    return found;
}

}  // namespace korvan::engine
