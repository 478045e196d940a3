/// @file
/// Korvan: read, edit, query (XPath 1.0) and write XML documents through
/// three small handle classes, and convert scalar values to text and back.
///
/// This is the only header a host includes, and the reference for every call:
/// the comment above each one says what it returns, what a failure returns,
/// whether it raises, and what a failure leaves in each out-argument.
/// Link with -lKorvan.
///
/// Rules a host can rely on:
///  * Every `int` operation returns 1 for success and 0 for failure; the two
///    counts return -1 for a null handle. An operation that yields a node or a
///    list returns a new handle, and a null handle (IsNull() == 1) when there
///    is nothing to return.
///  * A call marked "Never raises." turns every failure into its failure
///    result. A call marked "Raises _com_error" lets the engine failures it
///    names reach the caller as `_com_error` (Error() gives the negative
///    result code, Description() the engine's account), and catches the rest.
///  * Memory running out is an engine failure like any other: a call that
///    raises raises `_com_error` with E_OUTOFMEMORY, any other returns its
///    failure result. A handle that cannot get memory for its record is a null
///    handle (a CXMLDocment then holds no document and cannot open one).
///  * After a failure, whatever the engine had already done stays done:
///    nothing is rolled back.
///  * An out-argument (`CString&`, or a converter's value reference) is either
///    emptied first, and so empty after every failure, or written only on
///    success, and so left as the caller had it; each comment says which.
///  * Handles are values: copy, assign and destroy them freely. Node and list
///    handles stay valid after their document is closed, reopened or destroyed.
///  * Text crosses the interface in the character set of the process's
///    LC_CTYPE locale (the C/POSIX locale counts as UTF-8).
///  * Nothing is ever printed.
///  * One document, with every handle taken from it, is used by one thread at
///    a time. Different documents may be used on different threads.

/// @mainpage
/// Korvan reads, edits, queries (XPath 1.0) and writes XML documents through
/// three handle classes, CXMLDocment, CXMLNode and CXMLNodes, and converts
/// values to text and back with the @ref conversion "conversion functions".
/// Korvan.h is the one header a host includes; its description gives the
/// rules every call follows, and the comment of each call what it returns,
/// what a failure returns and leaves behind, and whether it raises.
#ifndef KORVAN_H
#define KORVAN_H

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "KorvanVersion.h"

/// @cond KORVAN_HEADER_INTERNALS
// KORVAN_API marks what libKorvan.so exports. KORVAN_INLINE marks the inline
// conveniences declared inside the exported classes: they are compiled into
// each host, never into the library's symbol table, so they stay hidden
// wherever a copy of one is emitted (the classes' default visibility would
// otherwise carry them into the dynamic symbol table of whatever shared
// object uses them, the library included).
#if defined(__GNUC__)
#define KORVAN_API __attribute__((visibility("default")))
#define KORVAN_INLINE __attribute__((visibility("hidden")))
#define KORVAN_PRINTF_LIKE(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define KORVAN_API
#define KORVAN_INLINE
#define KORVAN_PRINTF_LIKE(fmt, args)
#endif
/// @endcond

// ---------------------------------------------------------------------------
// Result codes
// ---------------------------------------------------------------------------

/// An engine result code, as _com_error::Error() gives it: 32 bits, negative
/// for a failure.
typedef int32_t HRESULT;

/// @name Result codes
/// Each is defined here unless the host has defined it already.
///@{
#ifndef S_OK
constexpr HRESULT S_OK = 0;  ///< Success.
#endif
#ifndef S_FALSE
constexpr HRESULT S_FALSE = 1;  ///< Success, with nothing to give back.
#endif
#ifndef E_NOTIMPL
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);  ///< Not supported.
#endif
#ifndef E_NOINTERFACE
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);  ///< Not a node of the kind asked for.
#endif
#ifndef E_POINTER
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);  ///< A call on an empty reference.
#endif
#ifndef E_FAIL
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);  ///< An unspecified failure.
#endif
#ifndef E_OUTOFMEMORY
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);  ///< Memory ran out.
#endif
#ifndef E_INVALIDARG
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);  ///< An argument the engine refuses.
#endif
///@}

// ---------------------------------------------------------------------------
/// CString: an 8-bit string with value semantics.
// ---------------------------------------------------------------------------

