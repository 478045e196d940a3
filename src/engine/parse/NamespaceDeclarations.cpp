// The parser checks the namespace declarations of a start tag as it reads
// them (the rules are UnwritableNamespaceBinding's, tree/), but none that
// the DTD gives as an attribute default, nor any once entities are
// expanded. The DTD reads an attribute's name as a plain name, colons and
// all, and libxml2 binds whatever follows "xmlns:" (nothing, "q:a").
#include "engine/parse/NamespaceDeclarations.h"

#include <cstring>
#include <string>
#include <unordered_map>

#include "engine/parse/Parse.h"
#include "engine/text/Text.h"
#include "engine/tree/Tree.h"

namespace korvan::engine {

// Two rules are looked for among the DTD's defaults, for the element types
// the tree holds, besides in the tree's bindings: libxml2 2.9 binds the
// prefix of "xmlns:" (nothing) and of "xmlns:xml", where later releases
// take the first for an ordinary attribute's name and leave the second out
// of the tree; either way, no start tag could hold such a declaration.
ParseErrorInfo UnwritableNamespaceDeclaration(xmlDocPtr doc, const NamespaceDefaults& defaults) {
    std::unordered_map<std::string, ParseErrorInfo> refusedFor;  // element type -> why, the first
    for (const NamespaceDefault& d : defaults) {
        const char* prefix = d.prefix();
        if (prefix == nullptr || (IsNCName(prefix, std::strlen(prefix)) && std::strcmp(prefix, "xml") != 0)) continue;
        if (ParseErrorInfo why = UnwritableNamespaceBinding(prefix, d.value.c_str()); why.code != 0)
            refusedFor.emplace(d.type, std::move(why));
    }
    ParseErrorInfo why;
    WalkSiblings(doc->children, Reach::kChildren, [&](xmlNodePtr n, int) {
        if (n->type != XML_ELEMENT_NODE) return Step::kSkip;
        if (!refusedFor.empty()) {
            auto found = refusedFor.find(QualifiedName(n));
            if (found != refusedFor.end()) why = found->second;
        }
        for (xmlNsPtr d = n->nsDef; d && why.code == 0; d = d->next)
            why = UnwritableNamespaceBinding(d->prefix ? AsChars(d->prefix) : nullptr, d->href ? AsChars(d->href) : "");
        return why.code == 0 ? Step::kEnter : Step::kStop;
    });
    return why;
}

bool DeclaresUnwritableNamespaceDefault(const NamespaceDefaults& defaults) {
    for (const NamespaceDefault& d : defaults)
        if (UnwritableNamespaceBinding(d.prefix(), d.value.c_str()).code != 0) return true;
    return false;
}

}  // namespace korvan::engine
