// libxml2's own serialiser, for whatever the markup writer leaves to it, and
// the patches its output of a DTD needs, put in place around each save and
// taken away after it.
#include "engine/write/LibxmlSave.h"

#include <libxml/hash.h>
#include <libxml/parserInternals.h>
#include <libxml/valid.h>
#include <libxml/xmlsave.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "engine/ErrorCapture.h"
#include "engine/Libxml2Versions.h"
#include "engine/Owned.h"
#include "engine/tree/Tree.h"

namespace korvan::engine {
namespace {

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
        for (Patch& patch : m_patches) libxml2::SetAttributeDefault(patch.decl, AsXmlChars(patch.escaped.c_str()));
    }
    ~EscapedAttributeDefaults() {
        for (Patch& patch : m_patches) libxml2::SetAttributeDefault(patch.decl, patch.original);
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
// was read (see the prolog in Tree.h), or, where that is not to be had, the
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
        m_raw.reset(NewText(doc, AsXmlChars(text.c_str()), text.size()));
        if (m_raw == nullptr) {
            m_failed = true;
            return;
        }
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
            m_failed = m_placeholder == nullptr;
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

    // Whether memory ran out making the subset's node: libxml2 would then
    // write the subset otherwise. From 2.13 it says nothing of it.
    bool failed() const { return m_failed; }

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
        for (xmlNotationPtr notation : notations) AppendNotation(notation, text);
        return text;
    }

    // A notation declaration as libxml2 writes one (xmlDumpNotationDecl).
    static void AppendNotation(xmlNotationPtr notation, std::string& text) {
        text += "<!NOTATION ";
        text += AsChars(notation->name);
        if (notation->PublicID) {
            text += " PUBLIC ";
            AppendQuoted(notation->PublicID, text);
            if (notation->SystemID) {
                text += ' ';
                AppendQuoted(notation->SystemID, text);
            }
        } else {
            text += " SYSTEM ";
            AppendQuoted(notation->SystemID, text);
        }
        text += " >\n";
    }
    // In double quotes, or in single ones when the text holds a double quote
    // and no single one; holding both, its double quotes become &quot;.
    static void AppendQuoted(const xmlChar* value, std::string& text) {
        const char* s = value ? AsChars(value) : "";
        if (std::strchr(s, '"') && !std::strchr(s, '\'')) {
            text.append("'").append(s).append("'");
            return;
        }
        text += '"';
        for (; *s; ++s) {
            if (*s == '"')
                text += "&quot;";
            else
                text += *s;
        }
        text += '"';
    }

    xmlDtdPtr m_dtd;
    OwnedNode m_raw;
    xmlNodePtr m_children = nullptr;
    xmlNodePtr m_last = nullptr;
    void* m_notations = nullptr;
    OwnedHashTable m_placeholder;  // declared after m_raw, so it goes first
    bool m_failed = false;
};

}  // namespace

int AppendToString(void* context, const char* buffer, int length) noexcept {
    try {
        static_cast<std::string*>(context)->append(buffer, static_cast<size_t>(length));
        return length;
    } catch (const std::bad_alloc&) {
        return -1;
    }
}

HRESULT SerializeWithLibxml(xmlNodePtr n, const char* encoding, xmlOutputWriteCallback write, void* context,
                            bool subsetAsRead) {
    ErrorCapture errors;
    DeterministicSubset subset(n->doc, subsetAsRead);
    if (subset.failed()) return Fail(E_OUTOFMEMORY, "out of memory writing the document type declaration");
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

}  // namespace korvan::engine
