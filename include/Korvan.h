// Korvan: read, edit, query (XPath 1.0) and write XML documents through
// three small handle classes, and convert scalar values to text and back.
//
// This is the only header a host includes. Link with -lKorvan.
//
// Rules a host can rely on:
//  * Every `int` operation returns 1 for success and 0 for failure.
//  * Handles are values: copy, assign and destroy them freely. Node and list
//    handles stay valid after their document is closed, reopened or destroyed.
//  * Text crosses the interface in the character set of the process's
//    LC_CTYPE locale (the C/POSIX locale counts as UTF-8).
//  * A few operations let engine failures reach the caller as `_com_error`;
//    the comments below name them. Nothing is ever printed.
//  * One document, with every handle taken from it, is used by one thread at
//    a time. Different documents may be used on different threads.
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

// ---------------------------------------------------------------------------
// Result codes
// ---------------------------------------------------------------------------

typedef int32_t HRESULT;

#ifndef S_OK
constexpr HRESULT S_OK = 0;
#endif
#ifndef S_FALSE
constexpr HRESULT S_FALSE = 1;
#endif
#ifndef E_NOTIMPL
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
#endif
#ifndef E_NOINTERFACE
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
#endif
#ifndef E_POINTER
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
#endif
#ifndef E_FAIL
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
#endif
#ifndef E_OUTOFMEMORY
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
#endif
#ifndef E_INVALIDARG
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
#endif

// ---------------------------------------------------------------------------
// CString: an 8-bit string with value semantics.
// ---------------------------------------------------------------------------

class CString {
public:
    CString() = default;
    CString(const char* text) : m_text(text ? text : "") {}  // NOLINT: implicit by design
    CString(const char* text, int length) : m_text(text ? text : "", text && length > 0 ? static_cast<size_t>(length) : 0) {}
    // From the standard strings, whole: paths, names and values held in a
    // std::string pass straight to any operation that takes a CString.
    CString(std::string text) : m_text(std::move(text)) {}  // NOLINT: implicit by design
    CString(std::string_view text) : m_text(text) {}        // NOLINT: implicit by design
    CString(const CString&) = default;
    CString(CString&&) noexcept = default;
    CString& operator=(const CString&) = default;
    CString& operator=(CString&&) noexcept = default;
    CString& operator=(const char* text) {
        m_text.assign(text ? text : "");
        return *this;
    }

    int GetLength() const { return static_cast<int>(m_text.size()); }
    bool IsEmpty() const { return m_text.empty(); }
    void Empty() { m_text.clear(); }
    const char* GetString() const { return m_text.c_str(); }
    operator const char*() const { return m_text.c_str(); }  // NOLINT: implicit by design
    // A std::string copy of all GetLength() bytes. Named rather than
    // implicit, since an implicit one would make std::string(CString)
    // ambiguous with the conversion to const char*.
    std::string str() const { return m_text; }

    // Replaces the content with `length` bytes starting at `text`.
    void SetString(const char* text, int length) {
        if (text == nullptr || length <= 0)
            m_text.clear();
        else
            m_text.assign(text, static_cast<size_t>(length));
    }

    // printf-style formatting; the output may be of any length.
    void Format(const char* format, ...) KORVAN_PRINTF_LIKE(2, 3) {
        va_list args;
        va_start(args, format);
        FormatV(format, args);
        va_end(args);
    }
    void FormatV(const char* format, va_list args) {
        char small[256];
        va_list copy;
        va_copy(copy, args);
        int needed = std::vsnprintf(small, sizeof small, format ? format : "", copy);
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
    friend bool operator==(const CString& a, const CString& b) { return a.m_text == b.m_text; }
    friend bool operator==(const CString& a, const char* b) { return a.m_text == (b ? b : ""); }
    friend bool operator==(const char* a, const CString& b) { return b == a; }
    friend bool operator!=(const CString& a, const CString& b) { return !(a == b); }
    friend bool operator!=(const CString& a, const char* b) { return !(a == b); }
    friend bool operator!=(const char* a, const CString& b) { return !(b == a); }

private:
    std::string m_text;
};

// ---------------------------------------------------------------------------
// GUID: the 16-byte identifier.
// ---------------------------------------------------------------------------

#ifndef GUID_DEFINED
#define GUID_DEFINED
struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};
#endif

// ---------------------------------------------------------------------------
// _com_error: what an engine failure raises.
// ---------------------------------------------------------------------------

