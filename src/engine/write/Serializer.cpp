// Serialising nodes and documents, and saving documents to files.
#include "engine/write/Serializer.h"

#include <iconv.h>
#include <libxml/hash.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/valid.h>
#include <libxml/xmlsave.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "engine/ErrorCapture.h"
#include "engine/Owned.h"
#include "engine/SizeLimits.h"
#include "engine/files/Files.h"
#include "engine/parse/ParseWatch.h"
#include "engine/text/TextCodec.h"
#include "engine/tree/TreeWalk.h"
#include "engine/write/MarkupWriter.h"

namespace korvan::engine {
namespace {

// Called by libxml2, so memory running out is a failed write, not an exception.
int AppendToString(void* context, const char* buffer, int length) noexcept {
    try {
        static_cast<std::string*>(context)->append(buffer, static_cast<size_t>(length));
        return length;
    } catch (const std::bad_alloc&) {
        return -1;
    }
}

// Output collected for a host string. It grows by realloc, which moves the
// pages of a large block instead of copying them: a std::string copies the
// whole text at every doubling and touches fresh memory each time, which
// made a document's markup cost a fifth more than libxml2's own dump.
class GrowingText {
public:
    GrowingText() = default;
    GrowingText(const GrowingText&) = delete;
    GrowingText& operator=(const GrowingText&) = delete;
    ~GrowingText() { std::free(m_data); }
    bool Append(const char* text, size_t length) {
        // Nothing to add: also keeps memcpy off the null buffer of an empty text.
        if (length == 0) return true;
        // Beyond this no host string could hold it; stopping here also
        // bounds what a huge document costs before it fails.
        if (length > MaxMarkupBytes() - m_size) {
            m_tooLarge = true;
            return false;
        }
        if (length > m_capacity - m_size) {
            size_t capacity = m_capacity ? m_capacity : size_t{64} * 1024;
            while (capacity - m_size < length) capacity *= 2;
            capacity = std::min(capacity, MaxMarkupBytes());
            void* grown = std::realloc(m_data, capacity);
            if (grown == nullptr) return false;
            m_data = static_cast<char*>(grown);
            m_capacity = capacity;
        }
        std::memcpy(m_data + m_size, text, length);
        m_size += length;
        return true;
    }
    const char* data() const { return m_data ? m_data : ""; }
    size_t size() const { return m_size; }
    bool tooLarge() const { return m_tooLarge; }

private:
    bool m_tooLarge = false;
    char* m_data = nullptr;
    size_t m_size = 0;
    size_t m_capacity = 0;
};

int AppendToGrowingText(void* context, const char* buffer, int length) {
    return static_cast<GrowingText*>(context)->Append(buffer, static_cast<size_t>(length)) ? length : -1;
}

// Where the text of the declaration's pseudo-attribute `name` starts, or "".
std::string PseudoAttribute(const char* data, const char* name) {
    if (data == nullptr) return "";
    const char* p = std::strstr(data, name);
    while (p) {
        const char* q = p + std::strlen(name);
        while (*q == ' ' || *q == '\t' || *q == '\r' || *q == '\n') ++q;
        if (*q == '=') {
            ++q;
            while (*q == ' ' || *q == '\t' || *q == '\r' || *q == '\n') ++q;
            char quote = *q;
            if (quote == '\'' || quote == '"') {
                const char* end = std::strchr(q + 1, quote);
                if (end) return std::string(q + 1, static_cast<size_t>(end - q - 1));
            }
            return "";
        }
        p = std::strstr(p + 1, name);
    }
    return "";
}

bool IsUtf8Name(const std::string& encoding) {
    return strcasecmp(encoding.c_str(), "UTF-8") == 0 || strcasecmp(encoding.c_str(), "UTF8") == 0;
}

bool IsAscii(const xmlChar* s) {
    if (s == nullptr) return true;
    for (; *s; ++s)
        if (*s >= 0x80) return false;
    return true;
}

// Tells whether every character of UTF-8 `s` exists in the target encoding.
class Representable {
public:
    explicit Representable(const std::string& encoding) : m_cd(iconv_open(encoding.c_str(), "UTF-8")) {}
    ~Representable() {
        if (m_cd != reinterpret_cast<iconv_t>(-1)) iconv_close(m_cd);
    }
    bool Usable() const { return m_cd != reinterpret_cast<iconv_t>(-1); }
    bool Holds(const xmlChar* s) {
        if (IsAscii(s)) return true;
        iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
        char* in = reinterpret_cast<char*>(const_cast<xmlChar*>(s));
        size_t left = std::strlen(in);
        char buffer[1024];
        while (left > 0) {
            char* out = buffer;
            size_t room = sizeof buffer;
            if (iconv(m_cd, &in, &left, &out, &room) == static_cast<size_t>(-1) && errno != E2BIG) return false;
        }
        return true;
    }

private:
    iconv_t m_cd;
};

bool ContentModelHolds(Representable& target, xmlElementContentPtr model) {
    std::vector<xmlElementContentPtr> pending;
    if (model) pending.push_back(model);
    while (!pending.empty()) {
        xmlElementContentPtr c = pending.back();
        pending.pop_back();
        if (!target.Holds(c->name) || !target.Holds(c->prefix)) return false;
        if (c->c1) pending.push_back(c->c1);
        if (c->c2) pending.push_back(c->c2);
    }
    return true;
}

// Whether the names of the entity and parameter-entity references in a
// literal (as in "a &name; b %other;") can be written in the target encoding.
bool ReferenceNamesHold(Representable& target, const xmlChar* literal) {
    if (literal == nullptr || IsAscii(literal)) return true;
    const char* p = AsChars(literal);
    while ((p = std::strpbrk(p, "&%")) != nullptr) {
        ++p;
        if (*p == '#') continue;
        const char* end = std::strchr(p, ';');
        if (end == nullptr) break;
        std::string name(p, static_cast<size_t>(end - p));
        if (!target.Holds(AsXmlChars(name.c_str()))) return false;
        p = end + 1;
    }
    return true;
}

// The document type itself and the declarations of its internal subset: the
// names they declare and the system literals they name. Values (entity text,
// attribute defaults) may hold character references and need no check.
bool DocumentTypeHolds(Representable& target, xmlDtdPtr dtd) {
    if (!target.Holds(dtd->name) || !target.Holds(dtd->ExternalID) || !target.Holds(dtd->SystemID)) return false;
    struct Scan {
        Representable* target;
        bool holds;
    } scan{&target, true};
    if (dtd->notations)
        xmlHashScan(
            static_cast<xmlHashTablePtr>(dtd->notations),
            [](void* payload, void* data, const xmlChar*) {
                auto* s = static_cast<Scan*>(data);
                auto* notation = static_cast<xmlNotationPtr>(payload);
                if (!s->target->Holds(notation->name) || !s->target->Holds(notation->PublicID) ||
                    !s->target->Holds(notation->SystemID))
                    s->holds = false;
            },
            &scan);
    if (!scan.holds) return false;
    for (xmlNodePtr c = dtd->children; c; c = c->next) {
        switch (c->type) {
            case XML_ELEMENT_DECL: {
                auto* decl = reinterpret_cast<xmlElementPtr>(c);
                if (!target.Holds(decl->name) || !target.Holds(decl->prefix) ||
                    !ContentModelHolds(target, decl->content))
                    return false;
                break;
            }
            case XML_ATTRIBUTE_DECL: {
                auto* decl = reinterpret_cast<xmlAttributePtr>(c);
                if (!target.Holds(decl->name) || !target.Holds(decl->prefix) || !target.Holds(decl->elem)) return false;
                for (xmlEnumerationPtr e = decl->tree; e; e = e->next)
                    if (!target.Holds(e->name)) return false;
                break;
            }
            case XML_ENTITY_DECL: {
                auto* decl = reinterpret_cast<xmlEntityPtr>(c);
                if (!target.Holds(decl->name) || !target.Holds(decl->ExternalID) || !target.Holds(decl->SystemID))
                    return false;
                // An unparsed entity keeps its notation's name as its content.
                if (decl->etype == XML_EXTERNAL_GENERAL_UNPARSED_ENTITY && !target.Holds(decl->content)) return false;
                // The value as written is kept and written again, references
                // and all, and the name in a reference has no character
                // references of its own.
                if (!ReferenceNamesHold(target, decl->orig)) return false;
                break;
            }
            default:
                break;
        }
    }
    return true;
}

// Names, comments, processing instructions and CDATA have no character
// references: a character the target encoding lacks there cannot be saved.
// The internal subset as read, without the text of its entity values and
// attribute defaults, but for the references in them: in those values (and
// only there) a character the save's encoding lacks may go out as a
// character reference and mean the same.
// Everything else (names, comments, instructions, system literals) must be
// written as it stands.
std::string SubsetOutsideValues(const char* subset) {
    std::string kept;
    const char* p = subset;
    auto word = [](const char* at, const char* w) { return std::strncmp(at, w, std::strlen(w)) == 0; };
    while (*p) {
        if (word(p, "<!--") || word(p, "<?")) {
            const char* end = std::strstr(p, *(p + 1) == '!' ? "-->" : "?>");
            if (end == nullptr) end = p + std::strlen(p);
            kept.append(p, static_cast<size_t>(end - p));
            p = end;
            continue;
        }
        if (!word(p, "<!")) {
            kept += *p++;
            continue;
        }
        // A declaration: its quoted literals, in order, up to its '>'.
        bool attributes = word(p, "<!ATTLIST"), entity = word(p, "<!ENTITY");
        std::string lastWord;
        bool afterPublicId = false;
        while (*p && *p != '>') {
            if (*p == '"' || *p == '\'') {
                const char* end = std::strchr(p + 1, *p);
                if (end == nullptr) end = p + std::strlen(p) - 1;
                bool identifier = lastWord == "SYSTEM" || lastWord == "PUBLIC" || afterPublicId;
                bool value = attributes || (entity && !identifier);
                if (!value) {
                    kept.append(p, static_cast<size_t>(end - p + 1));
                } else {
                    // The name in a reference has no character references of
                    // its own.
                    for (const char* r = p + 1; r < end; ++r) {
                        if ((*r != '&' && *r != '%') || r[1] == '#') continue;
                        const char* semicolon = std::strchr(r, ';');
                        if (semicolon == nullptr || semicolon > end) break;
                        kept.append(r, static_cast<size_t>(semicolon - r + 1));
                        r = semicolon;
                    }
                }
                afterPublicId = lastWord == "PUBLIC" && !afterPublicId;
                lastWord.clear();
                p = end + 1;
                continue;
            }
            if (std::isalpha(static_cast<unsigned char>(*p))) {
                const char* start = p;
                while (*p && !std::isspace(static_cast<unsigned char>(*p)) && *p != '>' && *p != '"' && *p != '\'') ++p;
                lastWord.assign(start, static_cast<size_t>(p - start));
                afterPublicId = false;
                kept += lastWord;
                continue;
            }
            kept += *p++;
        }
    }
    return kept;
}

// `subsetAsRead` tells whether the internal subset can go out as it was
// read; where not, its declarations are written and checked one by one.
HRESULT CheckRepresentable(xmlDocPtr doc, const std::string& encoding, bool& subsetAsRead) {
    subsetAsRead = true;
    Representable target(encoding);
    if (!target.Usable()) return Fail(E_FAIL, "cannot write the encoding '" + encoding + "'");
    // Text and attribute values are written with character references, so
    // text nodes need no look; names mostly come from the document's
    // dictionary, where one string serves every use, so a name just found
    // writable is not looked at again.
    const xmlChar* lastElementName = nullptr;
    const xmlChar* lastAttributeName = nullptr;
    HRESULT hr = S_OK;
    WalkSiblings(doc->children, Reach::kChildren, [&](xmlNodePtr n, int) {
        switch (n->type) {
            case XML_ELEMENT_NODE:
                if (n->name != lastElementName) {
                    if (!target.Holds(n->name)) {
                        hr = Fail(E_FAIL,
                                  "the element name '" + QualifiedName(n) + "' cannot be written in " + encoding);
                        return Step::kStop;
                    }
                    lastElementName = n->name;
                }
                if (n->ns && !target.Holds(n->ns->prefix)) {
                    hr = Fail(E_FAIL, "the element name '" + QualifiedName(n) + "' cannot be written in " + encoding);
                    return Step::kStop;
                }
                for (xmlAttrPtr a = n->properties; a; a = a->next) {
                    if (a->name != lastAttributeName) {
                        if (!target.Holds(a->name)) {
                            hr = Fail(E_FAIL, "an attribute name cannot be written in " + encoding);
                            return Step::kStop;
                        }
                        lastAttributeName = a->name;
                    }
                    if (a->ns && !target.Holds(a->ns->prefix)) {
                        hr = Fail(E_FAIL, "an attribute name cannot be written in " + encoding);
                        return Step::kStop;
                    }
                }
                for (xmlNsPtr d = n->nsDef; d; d = d->next)
                    if (!target.Holds(d->prefix) || !target.Holds(d->href)) {
                        hr = Fail(E_FAIL, "a namespace declaration cannot be written in " + encoding);
                        return Step::kStop;
                    }
                return Step::kEnter;
            case XML_COMMENT_NODE:
            case XML_PI_NODE:
            case XML_CDATA_SECTION_NODE:
                if (!target.Holds(n->name) || !target.Holds(n->content)) {
                    hr = Fail(E_FAIL, "a comment, instruction or CDATA section cannot be written in " + encoding);
                    return Step::kStop;
                }
                return Step::kSkip;
            case XML_ENTITY_REF_NODE:
                if (!target.Holds(n->name)) {
                    hr = Fail(E_FAIL, "an entity reference cannot be written in " + encoding);
                    return Step::kStop;
                }
                return Step::kSkip;
            case XML_DTD_NODE: {
                // Names and system literals in the document type declaration
                // have no character references either. The subset goes out
                // as read when the encoding holds all of it outside its
                // values (where the encoder's character references mean the
                // same).
                auto* dtd = reinterpret_cast<xmlDtdPtr>(n);
                const xmlChar* read = InternalSubsetAsRead(dtd);
                if (read && target.Holds(AsXmlChars(SubsetOutsideValues(AsChars(read)).c_str())) &&
                    target.Holds(dtd->name) && target.Holds(dtd->ExternalID) && target.Holds(dtd->SystemID))
                    return Step::kSkip;
                subsetAsRead = false;
                if (!DocumentTypeHolds(target, dtd)) {
                    hr = Fail(E_FAIL, "the document type declaration cannot be written in " + encoding);
                    return Step::kStop;
                }
                return Step::kEnter;
            }
            default:
                return Step::kSkip;
        }
    });
    return hr;
}

// Whether a file written in `encoding` reads back. The parser must read the
// declaration before it knows the encoding, which it can in an encoding that
// writes ASCII as ASCII and in the UTF-16 forms it tells by their first
// bytes; a file in any other (UTF-7, UTF-32, EBCDIC) would not open again.
bool IsUtf16Name(const std::string& encoding) {
    static const char* const kUtf16[] = {"UTF-16", "UTF-16LE", "UTF-16BE"};
    for (const char* name : kUtf16)
        if (strcasecmp(encoding.c_str(), name) == 0) return true;
    return false;
}

bool WritesAsciiAsAscii(const std::string& encoding) {
    std::string ascii = "\t\n\r";  // built first: nothing may throw while the converter is open
    for (char c = 0x20; c < 0x7F; ++c) ascii += c;
    iconv_t cd = iconv_open(encoding.c_str(), "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    char buffer[512];
    char* in = &ascii[0];
    size_t left = ascii.size();
    char* out = buffer;
    size_t room = sizeof buffer;
    bool same = iconv(cd, &in, &left, &out, &room) != static_cast<size_t>(-1) &&
                iconv(cd, nullptr, nullptr, &out, &room) != static_cast<size_t>(-1) &&
                static_cast<size_t>(out - buffer) == ascii.size() &&
                std::memcmp(buffer, ascii.data(), ascii.size()) == 0;
    iconv_close(cd);
    return same;
}

bool ReadsBack(const std::string& encoding) { return IsUtf16Name(encoding) || WritesAsciiAsAscii(encoding); }

// libxml2 converts through iconv only where it opens a converter each way.
bool ConvertsBack(const std::string& encoding) {
    iconv_t cd = iconv_open("UTF-8", encoding.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    iconv_close(cd);
    return true;
}

int WriteToFile(void* context, const char* buffer, int length) {
    return static_cast<AtomicFile*>(context)->Write(buffer, static_cast<size_t>(length)) ? length : -1;
}

// libxml2 writes an attribute's default value in the DTD as it holds it,
// decoded: a '<' or a line break in it (written as a reference in the file it
// came from) would make the saved file unreadable or change the value when
// it is read back. While it lives, this gives each such declaration a value
// with those characters written as references again.
class EscapedAttributeDefaults {
public:
    explicit EscapedAttributeDefaults(xmlDocPtr doc) {
        xmlDtdPtr dtd = doc ? doc->intSubset : nullptr;
        if (dtd == nullptr) return;
        for (xmlNodePtr c = dtd->children; c; c = c->next) {
            if (c->type != XML_ATTRIBUTE_DECL) continue;
            auto* decl = reinterpret_cast<xmlAttributePtr>(c);
            if (decl->defaultValue == nullptr) continue;
            std::string escaped = Escape(AsChars(decl->defaultValue));
            if (escaped == AsChars(decl->defaultValue)) continue;
            m_patches.push_back({decl, decl->defaultValue, std::move(escaped)});
        }
        for (Patch& patch : m_patches) patch.decl->defaultValue = AsXmlChars(patch.escaped.c_str());
    }
    ~EscapedAttributeDefaults() {
        for (Patch& patch : m_patches) patch.decl->defaultValue = patch.original;
    }
    EscapedAttributeDefaults(const EscapedAttributeDefaults&) = delete;
    EscapedAttributeDefaults& operator=(const EscapedAttributeDefaults&) = delete;

private:
    // The parser keeps every '&' of a value as the start of a reference
    // (a literal one as "&#38;"), so '&' stays as it is.
    static const char* Reference(char c) {
        switch (c) {
            case '<':
                return "&lt;";
            case '\t':
                return "&#9;";
            case '\n':
                return "&#10;";
            case '\r':
                return "&#13;";
            default:
                return nullptr;
        }
    }
    static std::string Escape(const char* value) {
        std::string out;
        for (const char* p = value; *p; ++p) {
            if (const char* reference = Reference(*p))
                out += reference;
            else
                out += *p;
        }
        return out;
    }
    struct Patch {
        xmlAttributePtr decl;
        const xmlChar* original;
        std::string escaped;
    };
    std::vector<Patch> m_patches;
};

// libxml2 writes a DTD's notations first, in the order of their hash table,
// whose seed is random: the same document would come out differently in
// every process. While it lives, this has the internal subset written as it
// was read (see ParseWatch.h), or, where that is not to be had, the
// notations sorted by name ahead of the other declarations. Either way the
// subset's text goes out as one node written unescaped.
class DeterministicSubset {
public:
    DeterministicSubset(xmlDocPtr doc, bool asRead) : m_dtd(doc ? doc->intSubset : nullptr) {
        if (m_dtd == nullptr) return;
        const xmlChar* read = asRead ? InternalSubsetAsRead(m_dtd) : nullptr;
        std::string text;
        if (read) {
            text = AsChars(read);
            // libxml2 writes " [\n" before the subset's first node.
            if (text.compare(0, 2, "\r\n") == 0)
                text.erase(0, 2);
            else if (!text.empty() && (text[0] == '\n' || text[0] == '\r'))
                text.erase(0, 1);
        } else if (m_dtd->notations && xmlHashSize(static_cast<xmlHashTablePtr>(m_dtd->notations)) > 0) {
            text = SortedNotations();
        } else {
            return;
        }
        m_raw.reset(xmlNewDocTextLen(doc, AsXmlChars(text.c_str()), static_cast<int>(text.size())));
        if (m_raw == nullptr) return;
        m_raw->name = xmlStringTextNoenc;
        m_raw->parent = reinterpret_cast<xmlNodePtr>(m_dtd);
        m_children = m_dtd->children;
        m_last = m_dtd->last;
        m_notations = m_dtd->notations;
        if (read) {
            m_dtd->children = m_dtd->last = m_raw.get();
        } else {
            m_raw->next = m_children;
            m_dtd->children = m_raw.get();
            if (m_last == nullptr) m_dtd->last = m_raw.get();
        }
        m_dtd->notations = nullptr;
        // With no table left, libxml2 would write no subset at all.
        if (!m_dtd->elements && !m_dtd->attributes && !m_dtd->entities && !m_dtd->pentities) {
            m_placeholder.reset(xmlHashCreate(1));
            m_dtd->pentities = m_placeholder.get();
        }
    }
    // The DTD gets back what it had; the placeholder table and then the
    // text node go with their owners.
    ~DeterministicSubset() {
        if (m_raw == nullptr) return;
        m_dtd->children = m_children;
        m_dtd->last = m_last;
        m_dtd->notations = m_notations;
        if (m_placeholder) m_dtd->pentities = nullptr;
        m_raw->next = nullptr;
        m_raw->name = xmlStringText;
    }
    DeterministicSubset(const DeterministicSubset&) = delete;
    DeterministicSubset& operator=(const DeterministicSubset&) = delete;

private:
    std::string SortedNotations() const {
        std::vector<xmlNotationPtr> notations;
        xmlHashScan(
            static_cast<xmlHashTablePtr>(m_dtd->notations),
            [](void* payload, void* data, const xmlChar*) {
                static_cast<std::vector<xmlNotationPtr>*>(data)->push_back(static_cast<xmlNotationPtr>(payload));
            },
            &notations);
        std::sort(notations.begin(), notations.end(), [](xmlNotationPtr a, xmlNotationPtr b) {
            return std::strcmp(AsChars(a->name), AsChars(b->name)) < 0;
        });
        std::string text;
        OwnedBuffer buffer(xmlBufferCreate());
        if (buffer == nullptr) return text;
        for (xmlNotationPtr notation : notations) xmlDumpNotationDecl(buffer.get(), notation);
        text.assign(AsChars(xmlBufferContent(buffer.get())), static_cast<size_t>(xmlBufferLength(buffer.get())));
        return text;
    }

    xmlDtdPtr m_dtd;
    OwnedNode m_raw;
    xmlNodePtr m_children = nullptr;
    xmlNodePtr m_last = nullptr;
    void* m_notations = nullptr;
    OwnedHashTable m_placeholder;  // declared after m_raw, so it goes first
};

// `subsetAsRead`: write the internal subset as it was read, where it was
// kept (see DeterministicSubset).
HRESULT Serialize(xmlNodePtr n, const char* encoding, xmlOutputWriteCallback write, void* context,
                  bool subsetAsRead = true) {
    ErrorCapture errors;
    DeterministicSubset subset(n->doc, subsetAsRead);
    EscapedAttributeDefaults defaults(n->doc);
    // NO_XHTML: for a document whose DTD is XHTML's, libxml2 would otherwise
    // write by XHTML's rules, adding a <meta> element of its own to the head.
    OwnedSaveContext save(xmlSaveToIO(write, nullptr, context, encoding, XML_SAVE_NO_DECL | XML_SAVE_NO_XHTML));
    if (save == nullptr) return Fail(E_FAIL, errors.Describe("cannot start serialising"));
    if (IsDocumentNode(n))
        xmlSaveDoc(save.get(), reinterpret_cast<xmlDocPtr>(n));
    else
        xmlSaveTree(save.get(), n);
    if (xmlSaveClose(save.release()) < 0 || errors.errorCount() > 0)
        return Fail(E_FAIL, errors.Describe("serialising failed"));
    return S_OK;
}

// Whether the document's declaration, written in `encoding`, reads back,
// tried on a document of its own. libxml2 2.9 decodes only the first 44
// characters of UTF-16 input before it has read the declaration, and a
// longer declaration can fail there, as can one that reads only because
// the text it came from was taken with its encoding ignored.
bool DeclarationReadsBack(xmlDocPtr doc, const std::string& encoding) {
    ErrorCapture quiet;  // libxml2 would print its allocation failures
    xmlNodePtr first = doc->children;
    if (!(first && first->type == XML_PI_NODE && first->name && std::strcmp(AsChars(first->name), "xml") == 0))
        return true;
    OwnedDoc probe(xmlNewDoc(AsXmlChars("1.0")));
    if (probe == nullptr) return false;
    auto* probeNode = reinterpret_cast<xmlNodePtr>(probe.get());
    xmlNodePtr declaration = xmlAddChild(probeNode, xmlNewDocPI(probe.get(), first->name, first->content));
    xmlNodePtr root = xmlAddChild(probeNode, xmlNewDocNode(probe.get(), nullptr, AsXmlChars("x"), nullptr));
    if (declaration == nullptr || root == nullptr) return false;  // memory ran out: no answer
    std::string bytes;
    HRESULT written = Serialize(probeNode, encoding.c_str(), &AppendToString, &bytes);
    probe.reset();
    if (Failed(written) || bytes.size() > 4096) return false;
    ErrorCapture errors;
    OwnedParserContext ctxt(xmlCreateMemoryParserCtxt(bytes.data(), static_cast<int>(bytes.size())));
    if (ctxt == nullptr) return false;
    xmlCtxtUseOptions(ctxt.get(), XML_PARSE_NONET);
    xmlParseDocument(ctxt.get());
    OwnedDoc parsed(ctxt->myDoc);  // the context leaves its document to the caller
    ctxt->myDoc = nullptr;
    return ctxt->wellFormed && errors.errorCount() == 0;
}

}  // namespace

std::string DeclaredEncoding(xmlDocPtr doc) {
    xmlNodePtr first = doc->children;
    if (first && first->type == XML_PI_NODE && first->name && std::strcmp(AsChars(first->name), "xml") == 0) {
        std::string encoding = PseudoAttribute(AsChars(first->content), "encoding");
        if (!encoding.empty()) return encoding;
    }
    return "UTF-8";
}

HRESULT SerializeNode(xmlNodePtr n, std::string& out) {
    out.clear();
    if (IsNamespaceNode(n)) {
        auto* ns = reinterpret_cast<xmlNsPtr>(n);
        out = QualifiedName(n) + "=\"" + (ns->href ? AsChars(ns->href) : "") + "\"";
        return S_OK;
    }
    HRESULT hr = Serialize(n, "UTF-8", &AppendToString, &out);
    if (Failed(hr)) return hr;
    // An attribute is written with the blank that separates it from its element.
    if (n->type == XML_ATTRIBUTE_NODE && !out.empty() && out[0] == ' ') out.erase(0, 1);
    return S_OK;
}

namespace {
const char kTooLarge[] = "the markup reaches 2 GiB, more than a string can hold";

// Markup written into a string reserved beforehand, to be handed over whole.
struct ReservedText {
    std::string text;
    bool tooLarge = false;
};

// `length` bytes of UTF-8 markup became `out`. The host's character set can
// take more bytes than UTF-8 does.
HRESULT CheckHandedOver(size_t length, CString& out) {
    if (length > 0 && (out.IsEmpty() || static_cast<size_t>(out.GetLength()) > MaxMarkupBytes())) {
        out.Empty();
        return Fail(E_FAIL, kTooLarge);
    }
    return S_OK;
}

// Reserves room for markup that was `sizeHint` bytes long when last read or
// written, and some more for edits since, so that it is written in place and
// handed to the host without a copy. False when there is no hint or no
// memory for it; the text then grows as it is written.
bool ReserveFromHint(std::string& text, size_t sizeHint) {
    if (sizeHint == 0 || sizeHint >= MaxMarkupBytes()) return false;
    try {
        text.reserve(std::min(sizeHint + sizeHint / 8 + 4096, MaxMarkupBytes()));
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

int AppendToReservedText(void* context, const char* buffer, int length) noexcept {
    auto* out = static_cast<ReservedText*>(context);
    if (static_cast<size_t>(length) > MaxMarkupBytes() - out->text.size()) {
        out->tooLarge = true;
        return -1;
    }
    try {
        out->text.append(buffer, static_cast<size_t>(length));
        return length;
    } catch (const std::bad_alloc&) {
        return -1;
    }
}

// A document's markup from the writer of the common case. False when it
// leaves the document to libxml2.
bool WrittenDirectly(xmlDocPtr doc, CString& out, size_t sizeHint, HRESULT& hr) {
    std::string text;
    ReserveFromHint(text, sizeHint);  // else the text grows as it is written
    switch (WriteMarkup(doc, text)) {
        case MarkupWritten::kDone: {
            size_t length = text.size();
            ToHost(std::move(text), out);
            hr = CheckHandedOver(length, out);
            return true;
        }
        case MarkupWritten::kTooLarge:
            hr = Fail(E_FAIL, kTooLarge);
            return true;
        case MarkupWritten::kNoMemory:
            hr = Fail(E_OUTOFMEMORY, "serialising failed: out of memory");
            return true;
        default:
            return false;
    }
}
}  // namespace

HRESULT SerializeNodeToHost(xmlNodePtr n, CString& out, size_t sizeHint) {
    if (IsDocumentNode(n)) {
        HRESULT hr = S_OK;
        if (WrittenDirectly(reinterpret_cast<xmlDocPtr>(n), out, sizeHint, hr)) return hr;
    }
    if (IsNamespaceNode(n)) {
        std::string text;
        HRESULT hr = SerializeNode(n, text);
        if (Failed(hr)) return hr;
        ToHost(text, out);
        return S_OK;
    }
    if (n->type != XML_ATTRIBUTE_NODE) {
        ReservedText text;
        if (ReserveFromHint(text.text, sizeHint)) {
            HRESULT hr = Serialize(n, "UTF-8", &AppendToReservedText, &text);
            if (text.tooLarge) return Fail(E_FAIL, kTooLarge);
            if (Failed(hr)) return hr;
            size_t length = text.text.size();
            ToHost(std::move(text.text), out);
            return CheckHandedOver(length, out);
        }
    }
    GrowingText text;
    HRESULT hr = Serialize(n, "UTF-8", &AppendToGrowingText, &text);
    if (text.tooLarge()) return Fail(E_FAIL, kTooLarge);
    if (Failed(hr)) return hr;
    const char* markup = text.data();
    size_t length = text.size();
    // An attribute is written with the blank that separates it from its element.
    if (n->type == XML_ATTRIBUTE_NODE && length > 0 && markup[0] == ' ') {
        ++markup;
        --length;
    }
    ToHost(markup, length, out);
    return CheckHandedOver(length, out);
}

HRESULT SerializeForFile(xmlDocPtr doc, AtomicFile& file) {
    if (doc->children == nullptr) return Fail(E_FAIL, "an empty document cannot be saved: it would not read back");
    std::string encoding = DeclaredEncoding(doc);
    if (!IsUtf8Name(encoding) && !ReadsBack(encoding))
        return Fail(E_FAIL, "a document in the encoding '" + encoding + "' would not read back from a file");
    if (!DeclarationReadsBack(doc, IsUtf8Name(encoding) ? "UTF-8" : encoding))
        return Fail(E_FAIL, "the declaration would not read back from a file in the encoding '" + encoding + "'");
    bool utf8 = IsUtf8Name(encoding);
    // Outside UTF-8 the markup is converted as libxml2 converts it, as long
    // as every character converts; a document that needs references for
    // characters the encoding lacks (or that may fail the look at its
    // characters below) is written by libxml2 from the start instead.
    if (utf8 || (!IsUtf16Name(encoding) && ConvertsBack(encoding))) {
        switch (WriteMarkup(doc, utf8 ? nullptr : encoding.c_str(), &WriteToFile, &file)) {
            case MarkupWritten::kDone:
                return S_OK;
            case MarkupWritten::kNoMemory:
                return Fail(E_OUTOFMEMORY, "serialising failed: out of memory");
            case MarkupWritten::kWriteFailed:
                return Fail(E_FAIL, "serialising failed: the file was not written");
            default:
                break;
        }
        std::string error;
        if (!file.Rewind(error)) return Fail(E_FAIL, error);
    }
    if (utf8) return Serialize(reinterpret_cast<xmlNodePtr>(doc), "UTF-8", &WriteToFile, &file);
    bool subsetAsRead = true;
    HRESULT hr = CheckRepresentable(doc, encoding, subsetAsRead);
    if (Failed(hr)) return hr;
    return Serialize(reinterpret_cast<xmlNodePtr>(doc), encoding.c_str(), &WriteToFile, &file, subsetAsRead);
}

}  // namespace korvan::engine