class CString {
public:
    /// The empty string.
    CString() = default;
    /// The text up to its terminating zero; a null pointer gives "".
    CString(const char* text) : m_text(text ? text : "") {}  // NOLINT: implicit by design
    /// The first `length` bytes at `text`, zero bytes included; a null
    /// pointer or a length below 1 gives "".
    CString(const char* text, int length)
        : m_text(text ? text : "", text && length > 0 ? static_cast<size_t>(length) : 0) {}
    /// From the standard strings, whole: paths, names and values held in a
    /// std::string pass straight to any operation that takes a CString.
    ///@{
    CString(std::string text) : m_text(std::move(text)) {}  // NOLINT: implicit by design
    CString(std::string_view text) : m_text(text) {}        // NOLINT: implicit by design
    ///@}
    /// Copies and moves, of every byte.
    ///@{
    CString(const CString&) = default;
    CString(CString&&) noexcept = default;
    CString& operator=(const CString&) = default;
    CString& operator=(CString&&) noexcept = default;
    ///@}
    /// Replaces the content with the text up to its terminating zero; a null
    /// pointer gives "".
    CString& operator=(const char* text) {
        m_text.assign(text ? text : "");
        return *this;
    }

    /// The number of bytes, zero bytes within the text included.
    int GetLength() const { return static_cast<int>(m_text.size()); }
    /// Whether the string has no bytes.
    bool IsEmpty() const { return m_text.empty(); }
    /// Makes the string empty.
    void Empty() { m_text.clear(); }
    /// The bytes, followed by a terminating zero; valid until the string
    /// next changes or goes.
    ///@{
    const char* GetString() const { return m_text.c_str(); }
    operator const char*() const { return m_text.c_str(); }  // NOLINT: implicit by design
    ///@}
    /// A std::string copy of all GetLength() bytes. Named rather than
    /// implicit, since an implicit one would make std::string(CString)
    /// ambiguous with the conversion to const char*.
    std::string str() const { return m_text; }

    /// Replaces the content with `length` bytes starting at `text`.
    void SetString(const char* text, int length) {
        if (text == nullptr || length <= 0)
            m_text.clear();
        else
            m_text.assign(text, static_cast<size_t>(length));
    }

    /// printf-style formatting; the output may be of any length.
    ///@{
    void Format(const char* format, ...) KORVAN_PRINTF_LIKE(2, 3) {
        va_list args;
        va_start(args, format);
        FormatV(format, args);
        va_end(args);
    }
    void FormatV(const char* format, va_list args) KORVAN_PRINTF_LIKE(2, 0) {
        if (format == nullptr) {  // formats to nothing
            m_text.clear();
            return;
        }
        char small[256];
        va_list copy;
        va_copy(copy, args);
        int needed = std::vsnprintf(small, sizeof small, format, copy);
        va_end(copy);
        if (needed < 0) {
            m_text.clear();
        } else if (static_cast<size_t>(needed) < sizeof small) {
            m_text.assign(small, static_cast<size_t>(needed));
        } else {
            std::string out(static_cast<size_t>(needed) + 1, '\0');
            std::vsnprintf(&out[0], out.size(), format, args);
            out.resize(static_cast<size_t>(needed));
            m_text.swap(out);
        }
    }
    ///@}

    /// Appends the other text (a null pointer appends nothing).
    ///@{
    CString& operator+=(const CString& other) {
        m_text += other.m_text;
        return *this;
    }
    CString& operator+=(const char* text) {
        if (text) m_text += text;
        return *this;
    }
    CString& operator+=(char c) {
        m_text += c;
        return *this;
    }
    ///@}

    /// The two texts, one after the other.
    ///@{
    friend CString operator+(const CString& a, const CString& b) {
        CString r(a);
        r += b;
        return r;
    }
    friend CString operator+(const CString& a, const char* b) {
        CString r(a);
        r += b;
        return r;
    }
    friend CString operator+(const char* a, const CString& b) {
        CString r(a);
        r += b;
        return r;
    }
    ///@}
    /// Byte for byte; a null pointer compares as "".
    ///@{
    friend bool operator==(const CString& a, const CString& b) { return a.m_text == b.m_text; }
    friend bool operator==(const CString& a, const char* b) { return a.m_text == (b ? b : ""); }
    friend bool operator==(const char* a, const CString& b) { return b == a; }
    friend bool operator!=(const CString& a, const CString& b) { return !(a == b); }
    friend bool operator!=(const CString& a, const char* b) { return !(a == b); }
    friend bool operator!=(const char* a, const CString& b) { return !(b == a); }
    ///@}

private:
    std::string m_text;
};