class _com_error : public std::exception {
public:
    explicit _com_error(HRESULT hr, const char* description = nullptr) : m_hr(hr), m_description(description ? description : "") {
        char code[48];
        std::snprintf(code, sizeof code, "engine error 0x%08X", static_cast<unsigned>(hr));
        m_what = code;
        if (!m_description.empty()) {
            m_what += ": ";
            m_what += m_description;
        }
    }
    // The engine's 32-bit result code (negative for a failure).
    HRESULT Error() const noexcept { return m_hr; }
    // The engine's own account of the failure, or "" when it gave none.
    const char* Description() const noexcept { return m_description.c_str(); }
    const char* what() const noexcept override { return m_what.c_str(); }

private:
    HRESULT m_hr;
    std::string m_description;
    std::string m_what;
};

// Private records behind the handles; hosts never see their fields.
class Ci_XMLDocment;
namespace korvan {
class NodeRecord;
class ListRecord;
}  // namespace korvan

class CXMLNodes;
class CXMLNodesIterator;

// ---------------------------------------------------------------------------
// CXMLNode: a handle to one node (normally an element).
// ---------------------------------------------------------------------------

class KORVAN_API CXMLNode {
public:
    CXMLNode();
    CXMLNode(const CXMLNode& other);
    ~CXMLNode();
    CXMLNode& operator=(const CXMLNode& other);

    int IsNull();                  // 1 for a handle on no node
    int GetName(CString& name);    // null handle: 0, `name` untouched
    int GetValue(CString& text);   // text of the first text child; throws _com_error
    int SetValue(CString text);    // writes the first text child, or appends one
    int GetXML(CString& markup);   // markup of the node and its subtree
    int Remove();                  // detaches from the parent; throws _com_error
    CXMLNode GetParent();          // null handle when there is no parent

    int HasChilds();                              // 1 if a child element exists; throws _com_error
    CXMLNode GetChild(CString expression);        // first match of an XPath relative to this node
    CXMLNodes GetChilds();                        // the live list of all child nodes
    CXMLNode AddChild(CString name, CString text);  // appends a new child element
    int RemoveChild(CXMLNode& child);             // throws _com_error when `child` is not a child
    int RemoveChilds();                           // removes every child element; throws _com_error

    int AddAttribute(CString name, CString value);
    int SetAttribute(CString name, CString value);
    int DelAttributes();                          // throws _com_error
    int DelAttribute(CString name);
    int32_t GetAttributeCount();                  // -1 for a null handle; throws _com_error
    int GetAttribute(int32_t index, CString& name, CString& value);  // throws _com_error
    int GetAttribute(CString name, CString& value);  // `value` written only on success

    // Inline, in the host (see "Const handles" below): `if (node)`, and the
    // readers on a const handle.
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

private:
    friend class korvan::NodeRecord;
    korvan::NodeRecord* m_pRecord;
};

// ---------------------------------------------------------------------------
// CXMLNodes: a handle to an ordered list of nodes. Every operation may throw
// _com_error on an engine failure.
// ---------------------------------------------------------------------------

class KORVAN_API CXMLNodes {
public:
    CXMLNodes();
    CXMLNodes(const CXMLNodes& other);
    ~CXMLNodes();
    CXMLNodes& operator=(const CXMLNodes& other);

    int IsNull();                      // 1 for a handle on no list
    int32_t GetCount();                // element nodes in the list; -1 for a null handle
    CXMLNode GetItem(int32_t index);   // the index-th element node
    CXMLNode GetItem(CString name);    // the first node of any kind with that name
    CXMLNode operator[](int32_t index);
    CXMLNode operator[](CString name);
    int Reset();                       // rewinds the cursor that copies share
    CXMLNode Next();                   // the next element node, or a null handle at the end

    // Inline, in the host: `if (list)`, `for (CXMLNode n : list)` (see
    // CXMLNodesIterator below), and the count on a const handle.
    using iterator = CXMLNodesIterator;
    using const_iterator = CXMLNodesIterator;
    KORVAN_INLINE explicit operator bool() { return !IsNull(); }
    KORVAN_INLINE explicit operator bool() const { return !IsNull(); }
    KORVAN_INLINE int IsNull() const;
    KORVAN_INLINE int32_t GetCount() const;
    KORVAN_INLINE CXMLNodesIterator begin() const;
    KORVAN_INLINE CXMLNodesIterator end() const;

private:
    friend class korvan::ListRecord;
    korvan::ListRecord* m_pRecord;
};

// ---------------------------------------------------------------------------
// CXMLNodesIterator: what `for (CXMLNode n : list)` walks.
//
// begin() takes a copy of the list handle and counts the list once; the walk
// then hands out GetItem(0) ... GetItem(count - 1) of that copy, exactly as
//     for (int32_t i = 0, n = list.GetCount(); i < n; ++i) list.GetItem(i);
// would. So the walk costs one count plus one step per element, and it never
// moves the cursor that Next and Reset share. Edits made during the walk act
// as they do on that loop: elements added to a child list are not reached,
// and where the list has become shorter, GetItem's null handle shows up.
//
// The copy lives in the iterator (shared by its copies), so walking the list
// a call returns, `for (CXMLNode n : doc.SelectNodes("//item"))`, is safe.
// An input iterator: dereferencing gives a new handle by value.
// ---------------------------------------------------------------------------

class CXMLNodesIterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = CXMLNode;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = CXMLNode;

    CXMLNodesIterator() = default;  // the end of every walk

    // At the end, or past it, a null handle rather than undefined behaviour.
    CXMLNode operator*() const { return m_walk ? m_walk->list.GetItem(m_index) : CXMLNode(); }
    CXMLNodesIterator& operator++() {
        ++m_index;
        return *this;
    }
    CXMLNodesIterator operator++(int) {
        CXMLNodesIterator before = *this;
        ++m_index;
        return before;
    }
    friend bool operator==(const CXMLNodesIterator& a, const CXMLNodesIterator& b) {
        if (a.AtEnd() || b.AtEnd()) return a.AtEnd() == b.AtEnd();
        return a.m_walk == b.m_walk && a.m_index == b.m_index;
    }
    friend bool operator!=(const CXMLNodesIterator& a, const CXMLNodesIterator& b) { return !(a == b); }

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

// ---------------------------------------------------------------------------
// Const handles.
//
// The exported members are all non-const, and stay so: they are the
// library's fixed interface. A const handle still reads: each const reader
// below runs the exported member on a copy of the handle (a copy costs one
// counted reference), so a host can hold and pass `const CXMLNode&`. Constness
// is shallow, as on a pointer: the node itself can still be edited through
// any non-const copy of the handle. Editing members have no const form.
//
// A const list offers its count, `if (list)` and the range-for. It has no
// const GetItem: a copy of a list handle starts with an empty position
// cache, so each indexed read on a fresh copy would walk the whole list. Walk
// it with the range-for, or copy the handle once and index the copy.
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
// CXMLDocment: one XML document. Copies share one document.
// ---------------------------------------------------------------------------

class KORVAN_API CXMLDocment {
public:
    CXMLDocment();
    // Opens `path` as Open does; throws _com_error only when starting a new
    // document for a missing file fails.
    explicit CXMLDocment(CString path);
    CXMLDocment(const CXMLDocment& other);
    virtual ~CXMLDocment();
    CXMLDocment& operator=(const CXMLDocment& other);

    // Loads an existing file, or starts a new document holding only the
    // declaration version='1.0' encoding='gb2312' when no readable file is there.
    int Open(CString path);
    int OpenXML(CString xml);          // parses text already in the locale's character set
    int GetXML(CString& xml);          // the whole document as text
    int Save();                        // writes to the path given to Open
    int SaveAs(CString path);          // writes elsewhere; the stored path stays
    int IsOpen();
    int Close();
    int Clear();                       // removes the root element
    CString GetLastError();            // the engine's account of the last failed load

    CXMLNode GetRoot();                                   // throws _com_error on engine failure
    CXMLNode CreateRoot(CString name, CString text);
    CXMLNode SelectSingleNode(CString expression);
    CXMLNodes SelectNodes(CString expression);

private:
    Ci_XMLDocment* m_pImpl;
};

// CXMLDocment is the real name, the one the library exports; CXMLDocument is
// the spelling most hosts type, and names the same class.
using CXMLDocument = CXMLDocment;

// ---------------------------------------------------------------------------
// Value conversion. Value-to-text functions replace the out-string; text-to-
// value functions write the variable only on the paths their rules name.
// ---------------------------------------------------------------------------

extern "C" {
KORVAN_API int CvtBoolToString(bool value, CString& text);        // "true" / "false"
KORVAN_API int CvtShortToString(short value, CString& text);      // "%d"
KORVAN_API int CvtLongToString(int32_t value, CString& text);     // "%d"
KORVAN_API int CvtInt64ToString(int64_t value, CString& text);    // "%lld"
KORVAN_API int CvtFloatToString(float value, CString& text);      // "%f"
KORVAN_API int CvtDoubleToString(double value, CString& text);    // "%f"
KORVAN_API int CvtGuidToString(GUID value, CString& text);        // 36 characters, lower case

KORVAN_API int CvtStringToBool(CString text, bool& value);        // "true"/"false", any case
KORVAN_API int CvtStringToShort(CString text, short& value);      // 0 only for empty text
KORVAN_API int CvtStringToLong(CString text, int32_t& value);     // 0 only for empty text
KORVAN_API int CvtStringToInt64(CString text, int64_t& value);    // 0 only for empty text
KORVAN_API int CvtStringToFloat(CString text, float& value);      // 0 only for empty text
KORVAN_API int CvtStringToDouble(CString text, double& value);    // 0 only for empty text
KORVAN_API int CvtStringToGuid(CString text, GUID& value);        // 0 unless the exact 36-character form
}

#endif  // KORVAN_H
