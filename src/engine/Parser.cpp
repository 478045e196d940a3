#include "engine/Parser.h"

#include <libxml/entities.h>
#include <libxml/hash.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/AttributeValues.h"
#include "engine/ErrorCapture.h"
#include "engine/LoadBudget.h"
#include "engine/ParseWatch.h"

namespace korvan::engine {
namespace {

// Keep every character of text (no blank removal), never touch the network,
// and never load external entities or DTDs: those load only with NOENT,
// DTDLOAD, DTDATTR or DTDVALID, none of which is ever passed.
constexpr int kBaseOptions = XML_PARSE_NONET;

// Error codes libxml2 uses when one of its size or depth limits is reached.
bool IsLimitError(int code) {
    switch (code) {
        case XML_ERR_INTERNAL_ERROR:          // excessive depth, huge input lookup
        case XML_ERR_NO_MEMORY:               // huge text node
        case XML_ERR_ATTRIBUTE_NOT_FINISHED:  // attribute value too long
        case XML_ERR_COMMENT_NOT_FINISHED:
        case XML_ERR_PI_NOT_FINISHED:
        case XML_ERR_CDATA_NOT_FINISHED:
        case XML_ERR_NAME_TOO_LONG:
            return true;
        default:
            return false;
    }
}

struct FreeContext {
    void operator()(xmlParserCtxtPtr ctxt) const { xmlFreeParserCtxt(ctxt); }
};
using OwnedContext = std::unique_ptr<xmlParserCtxt, FreeContext>;

struct Attempt {
    OwnedDoc doc;
    bool wellFormed = false;
    bool rootless = false;  // a prolog (declaration, comments, PIs) and nothing else
    // libxml2 reported an allocation failure (or a limit it reports as one,
    // which makes the attempt fail anyway); first: before any other error.
    bool outOfMemory = false;
    bool outOfMemoryFirst = false;
    bool overBudget = false;  // stopped by the load budget: no retry can help
    ParseErrorInfo error;
    bool hasSubset = false;
    std::string subset;  // the internal subset as read
    bool namespaceWithReference = false;
};

using ContextFactory = std::function<xmlParserCtxtPtr()>;

// libxml2 enters every xml:id and every attribute its DTD declares of type
// ID or IDREF into per-document tables as it reads them, and those tables
// slow down sharply as they fill: 200000 IDs take seconds, 700000 most of a
// minute. Nothing keeps them (id() reads the tree, see TreeIds.h), so the
// parser is told to skip them. The flag lives among the subset-loading
// flags, and libxml2's external-subset handler takes any of them as a
// request to fetch the external subset; no subset is ever fetched, so that
// handler is replaced by one that does nothing.
void SkipIdRegistration(xmlParserCtxtPtr ctxt) {
    ctxt->loadsubset |= XML_SKIP_IDS;
    ctxt->sax->externalSubset = [](void*, const xmlChar*, const xmlChar*, const xmlChar*) {};
}

// Parses with every entity look-up, attribute declaration and attribute
// default paid from `budget` (see LoadBudget). XML_PARSE_HUGE lifts
// libxml2's own size limits and its check on entity amplification with
// them; the budget holds either way.
Attempt Run(const ContextFactory& makeContext, int options, LoadBudget& budget) {
    Attempt attempt;
    ErrorCapture errors;
    OwnedContext owner(makeContext());
    xmlParserCtxtPtr ctxt = owner.get();
    if (ctxt == nullptr) {
        attempt.error = {XML_ERR_DOCUMENT_EMPTY, "Document is empty", 1, 1};
        attempt.outOfMemory = attempt.outOfMemoryFirst = errors.ranOutOfMemory();
        return attempt;
    }
    xmlCtxtUseOptions(ctxt, options);
    SkipIdRegistration(ctxt);
    // The budget's hooks go first, so that the watch hands on to them.
    BudgetedParse paying(ctxt, budget);
    ParseWatch watch(ctxt);
    xmlParseDocument(ctxt);
    attempt.doc.reset(ctxt->myDoc);  // owned first: what follows may run out of memory
    ctxt->myDoc = nullptr;
    attempt.hasSubset = watch.TakeSubset(attempt.subset);
    attempt.namespaceWithReference = watch.namespaceWithReference();
    attempt.outOfMemory = errors.ranOutOfMemory() || watch.ranOutOfMemory();
    attempt.outOfMemoryFirst = errors.firstIsOutOfMemory() || (watch.ranOutOfMemory() && errors.errorCount() == 0);
    attempt.wellFormed = ctxt->wellFormed && errors.errorCount() == 0 && !budget.spent() && !attempt.outOfMemory;
    if (budget.spent() && !attempt.outOfMemory) {
        attempt.overBudget = true;
        attempt.error = {budget.code(), budget.reason(), 0, 0};
    } else if (!attempt.wellFormed) {
        attempt.error = {errors.errorCount() ? errors.firstCode() : XML_ERR_INTERNAL_ERROR,
                         errors.Describe("the document is not well-formed"), errors.firstLine(), errors.firstColumn()};
        if (errors.errorCount()) attempt.error.reason = errors.firstMessage();
        // Errors of the input decoder carry no position; where the parser
        // stopped is where the bytes it could not decode begin.
        if (attempt.error.line <= 0 && ctxt->input && ctxt->input->line > 0) {
            attempt.error.line = ctxt->input->line;
            attempt.error.column = ctxt->input->col;
        }
        // The only fault is the missing root element, with the input used up.
        // Something must be there (a declaration, which the parser records
        // in `standalone`, or a node): input of blanks alone is no document,
        // and an empty one could not be saved so that it reads back.
        attempt.rootless = errors.errorCount() == 1 && errors.firstCode() == XML_ERR_DOCUMENT_EMPTY && attempt.doc &&
                           ctxt->input && ctxt->input->cur && *ctxt->input->cur == 0 &&
                           (attempt.doc->children != nullptr || attempt.doc->standalone != -1);
    }
    return attempt;
}

bool DeclaresEntities(xmlDocPtr doc) {
    xmlDtdPtr dtd = doc->intSubset;
    if (dtd == nullptr) return false;
    auto size = [](void* table) { return table ? xmlHashSize(static_cast<xmlHashTablePtr>(table)) : 0; };
    return size(dtd->entities) > 0 || size(dtd->pentities) > 0;
}

// Visits every node of the tree, attributes and their text included, without
// recursion.
template <class Visit>
void ForEachNode(xmlDocPtr doc, Visit visit) {
    std::vector<xmlNodePtr> pending;
    for (xmlNodePtr c = doc->children; c; c = c->next) pending.push_back(c);
    while (!pending.empty()) {
        xmlNodePtr n = pending.back();
        pending.pop_back();
        visit(n);
        if (n->type == XML_ELEMENT_NODE) {
            for (xmlAttrPtr a = n->properties; a; a = a->next)
                for (xmlNodePtr c = a->children; c; c = c->next) pending.push_back(c);
            for (xmlNodePtr c = n->children; c; c = c->next) pending.push_back(c);
        }
    }
}

int MaxElementDepth(xmlDocPtr doc) {
    int deepest = 0;
    std::vector<std::pair<xmlNodePtr, int>> pending;
    for (xmlNodePtr c = doc->children; c; c = c->next) pending.push_back({c, 1});
    while (!pending.empty()) {
        auto [n, depth] = pending.back();
        pending.pop_back();
        if (n->type != XML_ELEMENT_NODE) continue;
        if (depth > deepest) deepest = depth;
        for (xmlNodePtr c = n->children; c; c = c->next) pending.push_back({c, depth + 1});
    }
    return deepest;
}

size_t Weight(xmlNodePtr list) {
    size_t weight = 0;
    std::vector<xmlNodePtr> pending;
    for (xmlNodePtr c = list; c; c = c->next) pending.push_back(c);
    while (!pending.empty()) {
        xmlNodePtr n = pending.back();
        pending.pop_back();
        weight += 16 + (n->content ? std::strlen(AsChars(n->content)) : 0);
        if (n->type == XML_ELEMENT_NODE) {
            for (xmlAttrPtr a = n->properties; a; a = a->next) {
                weight += 16;
                for (xmlNodePtr c = a->children; c; c = c->next) pending.push_back(c);
            }
            for (xmlNodePtr c = n->children; c; c = c->next) pending.push_back(c);
        }
    }
    return weight;
}

// Replaces each reference to an internal entity by a copy of the entity's
// content, merging the text around it, as if the parser had substituted it.
// References to external or undeclared entities stay as they are: their
// content is never fetched. Expansion is bounded by `budget`, which is what
// stops a document whose few bytes would expand to gigabytes.
// Links `c` just before `next`. Unlike xmlAddPrevSibling it never merges
// text: appending to the text before, expansion after expansion, would copy
// that growing text each time, which a document of many small references
// turns into minutes of copying.
void LinkBefore(xmlNodePtr next, xmlNodePtr c) {
    c->parent = next->parent;
    c->prev = next->prev;
    c->next = next;
    if (next->prev)
        next->prev->next = c;
    else if (next->parent)
        next->parent->children = c;
    next->prev = c;
}

// Joins every run of adjacent text nodes into its first node, in one copy
// per run, as the parser would have read the text had it been written out.
void MergeAdjacentText(xmlDocPtr doc) {
    std::vector<xmlNodePtr> parents;
    ForEachNode(doc, [&](xmlNodePtr n) {
        if (n->type == XML_ELEMENT_NODE) {
            parents.push_back(n);
            for (xmlAttrPtr a = n->properties; a; a = a->next) parents.push_back(reinterpret_cast<xmlNodePtr>(a));
        }
    });
    for (xmlNodePtr parent : parents) {
        for (xmlNodePtr first = parent->children; first; first = first->next) {
            if (first->type != XML_TEXT_NODE || !first->next || first->next->type != XML_TEXT_NODE ||
                first->next->name != first->name)
                continue;
            std::string text = first->content ? AsChars(first->content) : "";
            while (xmlNodePtr n = first->next) {
                if (n->type != XML_TEXT_NODE || n->name != first->name) break;
                if (n->content) text += AsChars(n->content);
                xmlUnlinkNode(n);
                xmlFreeNode(n);  // no handle exists yet
            }
            xmlNodeSetContentLen(first, AsXmlChars(text.c_str()), static_cast<int>(text.size()));
        }
    }
}

bool ExpandInternalEntities(xmlDocPtr doc, LoadBudget& budget) {
    for (int pass = 0; pass < 64; ++pass) {
        std::vector<xmlNodePtr> refs;
        ForEachNode(doc, [&](xmlNodePtr n) {
            if (n->type != XML_ENTITY_REF_NODE) return;
            xmlEntityPtr ent = xmlGetDocEntity(doc, n->name);
            if (ent && ent->etype == XML_INTERNAL_GENERAL_ENTITY) refs.push_back(n);
        });
        if (refs.empty()) {
            MergeAdjacentText(doc);
            return true;
        }
        for (xmlNodePtr ref : refs) {
            xmlEntityPtr ent = xmlGetDocEntity(doc, ref->name);
            // Owned until linked: Weight may run out of memory (std::bad_alloc).
            struct Copies {
                xmlNodePtr list;
                ~Copies() { xmlFreeNodeList(list); }
            } copies{ent->children ? xmlDocCopyNodeList(doc, ent->children) : nullptr};
            // Replacement text without markup is the text itself. libxml2
            // parses it like a document, which turns a carriage return that
            // a character reference put there into a line feed.
            if (copies.list && ent->content && !xmlStrchr(ent->content, '<') && !xmlStrchr(ent->content, '&') &&
                xmlStrchr(ent->content, '\r')) {
                xmlFreeNodeList(copies.list);
                copies.list = xmlNewDocText(doc, ent->content);
            }
            if (!budget.Charge(Weight(copies.list), XML_ERR_ENTITY_LOOP, kExpansionTooLarge)) return false;
            while (xmlNodePtr c = copies.list) {
                copies.list = c->next;
                LinkBefore(ref, c);
            }
            xmlUnlinkNode(ref);
            xmlFreeNode(ref);
        }
    }
    budget.Refuse(XML_ERR_ENTITY_LOOP, "Entities nest too deeply");
    return false;
}

// The XML declaration as written at the start of the input, without "<?xml"
// and "?>", or "" when there is none. Reads ASCII-compatible and UTF-16 text.
std::string DeclarationData(const unsigned char* p, size_t n) {
    std::string head;
    if (n >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) {
        p += 3;
        n -= 3;
    }
    bool le = n >= 2 && ((p[0] == 0xFF && p[1] == 0xFE) || (p[0] == '<' && p[1] == 0));
    bool be = n >= 2 && ((p[0] == 0xFE && p[1] == 0xFF) || (p[0] == 0 && p[1] == '<'));
    if (le || be) {
        size_t start = (p[0] == 0xFF || p[0] == 0xFE) ? 2 : 0;
        for (size_t i = start; i + 1 < n; i += 2) head += static_cast<char>(le ? p[i] : p[i + 1]);
    } else {
        head.assign(reinterpret_cast<const char*>(p), n);
    }
    if (head.size() < 6 || head.compare(0, 5, "<?xml") != 0) return "";
    char after = head[5];
    if (after != ' ' && after != '\t' && after != '\r' && after != '\n') return "";
    size_t end = head.find("?>", 5);
    if (end == std::string::npos) return "";
    size_t b = 5, e = end;
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (b < e && blank(head[b])) ++b;
    while (e > b && blank(head[e - 1])) --e;
    return head.substr(b, e - b);
}

// The declaration becomes the document's first child, a processing
// instruction named "xml", so that hosts see and keep it like any node.
void InsertDeclaration(xmlDocPtr doc, const std::string& data) {
    xmlNodePtr pi = xmlNewDocPI(doc, AsXmlChars("xml"), AsXmlChars(data.c_str()));
    if (pi == nullptr) return;
    if (doc->children)
        xmlAddPrevSibling(doc->children, pi);
    else
        xmlAddChild(reinterpret_cast<xmlNodePtr>(doc), pi);
}

ParseOutcome Failure(const ParseErrorInfo& error) {
    ParseOutcome out;
    out.error = error;
    if (out.error.code == 0) out.error.code = XML_ERR_INTERNAL_ERROR;
    out.doc.reset(xmlNewDoc(AsXmlChars("1.0")));
    return out;
}

// A namespace declaration the document would not read back with, and why,
// or "". The parser checks the declarations of a start tag as it reads
// them: a namespace name must not hold '<' or '&' (written unescaped) or a
// tab or line break (changed when read back), only "xml" may name the XML
// namespace, nothing may bind "xmlns" or the xmlns namespace, and a prefix
// needs a name. It checks none of this for a declaration that the DTD
// gives as an attribute default, nor once entities are expanded.
std::string UnwritableNamespaceDeclaration(xmlDocPtr doc) {
    static const char kXml[] = "http://www.w3.org/XML/1998/namespace";
    static const char kXmlns[] = "http://www.w3.org/2000/xmlns/";
    std::string why;
    ForEachNode(doc, [&](xmlNodePtr n) {
        if (!why.empty() || n->type != XML_ELEMENT_NODE) return;
        for (xmlNsPtr d = n->nsDef; d && why.empty(); d = d->next) {
            const char* href = d->href ? AsChars(d->href) : "";
            const char* prefix = d->prefix ? AsChars(d->prefix) : nullptr;
            std::string name = prefix ? std::string("xmlns:") + prefix : std::string("xmlns");
            if (std::strpbrk(href, "<&\t\n\r"))
                why = name + ": '" + href + "' cannot be written back: a namespace name holds '<', '&' or a line break";
            else if (prefix && std::strcmp(prefix, "xmlns") == 0)
                why = "redefinition of the xmlns prefix is forbidden";
            else if (std::strcmp(href, kXmlns) == 0)
                why = "reuse of the xmlns namespace name is forbidden";
            else if (std::strcmp(href, kXml) == 0 && !(prefix && std::strcmp(prefix, "xml") == 0))
                why = prefix ? "xml namespace URI mapped to wrong prefix" : "xml namespace URI cannot be the default namespace";
            else if (prefix && *href == '\0')
                why = name + ": Empty XML namespace is not allowed";
        }
    });
    return why;
}

ParseOutcome OutOfMemory(const ParseErrorInfo& error) {
    ParseOutcome out = Failure(error);
    out.outOfMemory = true;
    return out;
}

ParseOutcome Parse(const ContextFactory& makeContext, int extraOptions, const std::string& declaration,
                   size_t inputBytes) {
    // One budget pays for the parse and for the expansion of entities after
    // it; a second read (below) starts a budget of its own.
    LoadBudget firstBudget(inputBytes), hugeBudget(inputBytes);
    LoadBudget* budget = &firstBudget;
    Attempt first = Run(makeContext, kBaseOptions | extraOptions, firstBudget);
    Attempt chosen;
    if (first.wellFormed || first.rootless) {
        chosen = std::move(first);
    } else {
        // A size limit was reached: read again without it. The budget still
        // holds, so nothing in the document can amplify. The element depth
        // limit still holds, checked on the tree; a document that broke it,
        // or spent its budget, is refused at once rather than read in full
        // to be refused again.
        bool tooDeep = first.error.reason.find("Excessive depth") != std::string::npos;
        // Memory that ran out is no limit: reading again would not help.
        bool retry = IsLimitError(first.error.code) && !tooDeep && !first.outOfMemoryFirst && !first.overBudget;
        first.doc.reset();
        if (first.outOfMemoryFirst) return OutOfMemory(first.error);
        if (!retry) return Failure(first.error);
        budget = &hugeBudget;
        Attempt huge = Run(makeContext, kBaseOptions | extraOptions | XML_PARSE_HUGE, hugeBudget);
        if (huge.outOfMemory) return OutOfMemory(huge.error);
        if (!huge.wellFormed || MaxElementDepth(huge.doc.get()) > kMaxElementDepth)
            return Failure(huge.overBudget ? huge.error : first.error);
        chosen = std::move(huge);
    }
    OwnedDoc owner = std::move(chosen.doc);
    xmlDocPtr doc = owner.get();
    if (DeclaresEntities(doc) || chosen.namespaceWithReference) {
        size_t spent = 0;
        ParseErrorInfo error;
        if (!NormalizeEntityReferences(doc, chosen.namespaceWithReference, budget->left(), spent, error)) {
            return Failure(error);
        }
        budget->Charge(spent, XML_ERR_ENTITY_LOOP, kExpansionTooLarge);  // within what was left
        if (!ExpandInternalEntities(doc, *budget)) {
            return Failure({budget->code(), budget->reason(), 0, 0});
        }
        if (MaxElementDepth(doc) > kMaxElementDepth) {
            return Failure({XML_ERR_INTERNAL_ERROR, "Excessive depth in document after entity expansion", 0, 0});
        }
    }
    // Declarations in start tags were checked as they were read; only a DTD
    // (an attribute default, an entity's content) or a reference can bring
    // others, so the tree is walked only then.
    if (std::string why = doc->intSubset || chosen.namespaceWithReference ? UnwritableNamespaceDeclaration(doc)
                                                                          : std::string();
        !why.empty()) {
        return Failure({XML_NS_ERR_XML_NAMESPACE, why, 0, 0});
    }
    // The declaration is read from the raw bytes, which can look like one in
    // a document the parser read otherwise (UTF-16 high bytes, EBCDIC); only
    // one the parser itself accepted is kept, or a save would write a
    // declaration that does not read back.
    bool parserSawDeclaration = doc->standalone != -1;
    if (!declaration.empty() && parserSawDeclaration) InsertDeclaration(doc, declaration);
    // Kept after the expansion above, which has no use for it.
    if (chosen.hasSubset && !KeepInternalSubset(doc, chosen.subset)) {
        return OutOfMemory({XML_ERR_NO_MEMORY, "Out of memory while keeping the document type declaration", 0, 0});
    }
    ParseOutcome out;
    out.doc = std::move(owner);
    out.parsed = true;
    return out;
}

// A load during which libxml2 ran out of memory has lost part of what it
// read, wherever that happened (entity expansion, the declaration, the kept
// subset), even where libxml2 went on as if nothing had: it failed.
ParseOutcome FailedIfOutOfMemory(ParseOutcome&& outcome, const ErrorCapture& errors) {
    if (errors.ranOutOfMemory() && outcome.parsed)
        return Failure({XML_ERR_NO_MEMORY, "Memory allocation failed", 0, 0});
    return std::move(outcome);
}

// libxml2 2.9 checks a start tag for repeated attributes by comparing each
// with every one before it: one tag of 50000 attributes (half a megabyte)
// takes seconds, a few megabytes take minutes. So elements carry at most
// kMaxAttributes attributes and namespace declarations, read or built, and
// this counts them in the raw input before libxml2 sees it: the '=' signs of
// each start tag outside its quoted values, and those inside the quoted
// literals of each declaration (where an entity's value may hold tags).
// Comments, processing instructions and CDATA sections are skipped. UTF-16
// and UCS-4 input is read by code unit; other encodings by byte, which is
// exact for every ASCII-compatible one whose multi-byte characters never
// borrow ASCII bytes (UTF-8, the ISO-8859 sets, GB2312, Shift_JIS, Big5).
class AttributeCounter {
public:
    // `head`: the first bytes of the input, to tell its code unit.
    AttributeCounter(const unsigned char* head, size_t n) {
        auto starts = [&](std::initializer_list<unsigned char> bytes) {
            if (n < bytes.size()) return false;
            size_t i = 0;
            for (unsigned char b : bytes)
                if (head[i++] != b) return false;
            return true;
        };
        if (starts({0xFF, 0xFE, 0, 0}) || starts({'<', 0, 0, 0})) {
            m_unit = 4;
        } else if (starts({0, 0, 0xFE, 0xFF}) || starts({0, 0, 0, '<'})) {
            m_unit = 4;
            m_bigEndian = true;
        } else if (starts({0xFF, 0xFE}) || starts({'<', 0})) {
            m_unit = 2;
        } else if (starts({0xFE, 0xFF}) || starts({0, '<'})) {
            m_unit = 2;
            m_bigEndian = true;
        }
    }