// ---------------------------------------------------------------------------
// GUID
// ---------------------------------------------------------------------------

#ifndef GUID_DEFINED
#define GUID_DEFINED
/// GUID: the 16-byte identifier. Defined here unless the host has defined it
/// already (GUID_DEFINED).
struct GUID {
    uint32_t Data1;    ///< The first 8 hexadecimal digits of the text form.
    uint16_t Data2;    ///< The next 4.
    uint16_t Data3;    ///< The next 4.
    uint8_t Data4[8];  ///< The last 16, two for each byte in order.
};
#endif

// ---------------------------------------------------------------------------
/// _com_error: what an engine failure raises.
// ---------------------------------------------------------------------------

class _com_error : public std::exception {
public:
    /// Never throws, so that it can report memory running out: without room
    /// for its texts it carries the code alone.
    explicit _com_error(HRESULT hr, const char* description = nullptr) noexcept : m_hr(hr) {
        try {
            m_description = description ? description : "";
            char code[48];
            std::snprintf(code, sizeof code, "engine error 0x%08X", static_cast<unsigned>(hr));
            m_what = code;
            if (!m_description.empty()) {
                m_what += ": ";
                m_what += m_description;
            }
        } catch (...) {
            m_description.clear();
            m_what.clear();
        }
    }
    /// Copies never throw either: without room for the texts, the copy
    /// carries the code alone.
    ///@{
    _com_error(const _com_error& other) noexcept : std::exception(other), m_hr(other.m_hr) { CopyTexts(other); }
    _com_error& operator=(const _com_error& other) noexcept {
        if (this != &other) {
            m_hr = other.m_hr;
            CopyTexts(other);
        }
        return *this;
    }
    ///@}
    /// The engine's 32-bit result code (negative for a failure).
    HRESULT Error() const noexcept { return m_hr; }
    /// The engine's own account of the failure, or "" when it gave none.
    const char* Description() const noexcept { return m_description.c_str(); }
    /// The code and the account in one text, "engine error 0x80004005: ..."
    /// (just "engine error" when there was no room for it).
    const char* what() const noexcept override { return m_what.empty() ? "engine error" : m_what.c_str(); }

private:
    void CopyTexts(const _com_error& other) noexcept {
        try {
            m_description = other.m_description;
            m_what = other.m_what;
        } catch (...) {
            m_description.clear();
            m_what.clear();
        }
    }

    HRESULT m_hr;
    std::string m_description;
    std::string m_what;
};

/// @cond KORVAN_HEADER_INTERNALS
// Private records behind the handles; hosts never see their fields.
class Ci_XMLDocment;
namespace korvan {
class NodeRecord;
class ListRecord;
}  // namespace korvan
/// @endcond

class CXMLNodes;
class CXMLNodesIterator;

// ---------------------------------------------------------------------------
/// CXMLNode: a handle to one node (normally an element).
// ---------------------------------------------------------------------------

class KORVAN_API CXMLNode {
public:
    /// A null handle; copies refer to the same node (or none), each through a
    /// reference of its own. Never raises.
    ///@{
    CXMLNode();
    CXMLNode(const CXMLNode& other);
    ~CXMLNode();
    CXMLNode& operator=(const CXMLNode& other);
    ///@}

    /// Inline, in the host: assigning a handle that is about to go, such as
    /// a call's result (`n = list.Next()`), trades nodes with it instead of
    /// taking a reference for this handle and dropping the other's; the
    /// other then holds this handle's former node (or none) until it goes.
    /// Never raises.
    KORVAN_INLINE CXMLNode& operator=(CXMLNode&& other) noexcept;

