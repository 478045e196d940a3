// The engine-call layer: a small DOM over libxml2, serving this library only.
//
// Every operation returns a result code: S_OK, S_FALSE for "none" (no node, no
// list), or a negative code for a failure. Check() turns a failure into the
// exception _com_error; the exported classes decide per operation whether to
// test a code or let Check() raise it.
//
// Counting rules (the only place they are written down):
//  * Document, NodeList, AttributeMap and ParseError are counted objects, held
//    through Ref<>. Taking a Ref adds a reference, dropping it releases one.
//  * Node is a counted reference to one engine node. Each Node keeps the node
//    pinned and keeps its Document alive, so a node never outlives the storage
//    it needs and the storage never goes while a node refers into it.
//  * Lists and attribute maps keep their owner node (and so the document)
//    alive; static lists (XPath results) pin every node they hold.
//  * A node detached from the tree (removed, replaced, or created and never
//    attached) is freed together with its subtree as soon as no Node refers to
//    it or into it. The engine never frees a node that a Node may hold: where
//    libxml2 would free nodes on its own, the engine detaches them instead.
//
// No libxml2 type appears here; the implementation lives next to this file
// and in the engine's folders (see src/layers.txt). This is the one header
// of the engine that src/document, src/node and src/module include.
#ifndef KORVAN_ENGINE_ENGINE_H
#define KORVAN_ENGINE_ENGINE_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "Korvan.h"
#include "engine/RecordCache.h"
#include "engine/ThreadExit.h"

namespace korvan::engine {

// Node type codes, as the DOM numbers them.
enum NodeType : int {
    kElement = 1,
    kAttribute = 2,
    kText = 3,
    kCData = 4,
    kEntityReference = 5,
    kEntity = 6,
    kProcessingInstruction = 7,
    kComment = 8,
    kDocument = 9,
    kDocumentType = 10,
    kDocumentFragment = 11,
    kNotation = 12,
};

inline bool Succeeded(HRESULT hr) { return hr >= 0; }
inline bool Failed(HRESULT hr) { return hr < 0; }

// Raises _com_error for a failed code, with the engine's account of the
// failure on this thread when there is one.
[[noreturn]] void Raise(HRESULT hr);
// Raises _com_error with E_OUTOFMEMORY: how operations that let engine
// failures through report memory running out (std::bad_alloc inside).
[[noreturn]] void RaiseOutOfMemory();
// Records `text` as the account of a failure that a later Raise() reports,
// and returns `hr`.
HRESULT Fail(HRESULT hr, const char* text);
inline HRESULT Check(HRESULT hr) {
    if (hr < 0) Raise(hr);
    return hr;
}

// The engine's results must be looked at ([[nodiscard]]); these two mark the
// places that do not, on purpose, and say why.
// A read whose failure leaves its out-argument empty, and the caller reads
// empty as the answer: no attribute map, no owner document, an empty name or
// value, no parse error.
inline void EmptyOnFailure(HRESULT) {}
// A call whose outcome the operation's rule does not look at: it goes on the
// same way whether the engine did it or refused.
inline void OutcomeNotLookedAt(HRESULT) {}

// Whether engine calls can be made to fail one by one, as in the
// fault-injection build. Shortcuts that read the tree directly make no
// engine calls that could be made to fail; where they can fail, the
// exported classes take the long way through the calls instead.
#ifdef KORVAN_FAULT_INJECTION
constexpr bool kCallsCanFail = true;
#else
constexpr bool kCallsCanFail = false;
#endif

#if defined(KORVAN_FAULT_INJECTION) || defined(KORVAN_ALLOCATION_SEAM)
namespace fault {
// The tests' allocation seam (see FaultInjection.h), which the records
// behind the exported handles go through as well: counts one allocation of
// `size` bytes (0: not known); true when it is the one chosen to fail.
bool AllocationFails(std::size_t size = 0) noexcept;
}  // namespace fault
#endif

// What the engine keeps of earlier answers to give them again without
// working them out: the last selection by a path of names from the document
// (kLastSelection), and the counts and element positions of lists (kCounts).
// Always kept in the shipped library; the test builds can turn either off
// (FaultInjection.h), to hold the answers without it to the same.
enum class Memo { kLastSelection = 1, kCounts = 2 };
#if defined(KORVAN_FAULT_INJECTION) || defined(KORVAN_ALLOCATION_SEAM)
bool MemoKept(Memo memo) noexcept;
#else
constexpr bool MemoKept(Memo) noexcept { return true; }
#endif

// The engine's start-up: libxml2's one-time initialisation. Idempotent and
// safe from any thread.
void InitializeRuntime();
// Nothing to undo: libxml2's process-wide cleanup would break other users
// of libxml2 in the same process, so it is deliberately not called.
void ReleaseRuntime();

// While one lives on a thread, text crossing between the host and the
// engine on that thread shares one converter each way instead of opening
// and closing one per string: for operations that carry many strings
// across, such as a lookup by name that reads the name of every node of a
// list. The last one to go closes them.
class ConverterReuse {
public:
    ConverterReuse();
    ~ConverterReuse();
    ConverterReuse(const ConverterReuse&) = delete;
    ConverterReuse& operator=(const ConverterReuse&) = delete;
};

// Base of the engine's counted objects. Documents and everything that refers
// into them are used by one thread at a time, so the count is a plain int.
class Counted {
public:
    Counted() = default;
    Counted(const Counted&) = delete;
    Counted& operator=(const Counted&) = delete;
    void AddRef() noexcept { ++m_refs; }
    void Release() noexcept {
        if (--m_refs == 0) delete this;
    }
    // True when anything besides one holder refers to this object.
    bool IsShared() const noexcept { return m_refs > 1; }

protected:
    virtual ~Counted() = default;

private:
    int m_refs = 0;
};

template <class T>
class Ref {
public:
    Ref() = default;
    explicit Ref(T* object) : m_p(object) {
        if (m_p) m_p->AddRef();
    }
    Ref(const Ref& other) : m_p(other.m_p) {
        if (m_p) m_p->AddRef();
    }
    Ref(Ref&& other) noexcept : m_p(std::exchange(other.m_p, nullptr)) {}
    ~Ref() {
        if (m_p) m_p->Release();
    }
    Ref& operator=(const Ref& other) {  // NOLINT(bugprone-unhandled-self-assignment): copy and swap
        Ref(other).Swap(*this);         // take the new reference before dropping the old
        return *this;
    }
    Ref& operator=(Ref&& other) noexcept {
        Ref(std::move(other)).Swap(*this);
        return *this;
    }
    void Swap(Ref& other) noexcept { std::swap(m_p, other.m_p); }
    void Reset() { Ref().Swap(*this); }
    T* get() const { return m_p; }
    T* operator->() const { return m_p; }
    T& operator*() const { return *m_p; }
    explicit operator bool() const { return m_p != nullptr; }

private:
    T* m_p = nullptr;
};

// A value handed back by the engine: nothing, or a string, or an integer.
struct Variant {
    enum Kind { kEmpty, kNull, kString, kInt } kind = kEmpty;
    CString text;
    int32_t number = 0;