    // False once some element or declaration holds too many.
    bool Feed(const unsigned char* p, size_t n) {
        if (m_unit == 1) return FeedBytes(p, n);
        for (size_t i = 0; i < n && !m_tooMany; ++i) {
            m_pending = m_bigEndian ? (m_pending << 8) | p[i] : m_pending | (uint32_t{p[i]} << (8 * m_have));
            if (++m_have < m_unit) continue;
            Step(m_pending);
            m_pending = 0;
            m_have = 0;
        }
        return !m_tooMany;
    }

private:
    // Byte-wide input, the common case: the states that only wait for one
    // byte (text for '<', a quoted value for its quote, comments, CDATA and
    // instructions for their first closing byte) jump there with memchr, so
    // the count costs little next to the parse itself.
    bool FeedBytes(const unsigned char* p, size_t n) {
        const unsigned char* end = p + n;
        auto skipTo = [&](unsigned char byte, State next) {
            const void* hit = std::memchr(p, byte, static_cast<size_t>(end - p));
            if (hit == nullptr) {
                p = end;
                return;
            }
            p = static_cast<const unsigned char*>(hit) + 1;
            m_state = next;
        };
        while (p < end && !m_tooMany) {
            switch (m_state) {
                case kText:
                    skipTo('<', kOpen);
                    break;
                case kTagQuote:
                    skipTo(static_cast<unsigned char>(m_quote), kTag);
                    break;
                case kComment:
                    skipTo('-', kCommentDash);
                    break;
                case kCData:
                    skipTo(']', kCDataBracket);
                    break;
                case kInstruction:
                    skipTo('?', kInstructionEnd);
                    break;
                default:
                    Step(*p++);
                    break;
            }
        }
        return !m_tooMany;
    }