    /// 1 for a handle on no node, else 0. Never raises.
    int IsNull();
    /// The node's name: an element's or attribute's name as written, prefix
    /// included; "#text", "#cdata-section", "#comment" or "#document" for those
    /// kinds; an instruction's target. 0 for a null handle, with `name`
    /// untouched, and when the name cannot be read, with `name` emptied.
    /// Raises _com_error only when memory for the name runs out (`name` is
    /// then empty).
    int GetName(CString& name);
    /// The text of the first text child; CDATA sections, comments and the text
    /// of descendants do not count. `text` is emptied first, and stays empty on
    /// 0: a null handle, no text child, or a text that cannot be read.
    /// Raises _com_error when the child list cannot be walked.
    int GetValue(CString& text);
    /// Replaces the text of the first text child, or appends a new text child
    /// after all children when there is none (also for ""). 0 for a null
    /// handle, a node with no owner document (the document node), a node that
    /// cannot hold text, or text that XML does not allow. Never raises.
    int SetValue(CString text);
    /// The markup of the node and everything below it, without a declaration.
    /// `markup` is emptied first, and stays empty on 0 (a null handle, an
    /// engine failure). Never raises.
    int GetXML(CString& markup);
    /// Detaches the node, with everything below it, from its parent; the handle
    /// stays bound to the detached node. 0 for a null handle or a node without
    /// a parent (already removed, an attribute, the document node).
    /// Raises _com_error when the engine refuses the removal (the document
    /// type declaration stays).
    int Remove();
    /// The parent (the document node, for the root element), or a null handle
    /// for a null handle, a detached node, an attribute or the document node.
    /// Never raises.
    CXMLNode GetParent();

    /// 1 if at least one child is an element; 0 for a null handle and when
    /// every child is text, a comment, CDATA or an instruction.
    /// Raises _com_error when the child list cannot be walked.
    int HasChilds();
    /// The first node, in document order, that the XPath 1.0 `expression`
    /// selects with this node as the context. A plain name selects the first
    /// child element of exactly that name, in no namespace. A null handle when
    /// nothing matches, for a null handle, for an expression the engine
    /// rejects (bad syntax, a namespace prefix, beyond a limit), and for one
    /// whose result is a number, a string or a boolean rather than nodes
    /// (`count(item)`, `string(.)`). Never raises.
    CXMLNode GetChild(CString expression);
    /// The live list of every child node, of every kind, in document order
    /// (counting, indexing and Next see its elements only). A null list handle
    /// for a null handle or when the child list cannot be read. Never raises.
    CXMLNodes GetChilds();
    /// Appends a new element in no namespace, holding `text`, after all
    /// children, and returns a handle on it. A null handle, with nothing added,
    /// for a null handle, a node with no owner document (the document node), a
    /// name the engine refuses (empty, not an XML name, with a prefix), text
    /// that XML does not allow, or a node that cannot take children.
    /// Never raises.
    CXMLNode AddChild(CString name, CString text);
    /// Removes `child` from this node's children; `child` stays bound to the
    /// detached node. 0 for a null handle.
    /// Raises _com_error, changing nothing, when `child` is a null handle or
    /// not a child of this node (a grandchild, a node of another document, a
    /// node already removed).
    int RemoveChild(CXMLNode& child);
    /// Removes every child element; text, comments and the other children
    /// stay. 1 also when there was none; 0 for a null handle, or when the
    /// child list cannot be read.
    /// Raises _com_error when the walk or a removal fails; the removals made
    /// before it stay made.
    int RemoveChilds();

    /// Adds a new attribute `name` with `value`, in place of one of that name.
    /// 0 for a null handle, a node that is not an element, a name the engine
    /// refuses (not an XML name, "xmlns", a prefix other than xml:) or a value
    /// that XML does not allow. Never raises.
    int AddAttribute(CString name, CString value);
    /// Sets the attribute `name` (as GetName gives it) to `value`: the value
    /// of one of that name is replaced in place, whatever its prefix, so an
    /// attribute the document already has as p:a takes a new value here
    /// (AddAttribute refuses that name). Otherwise a new attribute is added
    /// as AddAttribute adds it, with the same rules for its name. 0 for a null
    /// handle, a node that is not an element, a new attribute's name the
    /// engine refuses, or a value that XML does not allow. Never raises.
    int SetAttribute(CString name, CString value);
    /// Removes every attribute. 1 also when there was none; 0 for a null
    /// handle or a node that is not an element.
    /// Raises _com_error when the attributes cannot be read or one cannot be
    /// removed; the removals made before it stay made.
    int DelAttributes();
    /// Removes the attribute `name` (as GetName gives it); 1 also when there
    /// is none. 0 for a null handle, a node that is not an element, or a
    /// removal the engine refuses.
    /// Raises _com_error only when the engine fails to tell whether the node
    /// is an element.
    int DelAttribute(CString name);
    /// The number of attributes (namespace declarations are not attributes);
    /// 0 for a node that has none (text, comments, the document node), -1 for
    /// a null handle.
    /// Raises _com_error when the attributes cannot be counted.
    int32_t GetAttributeCount();
    /// The name and value of the index-th attribute, from 0, in document order.
    /// Both out-arguments are emptied first, and stay empty on 0: an index
    /// below 0 or not below the count, a null handle, no attributes.
    /// Raises _com_error when the attributes cannot be read or the value
    /// cannot be made text; `name` may then hold the attribute's name.
    int GetAttribute(int32_t index, CString& name, CString& value);
    /// The value of the attribute `name` (as GetName gives it). 0 for a null
    /// handle, no such attribute, or an engine failure; `value` is written
    /// only on success. Never raises.
    int GetAttribute(CString name, CString& value);