    static Variant String(CString s) {
        Variant v;
        v.kind = kString;
        v.text = std::move(s);
        return v;
    }
    static Variant Int(int32_t n) {
        Variant v;
        v.kind = kInt;
        v.number = n;
        return v;
    }
};

// Turns any variant into text: strings as they are, integers in decimal.
[[nodiscard]] HRESULT VariantToText(const Variant& value, CString& text);

class Document;
class NodeList;
class AttributeMap;
class ParseError;

// A counted reference to one engine node, or empty.
class Node {
public:
    Node() = default;
    Node(const Node& other) noexcept;
    // The moves copy the two words one at a time: handed on through a
    // temporary, as a swap does, the compiler reads them back as one wide
    // load that waits for the two stores before it to reach memory.
    Node(Node&& other) noexcept : m_doc(other.m_doc), m_raw(other.m_raw) {
        other.m_doc = nullptr;
        other.m_raw = nullptr;
    }
    ~Node() {
        if (m_raw) Drop();
    }
    Node& operator=(const Node& other) {
        Node(other).Swap(*this);
        return *this;
    }
    Node& operator=(Node&& other) noexcept {
        Document* doc = other.m_doc;
        void* raw = other.m_raw;
        other.m_doc = nullptr;
        other.m_raw = nullptr;
        if (m_raw) Drop();  // after `other` let go, so moving into itself keeps the node
        m_doc = doc;
        m_raw = raw;
        return *this;
    }
    void Swap(Node& other) noexcept {
        std::swap(m_doc, other.m_doc);
        std::swap(m_raw, other.m_raw);
    }
    void Reset() { Node().Swap(*this); }
    bool IsEmpty() const { return m_raw == nullptr; }
    explicit operator bool() const { return m_raw != nullptr; }
    bool SameNode(const Node& other) const { return m_raw == other.m_raw; }