    enum State {
        kText,
        kOpen,
        kBang,
        kBangDash,
        kComment,
        kCommentDash,
        kCommentDashDash,
        kInstruction,
        kInstructionEnd,
        kTag,
        kTagQuote,
        kDeclaration,
        kDeclarationQuote,
        kCData,
        kCDataBracket,
        kCDataBrackets
    };

    void Count() {
        if (++m_count > kMaxAttributes) m_tooMany = true;
    }

    void Step(uint32_t c) {
        switch (m_state) {
            case kText:
                break;
            case kOpen:
                m_count = 0;
                m_state = c == '!' ? kBang : c == '?' ? kInstruction : kTag;
                return;
            case kBang:
                m_state = c == '-' ? kBangDash : c == '[' ? kCData : kDeclaration;
                break;
            case kBangDash:
                m_state = c == '-' ? kComment : kDeclaration;
                break;
            case kComment:
                m_state = c == '-' ? kCommentDash : kComment;
                return;
            case kCommentDash:
                m_state = c == '-' ? kCommentDashDash : kComment;
                return;
            case kCommentDashDash:
                m_state = c == '>' ? kText : c == '-' ? kCommentDashDash : kComment;
                return;
            case kInstruction:
                m_state = c == '?' ? kInstructionEnd : kInstruction;
                return;
            case kInstructionEnd:
                m_state = c == '>' ? kText : c == '?' ? kInstructionEnd : kInstruction;
                return;
            case kCData:
                m_state = c == ']' ? kCDataBracket : kCData;
                return;
            case kCDataBracket:
                m_state = c == ']' ? kCDataBrackets : kCData;
                return;
            case kCDataBrackets:
                m_state = c == '>' ? kText : c == ']' ? kCDataBrackets : kCData;
                return;
            case kTag:
                if (c == '"' || c == '\'') {
                    m_quote = c;
                    m_state = kTagQuote;
                } else if (c == '=') {
                    Count();
                } else if (c == '>') {
                    m_state = kText;
                }
                return;
            case kTagQuote:
                if (c == m_quote) m_state = kTag;
                return;
            case kDeclaration:
                if (c == '"' || c == '\'') {
                    m_quote = c;
                    m_state = kDeclarationQuote;
                } else if (c == '>') {
                    m_state = kText;
                }
                break;  // a '<' here starts a declaration inside the DOCTYPE's subset
            case kDeclarationQuote:
                if (c == m_quote)
                    m_state = kDeclaration;
                else if (c == '=')
                    Count();
                return;
        }
        if (c == '<' && m_state != kDeclarationQuote) m_state = kOpen;
    }