    /// Inline, in the host (see @ref const_handles "Const handles" below):
    /// `if (node)`, and the readers on a const handle.
    ///@{
    KORVAN_INLINE explicit operator bool() { return !IsNull(); }
    KORVAN_INLINE explicit operator bool() const { return !IsNull(); }
    KORVAN_INLINE int IsNull() const;
    KORVAN_INLINE int GetName(CString& name) const;
    KORVAN_INLINE int GetValue(CString& text) const;
    KORVAN_INLINE int GetXML(CString& markup) const;
    KORVAN_INLINE CXMLNode GetParent() const;
    KORVAN_INLINE int HasChilds() const;
    KORVAN_INLINE CXMLNode GetChild(CString expression) const;
    KORVAN_INLINE CXMLNodes GetChilds() const;
    KORVAN_INLINE int32_t GetAttributeCount() const;
    KORVAN_INLINE int GetAttribute(int32_t index, CString& name, CString& value) const;
    KORVAN_INLINE int GetAttribute(CString name, CString& value) const;
    ///@}

private:
    friend class korvan::NodeRecord;
    korvan::NodeRecord* m_pRecord;
};

// ---------------------------------------------------------------------------
/// CXMLNodes: a handle to an ordered list of nodes: an XPath result, or an
/// element's live child list. Counting, indexing and the cursor see element
/// nodes only; lookup by name sees every node. No list operation catches
/// engine failures.
// ---------------------------------------------------------------------------

class KORVAN_API CXMLNodes {
public:
    /// A null list handle; copies share one list and its cursor, each through
    /// a reference of its own. Never raises.
    ///@{
    CXMLNodes();
    CXMLNodes(const CXMLNodes& other);
    ~CXMLNodes();
    CXMLNodes& operator=(const CXMLNodes& other);
    ///@}

    /// 1 for a handle on no list, else 0; a list without nodes is not null.
    /// Never raises.
    int IsNull();
    /// The number of element nodes in the list; -1 for a null list handle.
    /// Raises _com_error when the list cannot be read.
    int32_t GetCount();
    /// The index-th element node, from 0, or a null handle for an index below
    /// 0 or not below the count, and for a null list handle.
    /// Raises _com_error when the list cannot be read.
    ///@{
    CXMLNode GetItem(int32_t index);
    CXMLNode operator[](int32_t index);
    ///@}
    /// The first node of any kind whose name (as GetName gives it) is exactly
    /// `name`, or a null handle.
    /// Raises _com_error when the list cannot be read.
    ///@{
    CXMLNode GetItem(CString name);
    CXMLNode operator[](CString name);
    ///@}
    /// Rewinds the cursor that every copy of this list shares; 0 for a null
    /// list handle.
    /// Raises _com_error when the engine cannot rewind it.
    int Reset();
    /// The next element node after the shared cursor, or a null handle at the
    /// end (again on every call until Reset) and for a null list handle.
    /// Raises _com_error when the list cannot be read.
    CXMLNode Next();

