// The engine's Document, and the operations that join the folders: a load
// opens the file (files/) and reads it into a tree (parse/); a save writes
// the tree out (write/) into a file that replaces the old one only once it
// is whole and, where it must be, read back (parse/); markup, of the
// document or of a node, comes from write/. Every other operation belongs to
// one folder and lives there. The frame's sources are the only files that
// include every folder's face; the folders never reach up to this one.
#include <libxml/parser.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <new>
#include <string>

#include "engine/ErrorCapture.h"
#include "engine/Internal.h"
#include "engine/Owned.h"
#include "engine/files/Files.h"
#include "engine/parse/Parse.h"
#include "engine/text/Text.h"
#include "engine/tree/Tree.h"
#include "engine/write/Write.h"
#include "engine/xpath/XPath.h"

namespace korvan::engine {
namespace {

class StoredParseError final : public ParseError {
public:
    explicit StoredParseError(const ParseErrorInfo& info) : m_info(info) {}
    HRESULT get_errorCode(int32_t& code) override {
        KORVAN_FAULT_POINT();
        code = m_info.code;
        return S_OK;
    }
    HRESULT get_reason(CString& reason) override {
        KORVAN_FAULT_POINT();
        ToHost(m_info.reason, reason);
        return S_OK;
    }
    HRESULT get_line(int32_t& line) override {
        KORVAN_FAULT_POINT();
        line = m_info.line;
        return S_OK;
    }
    HRESULT get_linepos(int32_t& column) override {
        KORVAN_FAULT_POINT();
        column = m_info.column;
        return S_OK;
    }

private:
    ParseErrorInfo m_info;
};

}  // namespace

Document::Document() : m_state(new State) {}

Document::~Document() = default;

HRESULT Document::Create(Ref<Document>& document) {
    KORVAN_FAULT_POINT();
    QuietErrors quiet;    // libxml2 would print its allocation failures
    InitializeRuntime();  // for hosts that create documents before the module's start-up ran
    document.Reset();
    Ref<Document> created;
    try {
        created = Ref<Document>(new Document);
    } catch (const std::bad_alloc&) {
        return Fail(E_OUTOFMEMORY, "cannot create a document");
    }
    created->m_state->doc.reset(xmlNewDoc(AsXmlChars("1.0")));
    if (created->m_state->doc == nullptr) return Fail(E_OUTOFMEMORY, "cannot create a document");
    document = std::move(created);
    return S_OK;
}

namespace {
// Loading replaces the storage, which is only sound while nothing but its one
// holder refers to the document: no node, list or second holder.
bool IsFresh(const Document& document) { return !document.IsShared(); }

void Adopt(Document::State& state, ParseOutcome&& outcome) {
    // In the order the state's own destruction keeps (see Document::State).
    state.xpath.reset();
    state.compiled.Clear();
    state.doc = std::move(outcome.doc);
    // A parsed document keeps its parser's dictionary, and with it the
    // parser's size limit, past which the dictionary refuses names. Names
    // added later through the API get no such limit in a new document; the
    // same names must be taken here too.
    if (state.doc && state.doc->dict) xmlDictSetLimit(state.doc->dict, 0);
    // Edits would leave an ID table pointing at freed attributes; id()
    // reads the tree instead (see TreeIds.h).
    ForgetIdTables(state.doc.get());
    state.lastParse = outcome.parsed ? ParseErrorInfo{} : std::move(outcome.error);  // moved: no allocation
    state.namespaceDefaults = std::move(outcome.namespaceDefaults);
    state.prefixedDefaults = outcome.prefixedDefaults;
    state.order = {};
    NoteChildEdit(state, Document::State::ChildEdit::kAny, nullptr);
}
}  // namespace

bool Document::StartsNewDocument(const CString& path) { return CountsAsAbsent(path.GetString()); }

namespace {
// A load that ran out of memory, even for the empty document a failed load
// is left with, or that ran out in our own code (std::bad_alloc): the
// document the engine already holds stands in when it is empty (as a new
// one always is), so that the load reports a failure whose cause the host
// can read, instead of losing the document. False when there is none to
// stand in; the load then fails as a call.
bool KeepHeldDocument(Document::State& state, ParseOutcome& outcome) {
    if (outcome.doc) return true;
    xmlDocPtr held = state.doc.get();
    if (held == nullptr || held->children != nullptr || held->intSubset != nullptr) return false;
    outcome.doc = std::move(state.doc);
    outcome.parsed = false;
    if (outcome.error.reason.empty()) outcome.error = {XML_ERR_NO_MEMORY, kOutOfMemory, 0, 0};
    return true;
}

// The file at `path` parsed (or why it could not be read), and its size.
ParseOutcome ReadAndParse(const char* path, size_t& size) {
    std::string error;
    int fd = OpenForReading(path, error);
    ParseOutcome outcome;
    if (fd < 0) {
        outcome.error = {XML_IO_LOAD_ERROR, error, 0, 0};
        outcome.doc.reset(xmlNewDoc(AsXmlChars("1.0")));
        return outcome;
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    outcome = ParseFile(fd);
    struct stat st;
    size = ::fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<size_t>(st.st_size) : 0;
    return outcome;
}

ParseOutcome RanOutOfMemory() {
    ParseOutcome outcome;
    outcome.error = {XML_ERR_NO_MEMORY, kOutOfMemory, 0, 0};
    return outcome;
}
}  // namespace

HRESULT Document::load(const CString& path, bool& parsed) {
    KORVAN_FAULT_POINT();
    parsed = false;
    if (!IsFresh(*this)) return Fail(E_FAIL, "a document can only be loaded while nothing refers into it");
    QuietErrors quiet;  // libxml2 would print its allocation failures
    ParseOutcome outcome;
    try {
        outcome = ReadAndParse(path.GetString(), m_state->markupSizeHint);
    } catch (const std::bad_alloc&) {
        outcome = RanOutOfMemory();
    }
    if (!KeepHeldDocument(*m_state, outcome)) return Fail(E_OUTOFMEMORY, "cannot create a document");
    parsed = outcome.parsed;
    Adopt(*m_state, std::move(outcome));
    return parsed ? S_OK : S_FALSE;
}

HRESULT Document::loadXML(const CString& text, bool& parsed) {
    KORVAN_FAULT_POINT();
    parsed = false;
    if (!IsFresh(*this)) return Fail(E_FAIL, "a document can only be loaded while nothing refers into it");
    ParseOutcome outcome;
    size_t size = 0;
    try {
        EngineText utf8(text);
        size = utf8.size();
        outcome = ParseText(utf8.data(), utf8.size());
    } catch (const std::bad_alloc&) {
        outcome = RanOutOfMemory();
    }
    if (!KeepHeldDocument(*m_state, outcome)) return Fail(E_OUTOFMEMORY, "cannot create a document");
    parsed = outcome.parsed;
    Adopt(*m_state, std::move(outcome));
    m_state->markupSizeHint = size;
    return parsed ? S_OK : S_FALSE;
}

namespace {
// Whether the new file is read back before it replaces the old one. An
// internal subset the parser let go of before it could be kept as read is
// written from its declarations, and libxml2 writes some it recovered from
// (a default that fails its type) in a form that does not parse. A subset
// that gives an element type a namespace declaration no start tag could
// hold is written as read, but an element of that type added since the load
// would get it when read back; one that gives it an attribute default with a
// prefix, where that element stands unbound, makes its start tag fail.
//
// IDs need no reading back: the parser does not enter them in its tables
// (see Parser.cpp), and with that it checks nothing about their values, so
// two equal IDs, or an xml:id that is no name, read back like any other
// attribute value.
bool NeedsReadingBack(const Document::State& state) {
    xmlDtdPtr dtd = state.doc->intSubset;
    return dtd && dtd->children &&
           (InternalSubsetAsRead(dtd) == nullptr || state.prefixedDefaults ||
            DeclaresUnwritableNamespaceDefault(state.namespaceDefaults));
}

HRESULT SavedFileOpensAgain(AtomicFile& file) {
    std::string error;
    if (!file.Flush(error)) return Fail(E_FAIL, error);
    ParseOutcome back = ParseFile(file.descriptor());
    bool parsed = back.parsed;
    back.doc.reset();
    if (!parsed)
        return Fail(E_FAIL, "the document was not saved: the file would not open again (" + back.error.reason + ")");
    return S_OK;
}
}  // namespace

HRESULT Document::save(const CString& path) {
    KORVAN_FAULT_POINT();
    std::string error;
    AtomicFile file;
    if (!file.Begin(path.GetString(), error)) return Fail(E_FAIL, error);
    HRESULT hr = SerializeForFile(m_state->doc.get(), file);
    // The new file goes with `file` on every failure.
    if (file.WriteFailed(error)) return Fail(E_FAIL, error);
    if (Failed(hr)) return hr;
    if (NeedsReadingBack(*m_state) && Failed(hr = SavedFileOpensAgain(file))) return hr;
    if (!file.Commit(error)) return Fail(E_FAIL, error);
    return S_OK;
}

HRESULT Document::get_xml(CString& text) {
    KORVAN_FAULT_POINT();
    HRESULT hr = SerializeNodeToHost(reinterpret_cast<xmlNodePtr>(m_state->doc.get()), text, m_state->markupSizeHint);
    if (Succeeded(hr)) m_state->markupSizeHint = static_cast<size_t>(text.GetLength());
    return hr;
}

HRESULT Node::get_xml(CString& markup) const {
    KORVAN_FAULT_POINT();
    if (!m_raw) return EmptyReference();
    return SerializeNodeToHost(AsXml(m_raw), markup);
}

HRESULT Document::get_parseError(Ref<ParseError>& error) {
    KORVAN_FAULT_POINT();
    error = Ref<ParseError>(new StoredParseError(m_state->lastParse));
    return S_OK;
}

HRESULT Document::get_documentElement(Node& root) {
    KORVAN_FAULT_POINT();
    root.Reset();
    xmlNodePtr element = xmlDocGetRootElement(m_state->doc.get());
    if (element == nullptr) return S_FALSE;
    root = Node(this, element);
    return S_OK;
}

HRESULT Document::putref_documentElement(const Node& root) {
    KORVAN_FAULT_POINT();
    if (root.IsEmpty()) return EmptyReference();
    xmlNodePtr element = AsXml(root.raw());
    if (root.document() != this || element->type != XML_ELEMENT_NODE)
        return Fail(E_INVALIDARG, "the root must be an element of this document");
    if (element->parent != nullptr) return Fail(E_INVALIDARG, "the new root must be detached");
    if (!DeclareDefaultedNamespaces(element, nullptr, m_state->namespaceDefaults))
        return Fail(E_OUTOFMEMORY, "cannot declare the namespaces the DTD gives the element");
    xmlNodePtr old = xmlDocSetRootElement(m_state->doc.get(), element);
    NoteChildEdit(*m_state, State::ChildEdit::kAny, m_state->doc.get());
    NoteAttached(this, element);
    if (old) ReleaseIfUnreferenced(this, old);
    return S_OK;
}

HRESULT Document::createProcessingInstruction(const CString& target, const CString& data, Node& node) {
    KORVAN_FAULT_POINT();
    QuietErrors quiet;  // libxml2 would print its allocation failures
    node.Reset();
    EngineText name(target);
    EngineText content(data);
    if (!IsNCName(name.data(), name.size()))
        return Fail(E_FAIL, "'" + name.str() + "' is not a valid instruction target");
    if (!IsXmlText(content.data(), content.size()) || content.str().find("?>") != std::string::npos)
        return Fail(E_INVALIDARG, "the instruction's data holds characters XML does not allow there");
    OwnedNode pi(xmlNewDocPI(m_state->doc.get(), AsXmlChars(name.str().c_str()), AsXmlChars(content.str().c_str())));
    // libxml2 leaves out a target or data it had no memory to copy.
    if (pi && (pi->name == nullptr || (pi->content == nullptr && content.size() > 0))) pi.reset();
    if (pi == nullptr) return Fail(E_OUTOFMEMORY, "cannot create a processing instruction");
    node = Node(this, pi.release());
    return S_OK;
}

HRESULT Document::createNode(const Variant& type, const CString& name, const CString& namespaceURI, Node& node) {
    KORVAN_FAULT_POINT();
    QuietErrors quiet;  // libxml2 would print its allocation failures
    node.Reset();
    if (type.kind != Variant::kInt) return Fail(E_INVALIDARG, "the node type must be an integer");
    if (!namespaceURI.IsEmpty()) return Fail(E_INVALIDARG, "only nodes in no namespace can be created");
    EngineText text(name);
    xmlNodePtr created = nullptr;
    if (type.number == kElement) {
        // No prefix: an element created here is in no namespace, and a
        // prefix with nothing bound to it would not read back. Engine text
        // ends in a zero byte, so the name needs no copy to be one.
        if (!IsNCName(text.data(), text.size()))
            return Fail(E_FAIL, "'" + text.str() + "' is not a valid element name");
        created = xmlNewDocNode(m_state->doc.get(), nullptr, text.xml(), nullptr);
    } else if (type.number == kAttribute) {
        std::string qname = text.str();
        bool xmlPrefix = qname.size() > 4 && qname.compare(0, 4, "xml:") == 0;
        std::string local = xmlPrefix ? qname.substr(4) : qname;
        if (!IsNCName(local.data(), local.size()) || (!xmlPrefix && local == "xmlns"))
            return Fail(E_FAIL, "'" + qname + "' is not a valid attribute name");
        OwnedAttribute attr(xmlNewDocProp(m_state->doc.get(), AsXmlChars(local.c_str()), nullptr));
        if (attr && attr->name == nullptr) attr.reset();  // the dictionary refused the name
        if (attr && xmlPrefix) {
            attr->ns = XmlNamespace(m_state->doc.get(), reinterpret_cast<xmlNodePtr>(m_state->doc.get()));
            if (attr->ns == nullptr) attr.reset();  // memory ran out declaring the xml namespace
        }
        created = reinterpret_cast<xmlNodePtr>(attr.release());
    } else {
        return Fail(E_INVALIDARG, "only elements and attributes can be created this way");
    }
    if (created == nullptr) return Fail(E_OUTOFMEMORY, "cannot create a node");
    node = Node(this, created);
    return S_OK;
}

HRESULT Document::createTextNode(const CString& text, Node& node) {
    KORVAN_FAULT_POINT();
    QuietErrors quiet;  // libxml2 would print its allocation failures
    node.Reset();
    EngineText content(text);
    if (!IsXmlText(content.data(), content.size()))
        return Fail(E_INVALIDARG, "the text holds characters XML does not allow");
    xmlNodePtr created = NewText(m_state->doc.get(), content.xml(), content.size());
    if (created == nullptr) return Fail(E_OUTOFMEMORY, "cannot create a text node");
    node = Node(this, created);
    return S_OK;
}

HRESULT Document::QueryNode(Node& node) {
    KORVAN_FAULT_POINT();
    node = Node(this, m_state->doc.get());
    return S_OK;
}

}  // namespace korvan::engine
