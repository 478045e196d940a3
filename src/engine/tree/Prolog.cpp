// The prolog as the tree keeps it: the XML declaration as the document's
// first child, and the internal subset as it was read (see Tree.h).
#include <libxml/entities.h>
#include <libxml/hash.h>

#include <cstring>
#include <string>

#include "engine/text/Text.h"
#include "engine/tree/Tree.h"

namespace korvan::engine {
namespace {

// '#' cannot start an XML name, so no reference in a document can reach it.
const xmlChar kSubsetEntity[] = "#internal subset";

}  // namespace

bool InsertDeclaration(xmlDocPtr doc, const std::string& data) {
    xmlNodePtr pi = xmlNewDocPI(doc, AsXmlChars("xml"), AsXmlChars(data.c_str()));
    if (pi == nullptr) return false;
    if (pi->content == nullptr && !data.empty()) {  // 2.12 leaves out what it could not copy
        xmlFreeNode(pi);
        return false;
    }
    if (doc->children)
        xmlAddPrevSibling(doc->children, pi);
    else
        xmlAddChild(reinterpret_cast<xmlNodePtr>(doc), pi);
    return true;
}

xmlNodePtr DeclarationOf(xmlDocPtr doc) {
    xmlNodePtr first = doc->children;
    if (first && first->type == XML_PI_NODE && first->name && std::strcmp(AsChars(first->name), "xml") == 0)
        return first;
    return nullptr;
}

const char* PseudoAttribute(const char* data, const char* name, size_t& length) {
    length = 0;
    if (data == nullptr) return nullptr;
    const char* p = std::strstr(data, name);
    while (p) {
        const char* q = p + std::strlen(name);
        while (IsXmlBlank(*q)) ++q;
        if (*q == '=') {
            ++q;
            while (IsXmlBlank(*q)) ++q;
            char quote = *q;
            if (quote == '\'' || quote == '"') {
                const char* end = std::strchr(q + 1, quote);
                if (end) {
                    length = static_cast<size_t>(end - q - 1);
                    return q + 1;
                }
            }
            return nullptr;
        }
        p = std::strstr(p + 1, name);
    }
    return nullptr;
}

std::string DeclaredEncoding(xmlDocPtr doc) {
    if (xmlNodePtr declaration = DeclarationOf(doc)) {
        size_t length = 0;
        if (const char* encoding = PseudoAttribute(AsChars(declaration->content), "encoding", length); length > 0)
            return std::string(encoding, length);
    }
    return "UTF-8";
}

bool KeepInternalSubset(xmlDocPtr doc, const std::string& text) {
    if (doc == nullptr || doc->intSubset == nullptr) return false;
    xmlEntityPtr entity = xmlAddDocEntity(doc, kSubsetEntity, XML_INTERNAL_PARAMETER_ENTITY, nullptr, nullptr,
                                          reinterpret_cast<const xmlChar*>(text.c_str()));
    if (entity == nullptr) return false;
    // Out of the DTD's list of declarations, so it is never written as one;
    // the entity table still holds it and frees it with the DTD. By hand:
    // xmlUnlinkNode would take it out of the table too.
    auto node = reinterpret_cast<xmlNodePtr>(entity);
    xmlDtdPtr dtd = doc->intSubset;
    if (node->prev)
        node->prev->next = node->next;
    else if (dtd->children == node)
        dtd->children = node->next;
    if (node->next)
        node->next->prev = node->prev;
    else if (dtd->last == node)
        dtd->last = node->prev;
    node->parent = node->next = node->prev = nullptr;
    // 2.12 makes the entity without the text it could not copy.
    return entity->content != nullptr || text.empty();
}

const xmlChar* InternalSubsetAsRead(xmlDtdPtr dtd) {
    if (dtd == nullptr || dtd->pentities == nullptr) return nullptr;
    auto entity = static_cast<xmlEntityPtr>(xmlHashLookup(static_cast<xmlHashTablePtr>(dtd->pentities), kSubsetEntity));
    return entity ? entity->content : nullptr;
}

}  // namespace korvan::engine
