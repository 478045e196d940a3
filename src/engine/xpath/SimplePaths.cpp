#include "engine/xpath/SimplePaths.h"

#include <libxml/xpathInternals.h>

#include <cstdint>
#include <cstring>
#include <unordered_set>

#include "engine/Libxml2Versions.h"
#include "engine/tree/Tree.h"

namespace korvan::engine {
namespace {

// How deep libxml2's streaming walk goes below its start for a path with a
// "//" in it.
constexpr int kAnyDepthLimit = 10000;

bool NameStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool NameChar(char c) { return NameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

bool IsDocumentLike(xmlNodePtr n) {
    return n->type == XML_DOCUMENT_NODE || n->type == XML_HTML_DOCUMENT_NODE || n->type == XML_DOCUMENT_FRAG_NODE;
}

// The next child element of `parent` after `cur` (or its first), as the
// child axis of libxml2's evaluator takes them for a name test
// (xmlXPathNextChildElement, which libxml2 keeps to itself).
xmlNodePtr NextChildElement(xmlNodePtr parent, xmlNodePtr cur) {
    auto elementFrom = [](xmlNodePtr n) {
        while (n && n->type != XML_ELEMENT_NODE) n = n->next;
        return n;
    };
    if (cur == nullptr) {
        switch (parent->type) {
            case XML_ELEMENT_NODE:
            case XML_DOCUMENT_FRAG_NODE:
            case XML_ENTITY_REF_NODE:
            case XML_ENTITY_NODE:
                return elementFrom(parent->children);
            case XML_DOCUMENT_NODE:
            case XML_HTML_DOCUMENT_NODE:
                return xmlDocGetRootElement(reinterpret_cast<xmlDocPtr>(parent));
            default:
                return nullptr;
        }
    }
    switch (cur->type) {
        case XML_ELEMENT_NODE:
        case XML_TEXT_NODE:
        case XML_ENTITY_REF_NODE:
        case XML_ENTITY_NODE:
        case XML_CDATA_SECTION_NODE:
        case XML_PI_NODE:
        case XML_COMMENT_NODE:
        case XML_XINCLUDE_END:
            return elementFrom(cur->next);
        default:
            return nullptr;
    }
}

}  // namespace

bool SimplePath::Parse(const char* expression, size_t size) {
    const char* p = expression;
    const char* end = expression + size;
    m_absolute = false;
    m_anyDepth = false;
    m_steps = 0;
    if (end - p >= 3 && p[0] == '.' && p[1] == '/' && p[2] == '/') {
        m_anyDepth = true;
        p += 3;
    } else if (end - p >= 2 && p[0] == '/' && p[1] == '/') {
        m_absolute = m_anyDepth = true;
        p += 2;
    } else if (end - p >= 1 && p[0] == '/') {
        m_absolute = true;
        p += 1;
    }
    for (;;) {
        if (p == end || !NameStart(*p) || m_steps == kMaxSteps) return false;
        const char* name = p;
        while (p != end && NameChar(*p)) ++p;
        m_names[m_steps] = name;
        m_lengths[m_steps] = static_cast<size_t>(p - name);
        ++m_steps;
        if (p == end) return true;
        if (*p != '/') return false;
        ++p;
    }
}

SimplePath::Outcome SimplePath::Select(xmlDocPtr doc, xmlNodePtr context, unsigned long budget, bool firstOnly,
                                       std::vector<xmlNodePtr>& found, unsigned long& visited) const {
    if (!libxml2::kStreamsPathsOfNames) return SelectStepByStep(doc, context, budget, firstOnly, found, visited);
    visited = 0;
    xmlNodePtr start = m_absolute ? reinterpret_cast<xmlNodePtr>(doc) : context;
    // A relative path from any other kind of node selects nothing.
    if (start == nullptr || (start->type != XML_ELEMENT_NODE && !IsDocumentLike(start))) return kSelected;
    // libxml2's walk, having passed a leaf element, goes on into a DTD that
    // ends the document's list; this one does not follow it there.
    if (IsDocumentLike(start) && start->last && start->last->type == XML_DTD_NODE) return kUseEngine;

    auto matches = [this](xmlNodePtr n) {
        for (int i = m_steps - 1; i >= 0; --i, n = n->parent) {
            if (n == nullptr || n->type != XML_ELEMENT_NODE) return false;
            const char* name = reinterpret_cast<const char*>(n->name);
            size_t length = m_lengths[i];
            if (name[0] != m_names[i][0] || std::strncmp(name, m_names[i], length) != 0 || name[length] != '\0')
                return false;
            // An unprefixed name stands for an element in no namespace.
            if (n->ns != nullptr && n->ns->href != nullptr) return false;
        }
        return true;
    };

    const int maxDepth = m_anyDepth ? kAnyDepthLimit : m_steps;
    Outcome outcome = kSelected;
    WalkSiblings(start->children, Reach::kChildren, [&](xmlNodePtr cur, int depth) {
        PrefetchAhead(cur);
        // The DTD and its declarations are passed over without a charge.
        if (cur->type == XML_DTD_NODE || cur->type == XML_ENTITY_DECL) return Step::kSkip;
        if (visited >= budget) {
            outcome = kUseEngine;
            return Step::kStop;
        }
        ++visited;
        if (cur->type == XML_ELEMENT_NODE) {
            if ((m_anyDepth ? depth >= m_steps : depth == m_steps) && (!firstOnly || found.empty()) && matches(cur))
                found.push_back(cur);
            return depth < maxDepth ? Step::kEnter : Step::kSkip;
        }
        if (cur->children != nullptr && cur->children->type != XML_ENTITY_DECL) {
            // Only an entity reference has children besides an element,
            // and they are its declaration, which no walk enters.
            outcome = kUseEngine;
            return Step::kStop;
        }
        return Step::kSkip;
    });
    return outcome;
}

// Where libxml2 evaluates the path step by step (from 2.13), it charges one
// operation for each of its steps (the sort, each step along an axis, the
// start) and one for each node each axis hands it from each context node,
// and one more for the end of each axis; the axes here are libxml2's own.
SimplePath::Outcome SimplePath::SelectStepByStep(xmlDocPtr doc, xmlNodePtr context, unsigned long budget,
                                                 bool firstOnly, std::vector<xmlNodePtr>& found,
                                                 unsigned long& visited) const {
    visited = 0;
    xmlXPathContext axisContext{};
    axisContext.doc = doc;
    xmlXPathParserContext axis{};
    axis.context = &axisContext;
    unsigned long charged = static_cast<unsigned long>(m_steps) + 2;
    if (charged > budget) return kUseEngine;
    std::vector<xmlNodePtr> from{m_absolute ? reinterpret_cast<xmlNodePtr>(doc) : context};
    std::vector<xmlNodePtr> reached;
    for (int step = 0; step < m_steps; ++step) {
        const bool descend = step == 0 && m_anyDepth;
        reached.clear();
        for (xmlNodePtr node : from) {
            axisContext.node = node;
            xmlNodePtr cur = nullptr;
            do {
                if (charged >= budget) return kUseEngine;
                ++charged;
                cur = descend ? xmlXPathNextDescendant(&axis, cur) : NextChildElement(node, cur);
                if (cur && cur->type == XML_ELEMENT_NODE && cur->ns == nullptr &&
                    std::strncmp(reinterpret_cast<const char*>(cur->name), m_names[step], m_lengths[step]) == 0 &&
                    cur->name[m_lengths[step]] == '\0')
                    reached.push_back(cur);
            } while (cur);
        }
        from.swap(reached);
    }
    visited = charged;
    // The steps after a first one at any depth gather from nested context
    // nodes, out of document order; they are put back in it, as libxml2
    // sorts them.
    if (m_anyDepth && m_steps > 1 && from.size() > 1) {
        std::unordered_set<xmlNodePtr> selected(from.begin(), from.end());
        from.clear();
        axisContext.node = m_absolute ? reinterpret_cast<xmlNodePtr>(doc) : context;
        for (xmlNodePtr cur = xmlXPathNextDescendant(&axis, nullptr); cur; cur = xmlXPathNextDescendant(&axis, cur))
            if (selected.count(cur)) from.push_back(cur);
    }
    if (firstOnly && from.size() > 1) from.resize(1);
    found.insert(found.end(), from.begin(), from.end());
    return kSelected;
}

}  // namespace korvan::engine
