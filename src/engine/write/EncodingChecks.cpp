// The encoding checks of a save: whether a file in the document's encoding
// opens again at all, whether its declaration reads back, and whether what
// has no character references (names, comments, instructions, CDATA, the
// document type) can be written in it.
#include "engine/write/EncodingChecks.h"

#include <libxml/hash.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/valid.h>
#include <strings.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "engine/ErrorCapture.h"
#include "engine/Libxml2Versions.h"
#include "engine/Owned.h"
#include "engine/text/Text.h"
#include "engine/tree/Tree.h"
#include "engine/write/LibxmlSave.h"

namespace korvan::engine {
namespace {

// Tells whether every character of UTF-8 `s` exists in the target encoding.
class Representable {
public:
    explicit Representable(const std::string& encoding) : m_cd(encoding.c_str(), "UTF-8") {}
    bool Usable() const { return m_cd.Usable(); }
    bool Holds(const xmlChar* s) {
        if (s == nullptr) return true;
        char* in = reinterpret_cast<char*>(const_cast<xmlChar*>(s));
        size_t left = std::strlen(in);
        if (IsAscii(in, left)) return true;
        iconv(m_cd.get(), nullptr, nullptr, nullptr, nullptr);
        char buffer[1024];
        while (left > 0) {
            char* out = buffer;
            size_t room = sizeof buffer;
            if (iconv(m_cd.get(), &in, &left, &out, &room) == static_cast<size_t>(-1) && errno != E2BIG) return false;
        }
        return true;
    }

private:
    Iconv m_cd;
};

bool ContentModelHolds(Representable& target, xmlElementContentPtr model) {
    std::vector<xmlElementContentPtr> pending;
    if (model) pending.push_back(model);
    while (!pending.empty()) {
        xmlElementContentPtr c = pending.back();
        pending.pop_back();
        const libxml2::ContentParticle particle = libxml2::ParticleOf(c);
        if (!target.Holds(particle.name) || !target.Holds(particle.prefix)) return false;
        if (particle.first) pending.push_back(particle.first);
        if (particle.second) pending.push_back(particle.second);
    }
    return true;
}

// Whether the names of the entity and parameter-entity references in a
// literal (as in "a &name; b %other;") can be written in the target encoding.
bool ReferenceNamesHold(Representable& target, const xmlChar* literal) {
    if (literal == nullptr || IsAscii(AsChars(literal), std::strlen(AsChars(literal)))) return true;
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
                for (xmlEnumerationPtr e = libxml2::EnumerationOf(decl); e; e = libxml2::NextEnumerationValue(e))
                    if (!target.Holds(libxml2::EnumerationValue(e))) return false;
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
            // The end is looked for after the opening: in "<!-->" the comment
            // has only begun.
            const bool comment = *(p + 1) == '!';
            const char* end = std::strstr(p + (comment ? 4 : 2), comment ? "-->" : "?>");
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

// Whether the encoding writes printable ASCII, tab, line feed and carriage
// return as they are.
bool WritesAsciiAsAscii(const std::string& encoding) {
    char ascii[3 + 0x7F - 0x20] = {'\t', '\n', '\r'};
    for (char c = 0x20; c < 0x7F; ++c) ascii[3 + c - 0x20] = c;
    return ConvertsUnchanged(encoding.c_str(), "UTF-8", ascii, sizeof ascii);
}

}  // namespace

bool IsUtf8Name(const std::string& encoding) {
    return strcasecmp(encoding.c_str(), "UTF-8") == 0 || strcasecmp(encoding.c_str(), "UTF8") == 0;
}

bool IsUtf16Name(const std::string& encoding) {
    static const char* const kUtf16[] = {"UTF-16", "UTF-16LE", "UTF-16BE"};
    for (const char* name : kUtf16)
        if (strcasecmp(encoding.c_str(), name) == 0) return true;
    return false;
}

bool EncodingReadsBack(const std::string& encoding) { return IsUtf16Name(encoding) || WritesAsciiAsAscii(encoding); }

bool ConvertsBack(const std::string& encoding) { return Iconv("UTF-8", encoding.c_str()).Usable(); }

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
    auto refuse = [&](const std::string& what) {
        hr = Fail(E_FAIL, what + " cannot be written in " + encoding);
        return Step::kStop;
    };
    WalkSiblings(doc->children, Reach::kChildren, [&](xmlNodePtr n, int) {
        switch (n->type) {
            case XML_ELEMENT_NODE:
                if (n->name != lastElementName) {
                    if (!target.Holds(n->name)) return refuse("the element name '" + QualifiedName(n) + "'");
                    lastElementName = n->name;
                }
                if (n->ns && !target.Holds(n->ns->prefix)) return refuse("the element name '" + QualifiedName(n) + "'");
                for (xmlAttrPtr a = n->properties; a; a = a->next) {
                    if (a->name != lastAttributeName) {
                        if (!target.Holds(a->name)) return refuse("an attribute name");
                        lastAttributeName = a->name;
                    }
                    if (a->ns && !target.Holds(a->ns->prefix)) return refuse("an attribute name");
                }
                for (xmlNsPtr d = n->nsDef; d; d = d->next)
                    if (!target.Holds(d->prefix) || !target.Holds(d->href)) return refuse("a namespace declaration");
                return Step::kEnter;
            case XML_COMMENT_NODE:
            case XML_PI_NODE:
            case XML_CDATA_SECTION_NODE:
                if (!target.Holds(n->name) || !target.Holds(n->content))
                    return refuse("a comment, instruction or CDATA section");
                return Step::kSkip;
            case XML_ENTITY_REF_NODE:
                if (!target.Holds(n->name)) return refuse("an entity reference");
                return Step::kSkip;
            case XML_DTD_NODE: {
                // Names and system literals in the document type declaration
                // have no character references either. The subset goes out
                // as read when the encoding holds all of it outside its
                // values (where the encoder's character references mean the
                // same). Where it does not, the declarations libxml2 kept
                // would say less than the subset did (a declaration that
                // repeats another is not among them), so the save fails.
                auto* dtd = reinterpret_cast<xmlDtdPtr>(n);
                if (const xmlChar* read = InternalSubsetAsRead(dtd)) {
                    if (target.Holds(AsXmlChars(SubsetOutsideValues(AsChars(read)).c_str())) &&
                        target.Holds(dtd->name) && target.Holds(dtd->ExternalID) && target.Holds(dtd->SystemID))
                        return Step::kSkip;
                    return refuse("the document type declaration");
                }
                subsetAsRead = false;
                if (!DocumentTypeHolds(target, dtd)) return refuse("the document type declaration");
                return Step::kEnter;
            }
            default:
                return Step::kSkip;
        }
    });
    return hr;
}

bool DeclarationReadsBack(xmlDocPtr doc, const std::string& encoding) {
    ErrorCapture quiet;  // libxml2 would print its allocation failures
    xmlNodePtr first = DeclarationOf(doc);
    if (first == nullptr) return true;
    OwnedDoc probe(xmlNewDoc(AsXmlChars("1.0")));
    if (probe == nullptr) return false;
    auto* probeNode = reinterpret_cast<xmlNodePtr>(probe.get());
    xmlNodePtr declaration = xmlAddChild(probeNode, xmlNewDocPI(probe.get(), first->name, first->content));
    xmlNodePtr root = xmlAddChild(probeNode, xmlNewDocNode(probe.get(), nullptr, AsXmlChars("x"), nullptr));
    if (declaration == nullptr || root == nullptr) return false;  // memory ran out: no answer
    std::string bytes;
    HRESULT written = SerializeWithLibxml(probeNode, encoding.c_str(), &AppendToString, &bytes);
    probe.reset();
    if (Failed(written) || bytes.size() > 4096) return false;
    ErrorCapture errors;
    OwnedParserContext ctxt(xmlCreateMemoryParserCtxt(bytes.data(), static_cast<int>(bytes.size())));
    if (ctxt == nullptr) return false;
    libxml2::SetParseOptions(ctxt.get(), kBaseOptions);
    xmlParseDocument(ctxt.get());
    OwnedDoc parsed(ctxt->myDoc);  // the context leaves its document to the caller
    ctxt->myDoc = nullptr;
    return ctxt->wellFormed && errors.errorCount() == 0;
}

}  // namespace korvan::engine