    int m_unit = 1;
    bool m_bigEndian = false;
    uint32_t m_pending = 0;
    int m_have = 0;
    State m_state = kText;
    uint32_t m_quote = 0;
    int m_count = 0;
    bool m_tooMany = false;
};

// Text in memory is read with its declared encoding ignored, and libxml2
// then lets through a declaration it refuses in a file (one with no blank
// between the encoding and `standalone`). The declaration is kept and saved
// as written, so it is read here as a file would have it; which encoding it
// names does not matter for that, so ISO-8859-1 stands in for it (not UTF-8,
// which libxml2 takes without the check).
bool DeclarationReadsInAFile(const std::string& data, ParseErrorInfo& error) {
    std::string probe = data;
    size_t at = probe.find("encoding");
    size_t open = at == std::string::npos ? at : probe.find_first_of("'\"", at);
    size_t close = open == std::string::npos ? open : probe.find(probe[open], open + 1);
    if (close != std::string::npos) probe.replace(open + 1, close - open - 1, "ISO-8859-1");
    std::string document = "<?xml " + probe + "?><x/>";
    ErrorCapture errors;
    xmlParserCtxtPtr ctxt = xmlCreateMemoryParserCtxt(document.data(), static_cast<int>(document.size()));
    if (ctxt == nullptr) return true;  // nothing to tell: the real parse stands
    xmlCtxtUseOptions(ctxt, kBaseOptions);
    xmlParseDocument(ctxt);
    bool reads = ctxt->wellFormed && errors.errorCount() == 0;
    if (ctxt->myDoc) xmlFreeDoc(ctxt->myDoc);
    xmlFreeParserCtxt(ctxt);
    if (!reads) error = {errors.firstCode(), errors.firstMessage(), 1, errors.firstColumn()};
    return reads;
}

// The encoding a declaration's data names, or "".
std::string NamedEncoding(const std::string& declaration) {
    size_t at = declaration.find("encoding");
    size_t open = at == std::string::npos ? at : declaration.find_first_of("'\"", at);
    size_t close = open == std::string::npos ? open : declaration.find(declaration[open], open + 1);
    return close == std::string::npos ? "" : declaration.substr(open + 1, close - open - 1);
}

// A byte order mark tells the encoding as surely as the declaration does, and
// the two must agree; libxml2 lets the mark win without a word.
bool MarkAgreesWithDeclaration(const unsigned char* p, size_t n, const std::string& declaration,
                               ParseErrorInfo& error) {
    const char* mark = nullptr;
    if (n >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF)
        mark = "UTF-8";
    else if (n >= 2 && p[0] == 0xFF && p[1] == 0xFE && !(n >= 4 && p[2] == 0 && p[3] == 0))
        mark = "UTF-16LE";
    else if (n >= 2 && p[0] == 0xFE && p[1] == 0xFF)
        mark = "UTF-16BE";
    std::string named = NamedEncoding(declaration);
    if (mark == nullptr || named.empty()) return true;
    auto is = [&](const char* name) { return strcasecmp(named.c_str(), name) == 0; };
    bool agrees = std::strcmp(mark, "UTF-8") == 0 ? is("UTF-8") || is("UTF8")
                                                  : is("UTF-16") || is(mark) || is("ISO-10646-UCS-2") || is("UCS-2");
    if (agrees) return true;
    error = {XML_ERR_INVALID_ENCODING,
             std::string("The byte order mark says ") + mark + " but the declaration says '" + named + "'", 1, 1};
    return false;
}

ParseErrorInfo TooManyAttributes() {
    return {XML_ERR_INTERNAL_ERROR,
            "An element or declaration holds more than " + std::to_string(kMaxAttributes) +
                " attributes and namespace declarations",
            0, 0};
}

}  // namespace

namespace {

constexpr size_t kReadChunk = 64 * 1024;

// Reads up to `n` bytes at `offset`, retrying interruptions; -1 with errno
// on failure, 0 at the end.
ssize_t ReadAt(int fd, char* buffer, size_t n, off_t offset) {
    for (;;) {
        ssize_t got = ::pread(fd, buffer, n, offset);
        if (got < 0 && errno == EINTR) continue;
        return got;
    }
}

// The checks that need every byte before the parser sees any: the file is
// read once through a small buffer, for its size, its first kilobyte (where
// the byte order mark and the declaration are) and the attribute count of
// every start tag, keeping no copy. False with `error` set when the file
// cannot be read; `tooMany` tells the count's verdict.
bool ScanFile(int fd, std::string& head, size_t& total, bool& tooMany, ParseErrorInfo& error) {
    head.clear();
    total = 0;
    std::vector<char> chunk(kReadChunk);
    std::optional<AttributeCounter> counter;
    tooMany = false;
    for (;;) {
        ssize_t got = ReadAt(fd, chunk.data(), chunk.size(), static_cast<off_t>(total));
        if (got < 0) {
            error = {XML_IO_LOAD_ERROR, std::string("cannot read the file: ") + std::strerror(errno), 0, 0};
            return false;
        }
        if (got == 0) break;
        if (total + static_cast<size_t>(got) > static_cast<size_t>(INT32_MAX)) {
            error = {XML_ERR_INTERNAL_ERROR, "The file is too large to parse", 0, 0};
            return false;
        }
        const auto* bytes = reinterpret_cast<const unsigned char*>(chunk.data());
        size_t n = static_cast<size_t>(got);
        if (head.size() < 1024) head.append(chunk.data(), std::min(n, 1024 - head.size()));
        // The code unit is told from the first bytes, which the first read
        // holds (a file shorter than a read ends there).
        if (!counter) counter.emplace(bytes, n);
        if (!tooMany && !counter->Feed(bytes, n)) tooMany = true;
        total += n;
    }
    return true;
}

// libxml2 reads the file through this, from the start, as it parses: the
// file costs no memory beyond the tree being built.
struct FileReader {
    int fd;
    off_t offset = 0;