    /// Inline, in the host: `if (list)`, `for (CXMLNode n : list)` (see
    /// CXMLNodesIterator below), and the count on a const handle.
    ///@{
    using iterator = CXMLNodesIterator;
    using const_iterator = CXMLNodesIterator;
    KORVAN_INLINE explicit operator bool() { return !IsNull(); }
    KORVAN_INLINE explicit operator bool() const { return !IsNull(); }
    KORVAN_INLINE int IsNull() const;
    KORVAN_INLINE int32_t GetCount() const;
    KORVAN_INLINE CXMLNodesIterator begin() const;
    KORVAN_INLINE CXMLNodesIterator end() const;
    ///@}

private:
    friend class korvan::ListRecord;
    korvan::ListRecord* m_pRecord;
};

// ---------------------------------------------------------------------------
/// CXMLNodesIterator: what `for (CXMLNode n : list)` walks.
///
/// begin() takes a copy of the list handle and counts the list once; the walk
/// then hands out GetItem(0) ... GetItem(count - 1) of that copy, exactly as
/// this loop would:
///
///     for (int32_t i = 0, n = list.GetCount(); i < n; ++i) list.GetItem(i);
///
/// So the walk costs one count plus one step per element, and it never
/// moves the cursor that Next and Reset share. Edits made during the walk act
/// as they do on that loop: elements added to a child list are not reached,
/// and where the list has become shorter, GetItem's null handle shows up.
///
/// The copy lives in the iterator (shared by its copies), so walking the list
/// a call returns, `for (CXMLNode n : doc.SelectNodes("//item"))`, is safe.
/// An input iterator: dereferencing gives a new handle by value.
// ---------------------------------------------------------------------------

class CXMLNodesIterator {
public:
    /// The standard iterator types: an input iterator over CXMLNode values.
    ///@{
    using iterator_category = std::input_iterator_tag;
    using value_type = CXMLNode;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = CXMLNode;
    ///@}

    CXMLNodesIterator() = default;  ///< The end of every walk.

    /// At the end, or past it, a null handle rather than undefined behaviour.
    CXMLNode operator*() const { return m_walk ? m_walk->list.GetItem(m_index) : CXMLNode(); }
    /// On to the next index of the walk; the list is not read.
    ///@{
    CXMLNodesIterator& operator++() {
        ++m_index;
        return *this;
    }
    CXMLNodesIterator operator++(int) {
        CXMLNodesIterator before = *this;
        ++m_index;
        return before;
    }
    ///@}
    /// Equal when both are at the end of their walks (or past it), or when
    /// both are at the same index of one walk.
    ///@{
    friend bool operator==(const CXMLNodesIterator& a, const CXMLNodesIterator& b) {
        if (a.AtEnd() || b.AtEnd()) return a.AtEnd() == b.AtEnd();
        return a.m_walk == b.m_walk && a.m_index == b.m_index;
    }
    friend bool operator!=(const CXMLNodesIterator& a, const CXMLNodesIterator& b) { return !(a == b); }
    ///@}

private:
    friend class CXMLNodes;
    struct Walk {
        explicit Walk(const CXMLNodes& source) : list(source), count(list.GetCount()) {}
        CXMLNodes list;
        int32_t count;  // -1 for a null list: no steps
    };
    explicit CXMLNodesIterator(const CXMLNodes& list) : m_walk(std::make_shared<Walk>(list)) {}
    bool AtEnd() const { return !m_walk || m_index >= m_walk->count; }

    std::shared_ptr<Walk> m_walk;
    int32_t m_index = 0;
};

inline CXMLNodesIterator CXMLNodes::begin() const { return CXMLNodesIterator(*this); }
inline CXMLNodesIterator CXMLNodes::end() const { return CXMLNodesIterator(); }

// Assigning a handle that goes right after (see operator= above).
inline CXMLNode& CXMLNode::operator=(CXMLNode&& other) noexcept {
    std::swap(m_pRecord, other.m_pRecord);
    return *this;
}

// ---------------------------------------------------------------------------
/// @page const_handles Const handles
///
/// The exported members are all non-const, and stay so: they are the
/// library's fixed interface. A const handle still reads: each const reader
/// below runs the exported member on a copy of the handle (a copy costs one
/// counted reference), so a host can hold and pass `const CXMLNode&`. Constness
/// is shallow, as on a pointer: the node itself can still be edited through
/// any non-const copy of the handle. Editing members have no const form.
///
/// A const list offers its count, `if (list)` and the range-for. It has no
/// const GetItem: a copy of a list handle starts with an empty position
/// cache, so each indexed read on a fresh copy would walk the whole list. Walk
/// it with the range-for, or copy the handle once and index the copy.
// ---------------------------------------------------------------------------