    // Node properties.
    [[nodiscard]] HRESULT get_nodeType(int& type) const;
    [[nodiscard]] HRESULT get_nodeName(CString& name) const;
    [[nodiscard]] HRESULT get_nodeValue(Variant& value) const;
    [[nodiscard]] HRESULT get_text(CString& text) const;
    [[nodiscard]] HRESULT put_text(const CString& value) const;
    [[nodiscard]] HRESULT get_xml(CString& markup) const;
    [[nodiscard]] HRESULT get_parentNode(Node& parent) const;
    [[nodiscard]] HRESULT get_childNodes(Ref<NodeList>& children) const;
    [[nodiscard]] HRESULT get_attributes(Ref<AttributeMap>& attributes) const;
    [[nodiscard]] HRESULT get_ownerDocument(Ref<Document>& document) const;

    // Tree edits.
    [[nodiscard]] HRESULT appendChild(const Node& child, Node& added) const;
    [[nodiscard]] HRESULT removeChild(const Node& child, Node& removed) const;

    // XPath 1.0 with this node as the context node.
    [[nodiscard]] HRESULT selectSingleNode(const CString& expression, Node& result) const;
    [[nodiscard]] HRESULT selectNodes(const CString& expression, Ref<NodeList>& result) const;

    // Direct reads for the commonest questions, answered from the tree
    // with no list, attribute map or variant on the way.
    // The text of the first child of type text, as a walk over the child
    // list finds it; S_FALSE when there is none.
    [[nodiscard]] HRESULT ReadFirstText(CString& text) const;
    // The value of the attribute `name` of an element, as its attribute
    // map's getNamedItem and the attribute's nodeValue give it; S_FALSE
    // when the node is not an element or carries no such attribute.
    [[nodiscard]] HRESULT ReadAttribute(const CString& name, CString& value) const;

    // Interface queries: S_OK with the same node when it is of that kind,
    // E_NOINTERFACE when it is not.
    [[nodiscard]] HRESULT QueryNode(Node& node) const;
    [[nodiscard]] HRESULT QueryElement(Node& element) const;
    [[nodiscard]] HRESULT QueryAttribute(Node& attribute) const;
    [[nodiscard]] HRESULT QueryText(Node& text) const;

    // Element operations.
    [[nodiscard]] HRESULT setAttribute(const CString& name, const Variant& value) const;
    [[nodiscard]] HRESULT removeAttribute(const CString& name) const;
    [[nodiscard]] HRESULT setAttributeNode(const Node& attribute, Node& replaced) const;

    // For the engine's own files only.
    Node(Document* document, void* raw) noexcept;  // takes a new reference
    // Refers to `raw` instead, with a new reference (taken before the old
    // one goes, which may have been all that kept the document).
    void Reset(Document* document, void* raw) noexcept {
        if (m_raw == nullptr) {  // nothing to let go of: the common case of a new result
            m_doc = document;
            m_raw = raw;
            if (m_raw) Take();
            return;
        }
        Node fresh(document, raw);
        Swap(fresh);
    }
    Document* document() const { return m_doc; }
    void* raw() const { return m_raw; }

private:
    // Taking and dropping a reference is inline (below): handles are made
    // and dropped for every node a walk hands out. Only the last pin on a
    // node goes out of line, to free what nothing holds any more.
    void Take() noexcept;
    void Drop() noexcept;
    void DropLastPin() noexcept;
    Document* m_doc = nullptr;
    void* m_raw = nullptr;
};

// An ordered list of nodes: a node's live child list or a static XPath result.
class NodeList : public Counted {
public:
    [[nodiscard]] virtual HRESULT get_length(int32_t& length) = 0;
    [[nodiscard]] virtual HRESULT get_item(int32_t index, Node& node) = 0;  // S_FALSE out of range
    [[nodiscard]] virtual HRESULT nextNode(Node& node) = 0;                 // S_FALSE at the end
    [[nodiscard]] virtual HRESULT reset() = 0;
    // nextNode until it hands out an element node (or reaches the end),
    // without handing out what it passes over.
    [[nodiscard]] virtual HRESULT NextElement(Node& node) = 0;

