// Namespace declarations that read back: the rules a start tag's
// declarations are held to, and the declarations an element made in memory
// needs where the DTD gives its type some as attribute defaults.
#include <cstring>
#include <string>
#include <vector>

#include "engine/ErrorCapture.h"
#include "engine/text/Text.h"
#include "engine/tree/Tree.h"

namespace korvan::engine {
namespace {

constexpr char kXml[] = "http://www.w3.org/XML/1998/namespace";
constexpr char kXmlns[] = "http://www.w3.org/2000/xmlns/";

bool DeclaresPrefix(xmlNodePtr element, const char* prefix) {
    for (xmlNsPtr d = element->nsDef; d; d = d->next)
        if (xmlStrEqual(d->prefix, AsXmlChars(prefix))) return true;
    return false;
}

}  // namespace

ParseErrorInfo UnwritableNamespaceBinding(const char* prefix, const char* href) {
    std::string name = prefix ? std::string("xmlns:") + prefix : std::string("xmlns");
    auto refused = [](int code, std::string reason) { return ParseErrorInfo{code, std::move(reason), 0, 0}; };
    if (prefix && !IsNCName(prefix, std::strlen(prefix)))
        return refused(XML_NS_ERR_QNAME, "Failed to parse QName '" + name + "'");
    if (prefix && std::strcmp(prefix, "xml") == 0 && std::strcmp(href, kXml) != 0)
        return refused(XML_NS_ERR_XML_NAMESPACE, "xml namespace prefix mapped to wrong URI");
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

bool DeclareDefaultedNamespaces(xmlNodePtr element, xmlNodePtr parent, const NamespaceDefaults& defaults) {
    if (defaults.empty() || element->ns != nullptr) return true;
    const char* type = AsChars(element->name);
    std::vector<const std::string*> seen;  // the names declared for this type so far: the first counts
    for (const NamespaceDefault& d : defaults) {
        if (d.type != type) continue;
        bool again = false;
        for (const std::string* name : seen) again = again || *name == d.name;
        if (again) continue;
        seen.push_back(&d.name);
        const char* prefix = d.prefix();
        if ((prefix && std::strcmp(prefix, "xml") == 0) || DeclaresPrefix(element, prefix)) continue;
        const char* href = "";
        if (prefix) {
            xmlNsPtr bound = parent && parent->type == XML_ELEMENT_NODE
                                 ? xmlSearchNs(parent->doc, parent, AsXmlChars(prefix))
                                 : nullptr;
            href = bound ? AsChars(bound->href) : d.value.c_str();
        }
        // One that could not be written is left for the save to refuse (it
        // reads the file back), and so is a value that still refers to an
        // entity, one that is not declared.
        if (UnwritableNamespaceBinding(prefix, href).code != 0) continue;
        QuietErrors quiet;  // libxml2 would print its allocation failures
        if (xmlNewNs(element, AsXmlChars(href), AsXmlChars(prefix)) == nullptr) return false;
    }
    return true;
}

}  // namespace korvan::engine