    static int Read(void* context, char* buffer, int length) {
        auto* self = static_cast<FileReader*>(context);
        if (length <= 0) return 0;
        ssize_t got = ReadAt(self->fd, buffer, static_cast<size_t>(length), self->offset);
        if (got < 0) return -1;
        self->offset += got;
        return static_cast<int>(got);
    }

    // What xmlCreateIOParserCtxt does, except that libxml2 2.9 leaks the
    // input buffer there when the input stream cannot be allocated.
    static xmlParserCtxtPtr NewContext(FileReader& reader) {
        xmlParserInputBufferPtr buffer =
            xmlParserInputBufferCreateIO(&FileReader::Read, nullptr, &reader, XML_CHAR_ENCODING_NONE);
        if (buffer == nullptr) return nullptr;
        xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
        if (ctxt == nullptr) {
            xmlFreeParserInputBuffer(buffer);
            return nullptr;
        }
        xmlParserInputPtr input = xmlNewIOInputStream(ctxt, buffer, XML_CHAR_ENCODING_NONE);
        if (input == nullptr) {
            xmlFreeParserInputBuffer(buffer);
            xmlFreeParserCtxt(ctxt);
            return nullptr;
        }
        if (inputPush(ctxt, input) < 0) {  // frees the stream and its buffer
            xmlFreeParserCtxt(ctxt);
            return nullptr;
        }
        return ctxt;
    }
};

// Reads the whole file into `bytes`; false when it cannot.
bool ReadWhole(int fd, size_t size, std::string& bytes) {
    bytes.clear();
    bytes.reserve(size);
    char chunk[65536];
    for (;;) {
        ssize_t got = ReadAt(fd, chunk, sizeof chunk, static_cast<off_t>(bytes.size()));
        if (got < 0) return false;
        if (got == 0) return true;
        if (bytes.size() + static_cast<size_t>(got) > static_cast<size_t>(INT32_MAX)) return false;
        bytes.append(chunk, static_cast<size_t>(got));
    }
}

}  // namespace

ParseOutcome ParseFile(int fd) {
    // The checks that must see every byte come first, in a pass that keeps
    // no copy; then libxml2 reads the file itself as it builds the tree.
    std::string head;
    size_t size = 0;
    bool tooMany = false;
    ParseErrorInfo error;
    if (!ScanFile(fd, head, size, tooMany, error)) return Failure(error);
    const auto* start = reinterpret_cast<const unsigned char*>(head.data());
    std::string declaration = DeclarationData(start, head.size());
    if (!MarkAgreesWithDeclaration(start, head.size(), declaration, error)) return Failure(error);
    if (tooMany) return Failure(TooManyAttributes());
    if (size > 0) {
        // A second attempt (size limits lifted) reads the file again from the start.
        FileReader reader{fd};
        ContextFactory fromFile = [&reader]() -> xmlParserCtxtPtr {
            reader.offset = 0;
            return FileReader::NewContext(reader);
        };
        ErrorCapture errors;  // for what libxml2 reports around the parse itself
        ParseOutcome outcome = Parse(fromFile, 0, declaration, size);
        // libxml2 2.9 loses its place in UTF-8 input read in pieces when a
        // character of a processing instruction straddles two of them, and
        // then reports a character that is not proper UTF-8 in a file that
        // it reads whole without complaint. Any other outcome stands (a load
        // that ran out of memory failed, and is not tried again).
        if (outcome.parsed || outcome.outOfMemory || errors.ranOutOfMemory() ||
            outcome.error.code != XML_ERR_INVALID_CHAR)
            return FailedIfOutOfMemory(std::move(outcome), errors);
    }
    // So a file refused for such a character is read again whole and parsed
    // from memory, and that outcome stands, whichever it is. Our copy is let
    // go as soon as the parser holds its own.
    ErrorCapture errors;
    std::string bytes;
    ContextFactory whole = [&bytes, fd, size]() -> xmlParserCtxtPtr {
        if (size == 0 || !ReadWhole(fd, size, bytes) || bytes.empty()) return nullptr;
        xmlParserCtxtPtr ctxt = xmlCreateMemoryParserCtxt(bytes.data(), static_cast<int>(bytes.size()));
        std::string().swap(bytes);
        return ctxt;
    };
    return FailedIfOutOfMemory(Parse(whole, 0, declaration, size), errors);
}

ParseOutcome ParseText(const char* utf8, size_t length) {
    ErrorCapture errors;  // for what libxml2 reports around the parse itself
    if (length > static_cast<size_t>(INT32_MAX))
        return Failure({XML_ERR_INTERNAL_ERROR, "The text is too large to parse", 0, 0});
    std::string declaration =
        DeclarationData(reinterpret_cast<const unsigned char*>(utf8), length < 1024 ? length : 1024);
    const auto* bytes = reinterpret_cast<const unsigned char*>(utf8);
    if (!AttributeCounter(bytes, 0).Feed(bytes, length)) return Failure(TooManyAttributes());
    ParseErrorInfo declarationError;
    if (!declaration.empty() && !DeclarationReadsInAFile(declaration, declarationError))
        return Failure(declarationError);
    // The text is already decoded: with XML_PARSE_IGNORE_ENC an encoding
    // named inside it changes nothing, and the parser reads UTF-8 as it is.
    // No converter is put in front of it (xmlSwitchToEncoding): converting
    // grows buffers while parsing, and libxml2 2.9 reads freed memory after
    // such a growth fails.
    ContextFactory make = [utf8, length]() -> xmlParserCtxtPtr {
        return xmlCreateMemoryParserCtxt(utf8, static_cast<int>(length));
    };
    return FailedIfOutOfMemory(Parse(make, XML_PARSE_IGNORE_ENC, declaration, length), errors);
}

}  // namespace korvan::engine