    // The positions of the list's element nodes, in ascending order, read
    // straight from the tree: what stepping through the list with
    // get_length, get_item and get_nodeType finds, without a reference per
    // node. Lists over the same nodes at the same change count may share
    // one array, so no holder changes an array that is shared; one held by
    // `positions` alone is refilled in place, keeping its storage.
    virtual void ElementPositions(std::shared_ptr<std::vector<int32_t>>& positions) = 0;
    // A number that moves on with every edit that could change what the
    // list holds: while it stays, so do the list's nodes and positions.
    virtual uint64_t ChangeCount() const = 0;
};

// The attributes of an element, live, in document order.
class AttributeMap : public Counted {
public:
    [[nodiscard]] virtual HRESULT get_length(int32_t& length) = 0;
    [[nodiscard]] virtual HRESULT get_item(int32_t index, Node& attribute) = 0;            // S_FALSE out of range
    [[nodiscard]] virtual HRESULT getNamedItem(const CString& name, Node& attribute) = 0;  // S_FALSE when absent
};

// The outcome of the last load or loadXML of a document.
class ParseError : public Counted {
public:
    [[nodiscard]] virtual HRESULT get_errorCode(int32_t& code) = 0;  // 0 when the load succeeded
    [[nodiscard]] virtual HRESULT get_reason(CString& reason) = 0;
    [[nodiscard]] virtual HRESULT get_line(int32_t& line) = 0;
    [[nodiscard]] virtual HRESULT get_linepos(int32_t& column) = 0;
};

// One engine document.
class Document : public Counted {
public:
    // A new, empty document.
    [[nodiscard]] static HRESULT Create(Ref<Document>& document);
    // Whether opening `path` starts a new document instead of loading one:
    // nothing is there, or a folder is. Anything else is for load, whose
    // failure then says why. Opens, creates and changes nothing.
    static bool StartsNewDocument(const CString& path);

    // `parsed` tells whether the text was read as a whole document. A failed
    // parse leaves the document empty, with the parse error to describe it.
    [[nodiscard]] HRESULT load(const CString& path, bool& parsed);
    [[nodiscard]] HRESULT loadXML(const CString& text, bool& parsed);
    [[nodiscard]] HRESULT save(const CString& path);
    [[nodiscard]] HRESULT get_xml(CString& text);
    [[nodiscard]] HRESULT get_parseError(Ref<ParseError>& error);

    [[nodiscard]] HRESULT get_documentElement(Node& root);           // S_FALSE when there is none
    [[nodiscard]] HRESULT putref_documentElement(const Node& root);  // the old root leaves the tree
    [[nodiscard]] HRESULT createProcessingInstruction(const CString& target, const CString& data, Node& node);
    [[nodiscard]] HRESULT createNode(const Variant& type, const CString& name, const CString& namespaceURI, Node& node);
    [[nodiscard]] HRESULT createTextNode(const CString& text, Node& node);
    [[nodiscard]] HRESULT QueryNode(Node& node);  // the document node itself

    struct State;  // libxml2 storage; defined by the engine's files
    State& state() { return *m_state; }

private:
    Document();
    ~Document() override;
    std::unique_ptr<State> m_state;
};

// Where a node keeps its pin count: a pointer-sized word that libxml2 leaves
// to the application. It is the first word of every node kind, except for
// the namespace nodes XPath hands out (held as the engine's own copies),
// which keep it in their fifth; the second word tells the two apart.
// Lifetime.cpp checks this layout against libxml2's headers at compile time.
// Every kind but the namespace node keeps its parent in the sixth word.
constexpr int kNamespaceNodeKind = 18;
inline bool IsNamespaceWords(void** words) noexcept {
    int kind;
    std::memcpy(&kind, words + 1, sizeof kind);
    return kind == kNamespaceNodeKind;
}
inline void** PinWord(void* raw) noexcept {
    void** words = static_cast<void**>(raw);
    return IsNamespaceWords(words) ? words + 4 : words;
}
// True when the node's parent is pinned: dropping the node's last pin then
// frees nothing, since what is held keeps its whole branch.
inline bool ParentOfTreeNodePinned(void** words) noexcept {  // any kind but the namespace node
    void* parent = words[5];
    return parent != nullptr && *static_cast<void**>(parent) != nullptr;
}

inline void Node::Take() noexcept {
    void** word = PinWord(m_raw);
    *word = reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(*word) + 1);
    m_doc->AddRef();
}

inline void Node::Drop() noexcept {
    void** words = static_cast<void**>(m_raw);
    const bool namespaceNode = IsNamespaceWords(words);
    void** word = namespaceNode ? words + 4 : words;
    uintptr_t left = reinterpret_cast<uintptr_t>(*word) - 1;
    *word = reinterpret_cast<void*>(left);
    // The kind is read once, before the count is written: read after, the
    // compiler must load it again in case the write changed it.
    if (left == 0 && (namespaceNode || !ParentOfTreeNodePinned(words))) return DropLastPin();
    Document* doc = m_doc;
    m_raw = nullptr;
    m_doc = nullptr;
    doc->Release();
}

inline Node::Node(Document* document, void* raw) noexcept : m_doc(document), m_raw(raw) {
    if (m_raw) Take();
}

inline Node::Node(const Node& other) noexcept : m_doc(other.m_doc), m_raw(other.m_raw) {
    if (m_raw) Take();
}

}  // namespace korvan::engine

#endif  // KORVAN_ENGINE_ENGINE_H
