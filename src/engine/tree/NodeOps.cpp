// Engine node operations: properties, tree edits and attributes.
#include <libxml/entities.h>
#include <libxml/valid.h>
#include <libxml/xmlmemory.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ErrorCapture.h"
#include "engine/Owned.h"
#include "engine/text/Text.h"
#include "engine/tree/Tree.h"

namespace korvan::engine {
namespace {

// The text of a node and everything below it. `outOfMemory` tells a null
// that means memory ran out from one that means the node has no text.
XmlString ContentOf(xmlNodePtr n, bool& outOfMemory) {
    QuietErrors quiet;  // libxml2 would print its allocation failures
    XmlString content(xmlNodeGetContent(n));
    bool hasText = true;
    switch (n->type) {
        case XML_ELEMENT_NODE:
        case XML_ATTRIBUTE_NODE:
        case XML_DOCUMENT_NODE:
        case XML_HTML_DOCUMENT_NODE:
        case XML_DOCUMENT_FRAG_NODE:
        case XML_ENTITY_REF_NODE:
            break;
        default:
            hasText = n->content != nullptr;
    }
    outOfMemory = !content && hasText;
    return content;
}

int DomType(xmlNodePtr n) {
    switch (n->type) {
        case XML_ELEMENT_NODE:
            return kElement;
        case XML_ATTRIBUTE_NODE:
            return kAttribute;
        case XML_TEXT_NODE:
            return kText;
        case XML_CDATA_SECTION_NODE:
            return kCData;
        case XML_ENTITY_REF_NODE:
            return kEntityReference;
        case XML_ENTITY_NODE:
        case XML_ENTITY_DECL:
            return kEntity;
        case XML_PI_NODE:
            return kProcessingInstruction;
        case XML_COMMENT_NODE:
            return kComment;
        case XML_DOCUMENT_NODE:
        case XML_HTML_DOCUMENT_NODE:
            return kDocument;
        case XML_DOCUMENT_TYPE_NODE:
        case XML_DTD_NODE:
            return kDocumentType;
        case XML_DOCUMENT_FRAG_NODE:
            return kDocumentFragment;
        case XML_NOTATION_NODE:
            return kNotation;
        case XML_NAMESPACE_DECL:
            return kAttribute;  // the DOM shows declarations as attributes
        default:
            return static_cast<int>(n->type);
    }
}

bool IsCharacterData(xmlNodePtr n) {
    return n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE || n->type == XML_COMMENT_NODE ||
           n->type == XML_PI_NODE;
}

// Content that its node kind can carry through a save and a reload.
bool ContentFits(xmlNodePtr n, const EngineText& text) {
    if (!IsXmlText(text.data(), text.size())) return false;
    // A view, not a copy: most text is an element's, which needs no further check.
    std::string_view s(text.data(), text.size());
    switch (n->type) {
        case XML_CDATA_SECTION_NODE:
            return s.find("]]>") == std::string_view::npos;
        case XML_COMMENT_NODE:
            return s.find("--") == std::string_view::npos && (s.empty() || s.back() != '-');
        case XML_PI_NODE:
            return s.find("?>") == std::string_view::npos;
        default:
            return true;
    }
}

// The document's store of namespace declarations that belong to no element:
// libxml2 keeps the xml namespace at its head, and its own branch removal
// parks there the declarations a removed branch still uses. The store lives
// exactly as long as the document.
bool IsStoredNamespace(xmlDocPtr doc, xmlNsPtr ns) {
    for (xmlNsPtr s = doc->oldNs; s; s = s->next)
        if (s == ns) return true;
    return false;
}

xmlNsPtr StoredNamespace(xmlDocPtr doc, xmlNsPtr ns) {
    // Creates the store, headed by the xml namespace, when there is none yet.
    xmlNsPtr head = XmlNamespace(doc, reinterpret_cast<xmlNodePtr>(doc));
    if (head == nullptr) return nullptr;
    if (ns->prefix && xmlStrEqual(ns->prefix, AsXmlChars("xml"))) return head;
    xmlNsPtr last = head;
    for (xmlNsPtr s = head; s; s = s->next) {
        if (xmlStrEqual(s->prefix, ns->prefix) && xmlStrEqual(s->href, ns->href)) return s;
        last = s;
    }
    xmlNsPtr stored = xmlNewNs(nullptr, ns->href, ns->prefix);
    if (stored == nullptr) return nullptr;
    last->next = stored;
    return stored;
}

// Called before `top` leaves the tree. Elements and attributes below it may
// name namespace declarations made by its ancestors, and those are freed
// with their element, which can happen long before a handle lets go of the
// detached branch. Such references move to equal declarations in the
// document's store, so names, namespaces and markup read exactly as before.
HRESULT KeepNamespacesOfBranch(xmlDocPtr doc, xmlNodePtr top) {
    if (top->type != XML_ELEMENT_NODE && top->type != XML_ATTRIBUTE_NODE) return S_OK;
    std::vector<xmlNsPtr> own;  // declarations made inside the branch
    auto keep = [&](xmlNsPtr& ns) {
        if (ns == nullptr || IsStoredNamespace(doc, ns)) return true;
        for (xmlNsPtr d : own)
            if (d == ns) return true;
        xmlNsPtr stored = StoredNamespace(doc, ns);
        if (stored == nullptr) return false;
        ns = stored;
        return true;
    };
    // Pre-order, so an element's own declarations are known before its
    // descendants, the only nodes that can use them, are looked at.
    bool kept = true;
    WalkBranch(top, Reach::kChildren, [&](xmlNodePtr n, int) {
        if (n->type == XML_ATTRIBUTE_NODE) {
            kept = keep(n->ns);
            return Step::kSkip;
        }
        if (n->type != XML_ELEMENT_NODE) return Step::kSkip;
        for (xmlNsPtr d = n->nsDef; d; d = d->next) own.push_back(d);
        kept = keep(n->ns);
        for (xmlAttrPtr a = n->properties; a && kept; a = a->next) kept = keep(a->ns);
        return kept ? Step::kEnter : Step::kStop;
    });
    return kept ? S_OK : Fail(E_OUTOFMEMORY, "cannot keep a namespace declaration");
}

// Detaches every child of `n`; each one is freed unless a Node still holds it.
HRESULT DetachChildren(Document* doc, xmlNodePtr n) {
    for (xmlNodePtr child = n->children; child; child = child->next) {
        HRESULT hr = KeepNamespacesOfBranch(n->doc, child);
        if (Failed(hr)) return hr;
    }
    while (xmlNodePtr child = n->children) {
        xmlUnlinkNode(child);
        ReleaseIfUnreferenced(doc, child);
    }
    NoteChildEdit(doc->state(), Document::State::ChildEdit::kAny, n);
    return S_OK;
}

// Links `child` as the last child of `parent` without merging adjacent text,
// so the node keeps its identity.
void LinkLast(xmlNodePtr parent, xmlNodePtr child) {
    child->parent = parent;
    child->next = nullptr;
    child->prev = parent->last;
    if (parent->last)
        parent->last->next = child;
    else
        parent->children = child;
    parent->last = child;
}

xmlNodePtr NewRawText(xmlDocPtr doc, const EngineText& text) { return NewText(doc, text.xml(), text.size()); }

// Replaces the children of an element or attribute with one text node.
HRESULT ReplaceContentWithText(Document* doc, xmlNodePtr n, const EngineText& text) {
    OwnedNode fresh;
    if (text.size() > 0) {
        fresh.reset(NewRawText(n->doc, text));
        if (fresh == nullptr) return Fail(E_OUTOFMEMORY, "cannot create a text node");
    }
    HRESULT hr = DetachChildren(doc, n);
    if (Failed(hr)) return hr;
    if (fresh) LinkLast(n, fresh.release());
    return S_OK;
}

int ElementDepth(xmlNodePtr n) {
    int depth = 0;
    for (; n; n = n->parent)
        if (n->type == XML_ELEMENT_NODE) ++depth;
    return depth;
}

int SubtreeHeight(xmlNodePtr top) {
    if (top->type != XML_ELEMENT_NODE) return 0;
    // A leaf element, what AddChild appends, needs no walk (nor the heap).
    bool leaf = true;
    for (xmlNodePtr c = top->children; c && leaf; c = c->next) leaf = c->type != XML_ELEMENT_NODE;
    if (leaf) return 1;
    return ElementHeight(top, false);
}

// Which kinds of child a node of each kind may hold.
bool CanHoldChild(xmlNodePtr parent, xmlNodePtr child) {
    switch (parent->type) {
        case XML_ELEMENT_NODE:
        case XML_DOCUMENT_FRAG_NODE:
            return child->type == XML_ELEMENT_NODE || child->type == XML_TEXT_NODE ||
                   child->type == XML_CDATA_SECTION_NODE || child->type == XML_COMMENT_NODE ||
                   child->type == XML_PI_NODE || child->type == XML_ENTITY_REF_NODE;
        case XML_DOCUMENT_NODE:
            if (child->type == XML_ELEMENT_NODE)
                return xmlDocGetRootElement(reinterpret_cast<xmlDocPtr>(parent)) == nullptr;
            return child->type == XML_COMMENT_NODE || child->type == XML_PI_NODE;
        case XML_ATTRIBUTE_NODE:
            return child->type == XML_TEXT_NODE || child->type == XML_ENTITY_REF_NODE;
        default:
            return false;
    }
}

xmlAttrPtr FindAttribute(xmlNodePtr element, const char* name) {
    for (xmlAttrPtr a = element->properties; a; a = a->next)
        if (HasQualifiedName(reinterpret_cast<xmlNodePtr>(a), name)) return a;
    return nullptr;
}

// Names an attribute may have: a plain name, or "xml:" and a plain name
// (the one prefix that is always bound). Namespace declarations are not
// attributes here.
bool IsAttributeName(const EngineText& name, const char*& local, bool& xmlPrefix) {
    const char* s = name.data();
    size_t n = name.size();
    xmlPrefix = n > 4 && std::memcmp(s, "xml:", 4) == 0;
    local = xmlPrefix ? s + 4 : s;
    size_t localLength = xmlPrefix ? n - 4 : n;
    if (!IsNCName(local, localLength)) return false;
    if (!xmlPrefix && localLength == 5 && std::memcmp(local, "xmlns", 5) == 0) return false;
    return true;
}

xmlAttrPtr NewAttribute(xmlDocPtr doc, xmlNodePtr element, const EngineText& name) {
    const char* local = nullptr;
    bool xmlPrefix = false;
    if (!IsAttributeName(name, local, xmlPrefix)) return nullptr;
    // The local name is the end of the name, and so ends in its zero byte.
    OwnedAttribute attr(xmlNewDocProp(doc, AsXmlChars(local), nullptr));
    // A parsed document's dictionary keeps the parser's limits and can refuse
    // a name; xmlNewDocProp then makes an attribute without one, which every
    // later lookup on the element would read through.
    if (attr == nullptr || attr->name == nullptr) return nullptr;
    if (xmlPrefix) {
        attr->ns = XmlNamespace(doc, element ? element : reinterpret_cast<xmlNodePtr>(doc));
        if (attr->ns == nullptr) return nullptr;  // memory ran out declaring the xml namespace
    }
    return attr.release();
}

// Links a detached attribute into `element`, in place of `old`, the one of
// the same name (which is handed back in `replaced`), or after the others
// when there is none.
HRESULT LinkAttribute(Document* doc, xmlNodePtr element, xmlAttrPtr attr, xmlAttrPtr old, Node& replaced) {
    if (old == nullptr) {
        // No more than the parser reads back (see kMaxAttributes).
        int carried = 0;
        for (xmlAttrPtr a = element->properties; a; a = a->next) ++carried;
        for (xmlNsPtr d = element->nsDef; d; d = d->next) ++carried;
        if (carried >= kMaxAttributes)
            return Fail(E_FAIL, "an element may carry no more than " + std::to_string(kMaxAttributes) +
                                    " attributes and namespace declarations");
    }
    if (old) {
        HRESULT hr = KeepNamespacesOfBranch(element->doc, reinterpret_cast<xmlNodePtr>(old));
        if (Failed(hr)) return hr;
    }
    // Link in place of the old attribute, keeping the element's attribute order.
    attr->parent = element;
    if (old) {
        attr->prev = old->prev;
        attr->next = old->next;
        if (old->prev)
            old->prev->next = attr;
        else
            element->properties = attr;
        if (old->next) old->next->prev = attr;
        old->parent = nullptr;
        old->next = old->prev = nullptr;
        replaced = Node(doc, old);
    } else {
        attr->next = nullptr;
        attr->prev = nullptr;
        if (element->properties == nullptr) {
            element->properties = attr;
        } else {
            xmlAttrPtr last = element->properties;
            while (last->next) last = last->next;
            last->next = attr;
            attr->prev = last;
        }
    }
    NoteTreeChanged(doc);
    NoteAttached(doc, reinterpret_cast<xmlNodePtr>(attr));
    return S_OK;
}

}  // namespace

std::string QualifiedName(xmlNodePtr n) {
    if (IsNamespaceNode(n)) {
        auto* ns = reinterpret_cast<xmlNsPtr>(n);
        return ns->prefix ? std::string("xmlns:") + AsChars(ns->prefix) : std::string("xmlns");
    }
    switch (n->type) {
        case XML_TEXT_NODE:
            return "#text";
        case XML_CDATA_SECTION_NODE:
            return "#cdata-section";
        case XML_COMMENT_NODE:
            return "#comment";
        case XML_DOCUMENT_NODE:
        case XML_HTML_DOCUMENT_NODE:
            return "#document";
        case XML_DOCUMENT_FRAG_NODE:
            return "#document-fragment";
        case XML_ELEMENT_NODE:
        case XML_ATTRIBUTE_NODE:
            if (n->ns && n->ns->prefix) return std::string(AsChars(n->ns->prefix)) + ":" + AsChars(n->name);
            return n->name ? AsChars(n->name) : "";
        default:
            return n->name ? AsChars(n->name) : "";
    }
}

bool HasQualifiedName(xmlNodePtr n, const char* name) {
    if (n->ns && n->ns->prefix) {
        size_t p = std::strlen(AsChars(n->ns->prefix));
        return std::strncmp(name, AsChars(n->ns->prefix), p) == 0 && name[p] == ':' &&
               std::strcmp(name + p + 1, AsChars(n->name)) == 0;
    }
    return std::strcmp(name, AsChars(n->name)) == 0;
}

HRESULT Node::get_nodeType(int& type) const {
    KORVAN_FAULT_POINT();
    if (!m_raw) return EmptyReference();
    type = DomType(AsXml(m_raw));
    return S_OK;
}

HRESULT Node::get_nodeName(CString& name) const {
    KORVAN_FAULT_POINT();
    if (!m_raw) return EmptyReference();
    xmlNodePtr n = AsXml(m_raw);
    if ((n->type == XML_ELEMENT_NODE || n->type == XML_ATTRIBUTE_NODE) && !(n->ns && n->ns->prefix)) {
        ZeroEndedToHost(AsChars(n->name), name);  // the common case, without a temporary
        return S_OK;
    }
    ToHost(QualifiedName(n), name);
    return S_OK;
}

HRESULT AttributeValueToHost(xmlNodePtr attribute, CString& value) {
    // A single text child is the usual shape: read it without a copy.
    xmlNodePtr only = attribute->children;
    if (only && only == attribute->last && only->type == XML_TEXT_NODE) {
        ZeroEndedToHost(AsChars(only->content), value);
        return S_OK;
    }
    bool outOfMemory = false;
    XmlString content(ContentOf(attribute, outOfMemory));
    if (outOfMemory) return Fail(E_OUTOFMEMORY, "cannot read the attribute's value");
    ToHost(content.c_str(), content.size(), value);
    return S_OK;
}

HRESULT Node::get_nodeValue(Variant& value) const {
    KORVAN_FAULT_POINT();
    if (!m_raw) return EmptyReference();
    xmlNodePtr n = AsXml(m_raw);
    value = Variant();
    if (IsNamespaceNode(n)) {
        auto* ns = reinterpret_cast<xmlNsPtr>(n);
        value.kind = Variant::kString;
        ZeroEndedToHost(AsChars(ns->href), value.text);
        return S_OK;
    }
    if (n->type == XML_ATTRIBUTE_NODE) {
        value.kind = Variant::kString;
        return AttributeValueToHost(n, value.text);
    }
    if (IsCharacterData(n)) {
        value.kind = Variant::kString;
        ZeroEndedToHost(AsChars(n->content), value.text);
        return S_OK;
    }
    value.kind = Variant::kNull;
    return S_FALSE;
}

HRESULT Node::get_text(CString& text) const {
    KORVAN_FAULT_POINT();
    if (!m_raw) return EmptyReference();
    xmlNodePtr n = AsXml(m_raw);
    if (IsNamespaceNode(n)) {
        auto* ns = reinterpret_cast<xmlNsPtr>(n);
        ZeroEndedToHost(AsChars(ns->href), text);
        return S_OK;
    }
    if (n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE) {
        ZeroEndedToHost(AsChars(n->content), text);
        return S_OK;
    }
    bool outOfMemory = false;
    XmlString content(ContentOf(n, outOfMemory));
    if (outOfMemory) return Fail(E_OUTOFMEMORY, "cannot read the node's text");
    ToHost(content.c_str(), content.size(), text);
    return S_OK;
}

HRESULT Node::put_text(const CString& value) const {
    KORVAN_FAULT_POINT();
    QuietErrors quiet;  // libxml2 would print its allocation failures
    if (!m_raw) return EmptyReference();
    xmlNodePtr n = AsXml(m_raw);
    EngineText text(value);
    if (IsNamespaceNode(n) || IsDocumentNode(n) || n->type == XML_DTD_NODE || n->type == XML_ENTITY_REF_NODE)
        return Fail(E_FAIL, "the text of this kind of node cannot be set");
    if (!ContentFits(n, text)) return Fail(E_INVALIDARG, "the text holds characters XML does not allow here");
    if (IsCharacterData(n)) {
        // The new text is copied before the old one goes, so that memory
        // running out leaves the node as it was.
        XmlString fresh(xmlStrndup(text.xml(), static_cast<int>(text.size())));
        if (!fresh) return Fail(E_OUTOFMEMORY, "cannot copy the text");
        xmlNodeSetContentLen(n, nullptr, 0);  // frees the old text wherever libxml2 keeps it
        n->content = fresh.release();
        return S_OK;
    }
    return ReplaceContentWithText(m_doc, n, text);
}

HRESULT Node::get_parentNode(Node& parent) const {
    KORVAN_FAULT_POINT();
    if (!m_raw) return EmptyReference();
    xmlNodePtr n = AsXml(m_raw);
    parent.Reset();
    // Attributes and namespace declarations have no parent in the DOM.
    if (IsNamespaceNode(n) || n->type == XML_ATTRIBUTE_NODE || n->parent == nullptr) return S_FALSE;
    parent = Node(m_doc, n->parent);
    return S_OK;
}

HRESULT Node::get_childNodes(Ref<NodeList>& children) const {
    KORVAN_FAULT_POINT();
    if (!m_raw) return EmptyReference();
    children = MakeChildList(*this);
    return S_OK;
}

HRESULT Node::get_attributes(Ref<AttributeMap>& attributes) const {
    KORVAN_FAULT_POINT();
    if (!m_raw) return EmptyReference();
    attributes.Reset();
    if (AsXml(m_raw)->type != XML_ELEMENT_NODE) return S_FALSE;
    attributes = MakeAttributeMap(*this);
    return S_OK;
}

HRESULT Node::get_ownerDocument(Ref<Document>& document) const {
    KORVAN_FAULT_POINT();
    if (!m_raw) return EmptyReference();
    document.Reset();
    if (IsDocumentNode(AsXml(m_raw))) return S_FALSE;
    document = Ref<Document>(m_doc);
    return S_OK;
}

HRESULT Node::appendChild(const Node& child, Node& added) const {
    KORVAN_FAULT_POINT();
    if (!m_raw || !child.m_raw) return EmptyReference();
    xmlNodePtr parent = AsXml(m_raw);
    xmlNodePtr c = AsXml(child.m_raw);
    added.Reset();
    if (child.m_doc != m_doc || IsNamespaceNode(c) || IsNamespaceNode(parent))
        return Fail(E_INVALIDARG, "the node belongs to another document");
    if (c->parent != nullptr || IsDocumentNode(c) || c->type == XML_ATTRIBUTE_NODE)
        return Fail(E_INVALIDARG, "only a detached node can be appended");
    for (xmlNodePtr up = parent; up; up = up->parent)
        if (up == c) return Fail(E_INVALIDARG, "a node cannot be appended below itself");
    if (!CanHoldChild(parent, c)) return Fail(E_FAIL, "this kind of node cannot hold that kind of child");
    if (c->type == XML_ELEMENT_NODE && ElementDepth(parent) + SubtreeHeight(c) > kMaxElementDepth)
        return Fail(E_FAIL, "elements may not nest deeper than " + std::to_string(kMaxElementDepth) + " levels");
    // An element in no namespace below a default namespace declares so, or
    // it would join that namespace when the document is read back.
    if (c->type == XML_ELEMENT_NODE && c->ns == nullptr && parent->type == XML_ELEMENT_NODE) {
        xmlNsPtr inherited = xmlSearchNs(parent->doc, parent, nullptr);
        if (inherited && inherited->href && inherited->href[0] != '\0') {
            bool declared = false;
            for (xmlNsPtr d = c->nsDef; d; d = d->next)
                if (d->prefix == nullptr) declared = true;
            QuietErrors quiet;  // libxml2 would print its allocation failures
            if (!declared && xmlNewNs(c, AsXmlChars(""), nullptr) == nullptr)
                return Fail(E_OUTOFMEMORY, "cannot declare the empty namespace");
        }
    }
    if (c->type == XML_ELEMENT_NODE && !DeclareDefaultedNamespaces(c, parent, m_doc->state().namespaceDefaults))
        return Fail(E_OUTOFMEMORY, "cannot declare the namespaces the DTD gives the element");
    LinkLast(parent, c);
    NoteChildEdit(m_doc->state(), Document::State::ChildEdit::kAppend, parent, c);
    NoteAttached(m_doc, c);
    added = child;
    return S_OK;
}

HRESULT Node::removeChild(const Node& child, Node& removed) const {
    KORVAN_FAULT_POINT();
    QuietErrors quiet;  // libxml2 would print its allocation failures
    if (!m_raw || !child.m_raw) return EmptyReference();
    xmlNodePtr c = AsXml(child.m_raw);
    removed.Reset();
    if (IsNamespaceNode(c) || c->type == XML_ATTRIBUTE_NODE || c->parent != AsXml(m_raw))
        return Fail(E_INVALIDARG, "the node is not a child of this node");
    // Entity references in the tree point into the declaration's entities,
    // and attribute defaults and IDs rest on it: freed with a detached
    // declaration, they would dangle. It stays with its document.
    if (c->type == XML_DTD_NODE) return Fail(E_FAIL, "the document type declaration cannot be removed");
    HRESULT hr = KeepNamespacesOfBranch(c->doc, c);
    if (Failed(hr)) return hr;
    xmlNodePtr prev = c->prev, next = c->next;
    xmlUnlinkNode(c);
    NoteChildEdit(m_doc->state(), Document::State::ChildEdit::kRemove, m_raw, c, prev, next);
    removed = child;
    return S_OK;
}

HRESULT Node::QueryNode(Node& node) const {
    KORVAN_FAULT_POINT();
    if (!m_raw) return EmptyReference();
    node = *this;
    return S_OK;
}

namespace {
HRESULT QueryKind(const Node& self, Node& out, bool matches) {
    if (!matches) {
        out.Reset();
        return Fail(E_NOINTERFACE, "the node is not of that kind");
    }
    out = self;
    return S_OK;
}
}  // namespace

HRESULT Node::QueryElement(Node& element) const {
    KORVAN_FAULT_POINT();
    if (!m_raw) return EmptyReference();
    return QueryKind(*this, element, AsXml(m_raw)->type == XML_ELEMENT_NODE);
}

HRESULT Node::QueryAttribute(Node& attribute) const {
    KORVAN_FAULT_POINT();
    if (!m_raw) return EmptyReference();
    return QueryKind(*this, attribute, AsXml(m_raw)->type == XML_ATTRIBUTE_NODE);
}

HRESULT Node::QueryText(Node& text) const {
    KORVAN_FAULT_POINT();
    if (!m_raw) return EmptyReference();
    xmlElementType t = AsXml(m_raw)->type;
    return QueryKind(*this, text, t == XML_TEXT_NODE || t == XML_CDATA_SECTION_NODE);
}

HRESULT Node::setAttribute(const CString& name, const Variant& value) const {
    KORVAN_FAULT_POINT();
    QuietErrors quiet;  // libxml2 would print its allocation failures
    if (!m_raw) return EmptyReference();
    xmlNodePtr element = AsXml(m_raw);
    if (element->type != XML_ELEMENT_NODE) return Fail(E_NOINTERFACE, "the node is not an element");
    // A string is its own text. (The fault-injection build asks for the
    // text every time, so that its table sees the call.)
    CString converted;
    const CString* valueText = &value.text;
    if (value.kind != Variant::kString || kCallsCanFail) {
        HRESULT hr = VariantToText(value, converted);
        if (Failed(hr)) return hr;
        valueText = &converted;
    }
    EngineText text(*valueText);
    if (!IsXmlText(text.data(), text.size()))
        return Fail(E_INVALIDARG, "the value holds characters XML does not allow");
    // Engine text ends in a zero byte, so the name needs no copy to be one.
    EngineText qname(name);
    if (xmlAttrPtr existing = FindAttribute(element, qname.data()))
        return ReplaceContentWithText(m_doc, reinterpret_cast<xmlNodePtr>(existing), text);
    xmlAttrPtr attr = NewAttribute(element->doc, element, qname);
    const char* local = nullptr;
    bool xmlPrefix = false;
    if (attr == nullptr && IsAttributeName(qname, local, xmlPrefix))
        return Fail(E_OUTOFMEMORY, "cannot create the attribute '" + qname.str() + "'");
    if (attr == nullptr) return Fail(E_FAIL, "'" + qname.str() + "' is not a valid attribute name");
    Node hold(m_doc, attr);  // freed with its text if linking fails below
    xmlNodePtr fresh = nullptr;
    if (text.size() > 0 && (fresh = NewRawText(element->doc, text)) == nullptr)
        return Fail(E_OUTOFMEMORY, "cannot create a text node");
    if (fresh) LinkLast(reinterpret_cast<xmlNodePtr>(attr), fresh);
    Node replaced;
    // None of that name, as looked for above: nothing has changed since.
    return LinkAttribute(m_doc, element, attr, nullptr, replaced);
}

HRESULT Node::removeAttribute(const CString& name) const {
    KORVAN_FAULT_POINT();
    QuietErrors quiet;  // libxml2 would print its allocation failures
    if (!m_raw) return EmptyReference();
    xmlNodePtr element = AsXml(m_raw);
    if (element->type != XML_ELEMENT_NODE) return Fail(E_NOINTERFACE, "the node is not an element");
    EngineText qname(name);
    std::string key = qname.str();
    xmlAttrPtr attr = FindAttribute(element, key.c_str());
    if (attr == nullptr) return S_FALSE;
    HRESULT hr = KeepNamespacesOfBranch(element->doc, reinterpret_cast<xmlNodePtr>(attr));
    if (Failed(hr)) return hr;
    xmlUnlinkNode(reinterpret_cast<xmlNodePtr>(attr));
    NoteTreeChanged(m_doc);
    ReleaseIfUnreferenced(m_doc, reinterpret_cast<xmlNodePtr>(attr));
    return S_OK;
}

HRESULT Node::setAttributeNode(const Node& attribute, Node& replaced) const {
    KORVAN_FAULT_POINT();
    QuietErrors quiet;  // libxml2 would print its allocation failures
    if (!m_raw || !attribute.m_raw) return EmptyReference();
    xmlNodePtr element = AsXml(m_raw);
    xmlNodePtr a = AsXml(attribute.m_raw);
    replaced.Reset();
    if (element->type != XML_ELEMENT_NODE) return Fail(E_NOINTERFACE, "the node is not an element");
    if (a->type != XML_ATTRIBUTE_NODE || attribute.m_doc != m_doc || a->parent != nullptr)
        return Fail(E_INVALIDARG, "only a detached attribute of this document can be set");
    std::string key = QualifiedName(a);
    return LinkAttribute(m_doc, element, reinterpret_cast<xmlAttrPtr>(a), FindAttribute(element, key.c_str()),
                         replaced);
}

}  // namespace korvan::engine