inline int CXMLNode::IsNull() const { return CXMLNode(*this).IsNull(); }
inline int CXMLNode::GetName(CString& name) const { return CXMLNode(*this).GetName(name); }
inline int CXMLNode::GetValue(CString& text) const { return CXMLNode(*this).GetValue(text); }
inline int CXMLNode::GetXML(CString& markup) const { return CXMLNode(*this).GetXML(markup); }
inline CXMLNode CXMLNode::GetParent() const { return CXMLNode(*this).GetParent(); }
inline int CXMLNode::HasChilds() const { return CXMLNode(*this).HasChilds(); }
inline CXMLNode CXMLNode::GetChild(CString expression) const { return CXMLNode(*this).GetChild(std::move(expression)); }
inline CXMLNodes CXMLNode::GetChilds() const { return CXMLNode(*this).GetChilds(); }
inline int32_t CXMLNode::GetAttributeCount() const { return CXMLNode(*this).GetAttributeCount(); }
inline int CXMLNode::GetAttribute(int32_t index, CString& name, CString& value) const {
    return CXMLNode(*this).GetAttribute(index, name, value);
}
inline int CXMLNode::GetAttribute(CString name, CString& value) const {
    return CXMLNode(*this).GetAttribute(std::move(name), value);
}

inline int CXMLNodes::IsNull() const { return CXMLNodes(*this).IsNull(); }
inline int32_t CXMLNodes::GetCount() const { return CXMLNodes(*this).GetCount(); }

// ---------------------------------------------------------------------------
/// CXMLDocment: one XML document. Copies share one document.
// ---------------------------------------------------------------------------

class KORVAN_API CXMLDocment {
public:
    /// A handle holding no document. Never raises.
    CXMLDocment();
    /// Performs Open(path), whose result it does not report (ask IsOpen).
    /// Raises _com_error where Open does, and then no object comes into being.
    explicit CXMLDocment(CString path);
    /// Copies share one document; the last one to go releases it, unsaved
    /// changes included. Never raises.
    ///@{
    CXMLDocment(const CXMLDocment& other);
    virtual ~CXMLDocment();
    CXMLDocment& operator=(const CXMLDocment& other);
    ///@}

    /// Loads the file at `path`, which becomes the path Save writes to. When
    /// nothing is at the path, or a folder is, starts a new document holding
    /// only the declaration version='1.0' encoding='gb2312' and returns 1,
    /// writing nothing. 0 when what is there cannot be read or does not parse:
    /// the document then stays open and empty (so Save refuses it, and the
    /// file is never replaced by nothing), and GetLastError says why. 0 and
    /// closed when no document can be created (the stored path then stays).
    /// Raises _com_error only when starting the new document fails.
    int Open(CString path);
    /// Parses `xml`, text in the locale's character set; the stored path is
    /// neither read nor changed. 0 as Open for a file that does not parse, or
    /// closed when no document can be created. Never raises.
    int OpenXML(CString xml);
    /// The whole document as text, declaration included. `xml` is emptied
    /// first, and stays empty on 0 (no document, an engine failure).
    /// Never raises.
    int GetXML(CString& xml);
    /// Writes the document to the path given to Open, atomically: the old file
    /// is replaced whole or left untouched. 0 for no document, no stored path,
    /// a file that cannot be written, or a document that would not read back.
    /// Never raises.
    int Save();
    /// As Save, to `path`; the stored path stays. Never raises.
    int SaveAs(CString path);
    /// 1 while a document is held (also after a load that failed), else 0.
    /// Never raises.
    int IsOpen();
    /// Lets the document go, unsaved changes included, and empties the stored
    /// path; always 1. Handles taken from it keep working. Never raises.
    int Close();
    /// Removes the root element and everything below it; other top-level nodes
    /// and the stored path stay. 1 also without a root element; 0 for no
    /// document or an engine failure. Never raises.
    int Clear();
    /// The engine's account of the last failed Open or OpenXML, as `"XML error
    /// <code> at line <l>, column <c>: <reason>"` (without the position when
    /// there is none), or "" when it succeeded or no document is held.
    /// Raises _com_error only when memory for the text runs out.
    CString GetLastError();

    /// The root element, or a null handle for no document or no root element.
    /// Raises _com_error when the engine fails to read it.
    CXMLNode GetRoot();
    /// Makes a new element in no namespace, holding `text`, the root element,
    /// replacing any root (handles on the old one keep it, detached), and
    /// returns a handle on it. A null handle for no document, a name the
    /// engine refuses (empty, not an XML name, with a prefix) or an engine
    /// failure; a failure after the element became the root leaves it there.
    /// Never raises.
    CXMLNode CreateRoot(CString name, CString text);
    /// The first node, in document order, that the XPath 1.0 `expression`
    /// selects from the document node: an element, attribute, text, comment,
    /// instruction or the document node. A null handle when nothing matches,
    /// for no document, for an expression the engine rejects (bad syntax, a
    /// namespace prefix, beyond a limit), and for one whose result is a
    /// number, a string or a boolean rather than nodes (`count(//item)`,
    /// `sum(//@price)`, `string(/)`, `1 = 1`). Never raises.
    CXMLNode SelectSingleNode(CString expression);
    /// Every node the expression selects, in document order. A list without
    /// nodes when nothing matches; a null list handle for no document, for an
    /// expression the engine rejects, and for one whose result is not a node
    /// set (`count(//item)` gives a null list, not a number: count with
    /// GetCount instead). Never raises.
    CXMLNodes SelectNodes(CString expression);

private:
    Ci_XMLDocment* m_pImpl;
};

/// CXMLDocment is the real name, the one the library exports; CXMLDocument is
/// the spelling most hosts type, and names the same class.
using CXMLDocument = CXMLDocment;

// ---------------------------------------------------------------------------
/// @defgroup conversion Value conversion
/// Value-to-text functions replace the out-string with the
/// text and return 1, or empty it and return 0 when memory for the text runs
/// out. Text-to-value functions write the variable only where
/// their comment says, and leave it as the caller had it otherwise. They keep
/// no state, touch no document and may be called from any thread.
/// `"%f"` and the real parses follow the decimal separator of LC_NUMERIC.
/// None of them raises.
/// @{
// ---------------------------------------------------------------------------

extern "C" {
/// "true" or "false"; any non-zero byte counts as true. Never raises.
KORVAN_API int CvtBoolToString(bool value, CString& text);
/// `"%d"`. Never raises.
KORVAN_API int CvtShortToString(short value, CString& text);
/// `"%d"`. Never raises.
KORVAN_API int CvtLongToString(int32_t value, CString& text);
/// `"%lld"`. Never raises.
KORVAN_API int CvtInt64ToString(int64_t value, CString& text);
/// `"%f"` of the value widened to double: six decimals, never an exponent.
/// Never raises.
KORVAN_API int CvtFloatToString(float value, CString& text);
/// `"%f"`: six decimals, never an exponent. Never raises.
KORVAN_API int CvtDoubleToString(double value, CString& text);
/// The 36-character form 8-4-4-4-12, in lower case, without braces.
/// Never raises.
KORVAN_API int CvtGuidToString(GUID value, CString& text);

/// "true" or "false" in any letter case stores true or false; any other text
/// (the empty one, blanks around the word, "1") leaves `value` untouched.
/// Always 1. Never raises.
KORVAN_API int CvtStringToBool(CString text, bool& value);
/// The integer parses read as atoi does: leading blanks, one sign, digits up
/// to the first other character; text without digits stores 0, and digits
/// beyond the range store its minimum or maximum. 0, with `value` untouched,
/// only for an empty text. A short keeps the low 16 bits of a 32-bit parse
/// ("65535" stores -1). Never raises.
///@{
KORVAN_API int CvtStringToShort(CString text, short& value);
KORVAN_API int CvtStringToLong(CString text, int32_t& value);
KORVAN_API int CvtStringToInt64(CString text, int64_t& value);
///@}
/// The real parses read as strtod does (text without a number stores 0, a
/// float beyond its range an infinity). 0, with `value` untouched, only for
/// an empty text. Never raises.
///@{
KORVAN_API int CvtStringToFloat(CString text, float& value);
KORVAN_API int CvtStringToDouble(CString text, double& value);
///@}
/// The exact 36-character form, hexadecimal digits in either case. 0 for any
/// other text, with `value` untouched. Never raises.
KORVAN_API int CvtStringToGuid(CString text, GUID& value);
}
/// @}

#endif  // KORVAN_H
