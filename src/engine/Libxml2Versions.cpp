#include "engine/Libxml2Versions.h"

#include <libxml/chvalid.h>
#include <libxml/entities.h>
#include <libxml/globals.h>
#include <libxml/parserInternals.h>
#include <libxml/xpathInternals.h>

#include <cctype>
#include <climits>
#include <cstring>
#include <initializer_list>

#include "engine/Internal.h"
#include "engine/text/Text.h"

// The fields read here are marked deprecated from 2.14 and 2.15 (they are to
// become private), and so are the few functions called here that work on
// them (growing an input buffer, freeing a reference table, the setting of
// empty tags read back), with nothing offered in their place.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace korvan::engine::libxml2 {

bool IsAllocationFailure(const xmlError& error) {
    if (error.code == XML_XPATH_MEMORY_ERROR) return true;
    if (error.code != XML_ERR_NO_MEMORY) return false;
#if LIBXML_VERSION < 21300
    // 2.9: "xmlSAX2Characters: huge text node", "... overflow prevented";
    // 2.12 also "Huge input lookup".
    for (const char* text : {error.message, error.str1})
        if (text && (std::strstr(text, "huge text node") || std::strstr(text, "overflow prevented") ||
                     std::strstr(text, "Huge input lookup")))
            return false;
#endif
    return true;
}

void StopAParserLeftRunning(const xmlError& error) {
#if LIBXML_VERSION < 21100
    if (error.domain != XML_FROM_PARSER || error.ctxt == nullptr) return;
    if (error.code != XML_ERR_ENTITY_LOOP && error.code != XML_ERR_NO_MEMORY) return;
    auto* ctxt = static_cast<xmlParserCtxtPtr>(error.ctxt);
    if (ctxt->inSubset == 0) return;  // the loop is the DTD's alone
    const int code = ctxt->errNo;     // which xmlStopParser would overwrite
    xmlStopParser(ctxt);
    ctxt->errNo = code;
#else
    (void)error;
#endif
}

bool ReferencesOutnumberInput(xmlParserCtxtPtr ctxt, unsigned long references) {
    if (references <= 10000 || references % 1024 != 0) return false;
    unsigned long consumed = 0;
    for (int i = 0; i < ctxt->inputNr; ++i) {
        xmlParserInputPtr in = ctxt->inputTab[i];
        consumed += static_cast<unsigned long>(in->consumed) + static_cast<unsigned long>(in->cur - in->base);
    }
    return references > consumed * 10;  // XML_PARSER_NON_LINEAR
}

void RouteErrors(xmlParserCtxtPtr ctxt, void (*handler)(void*, ErrorRecord), void* data) {
#if LIBXML_VERSION >= 21300
    xmlCtxtSetErrorHandler(ctxt, handler, data);
#else
    (void)ctxt;
    (void)handler;
    (void)data;
#endif
}

void RouteErrors(xmlXPathContextPtr ctxt, void (*handler)(void*, ErrorRecord), void* data) {
#if LIBXML_VERSION >= 21300
    xmlXPathSetErrorHandler(ctxt, handler, data);
#else
    ctxt->error = handler;
    ctxt->userData = data;
#endif
}

const char* RefusedBy29(const xmlError& error, int& code) {
    static const char kRedeclared[] = "xmlAddEntity: invalid redeclaration of predefined entity";
    if (error.level != XML_ERR_WARNING) return nullptr;
#if LIBXML_VERSION >= 21300
    if (error.code != XML_ERR_REDECL_PREDEF_ENTITY) return nullptr;
#elif LIBXML_VERSION >= 21200
    if (error.domain != XML_FROM_TREE || error.code != XML_ERR_ENTITY_PROCESSING || error.message == nullptr ||
        std::strncmp(error.message, kRedeclared, sizeof kRedeclared - 1) != 0)
        return nullptr;
#else
    return nullptr;
#endif
    code = XML_ERR_ENTITY_PROCESSING;
    return kRedeclared;
}

bool IsSizeLimit(int code) {
    switch (code) {
#if LIBXML_VERSION >= 21300
        case XML_ERR_RESOURCE_LIMIT:  // depth, text node, buffer
#else
        case XML_ERR_INTERNAL_ERROR:  // excessive depth, huge input lookup
        case XML_ERR_NO_MEMORY:       // huge text node, huge input lookup
#endif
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

void SetParseOptions(xmlParserCtxtPtr ctxt, int options) {
#if LIBXML_VERSION >= 21300
    options |= XML_PARSE_NO_XXE;
#endif
#if LIBXML_VERSION >= 21500
    options |= XML_PARSE_SKIP_IDS;
#endif
#if LIBXML_VERSION >= 21300
    xmlCtxtSetOptions(ctxt, options);
#else
    xmlCtxtUseOptions(ctxt, options);
#endif
}

xmlParserCtxtPtr NewContextReading(xmlInputReadCallback read, void* source) {
#if LIBXML_VERSION >= 21400
    OwnedParserContext ctxt(xmlNewParserCtxt());
    if (ctxt == nullptr) return nullptr;
    xmlParserInputPtr input = xmlNewInputFromIO(nullptr, read, nullptr, source, xmlParserInputFlags{});
    if (input == nullptr) return nullptr;
    if (xmlCtxtPushInput(ctxt.get(), input) < 0) {
        xmlFreeInputStream(input);  // with its buffer
        return nullptr;
    }
    return ctxt.release();
#else
    OwnedInputBuffer buffer(xmlParserInputBufferCreateIO(read, nullptr, source, XML_CHAR_ENCODING_NONE));
    if (buffer == nullptr) return nullptr;
    OwnedParserContext ctxt(xmlNewParserCtxt());
    if (ctxt == nullptr) return nullptr;
#if LIBXML_VERSION >= 21300
    xmlParserInputPtr input = xmlNewIOInputStream(ctxt.get(), buffer.release(), XML_CHAR_ENCODING_NONE);
#else
    xmlParserInputPtr input = xmlNewIOInputStream(ctxt.get(), buffer.get(), XML_CHAR_ENCODING_NONE);
    if (input) (void)buffer.release();  // the stream owns it now
#endif
    if (input == nullptr) return nullptr;
    if (inputPush(ctxt.get(), input) < 0) {
#if LIBXML_VERSION >= 21200
        xmlFreeInputStream(input);  // with its buffer
#endif
        return nullptr;
    }
    return ctxt.release();
#endif
}

void LeaveAmplificationToTheBudget(xmlParserCtxtPtr ctxt) {
#if LIBXML_VERSION >= 21200
    xmlCtxtSetMaxAmplification(ctxt, UINT_MAX);
#else
    (void)ctxt;
#endif
}

void SkipIdRegistration(xmlParserCtxtPtr ctxt) {
#if LIBXML_VERSION < 21500
    // libxml2's external-subset handler takes any subset-loading flag as a
    // request to fetch the external subset; none is ever fetched.
    ctxt->loadsubset |= XML_SKIP_IDS;
    ctxt->sax->externalSubset = [](void*, const xmlChar*, const xmlChar*, const xmlChar*) {};
#else
    (void)ctxt;  // XML_PARSE_SKIP_IDS, see ParseOptions
#endif
}

namespace {
[[maybe_unused]] bool IsBlank(xmlChar c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
}  // namespace

bool InAttributeValue(xmlParserCtxtPtr ctxt) {
#if LIBXML_VERSION < 21300
    return ctxt->instate == XML_PARSER_ATTRIBUTE_VALUE;
#else
    // The parser stands just after the reference. An attribute value holds
    // no '<', so the last '<' before the reference opens its start tag when
    // the reference is in one: read from there, the tag's name and its
    // attributes lead to a quote that the reference stands within.
    xmlParserInputPtr in = ctxt->input;
    if (in == nullptr || in->base == nullptr || in->cur == nullptr || in->cur <= in->base) return false;
    const xmlChar* at = in->cur - 1;  // the reference's ';'
    while (at > in->base && *at != '&') --at;
    const xmlChar* p = at;
    while (p > in->base && *p != '<') --p;
    if (*p != '<') return false;
    ++p;
    auto nameEnd = [&](const xmlChar* q) {
        while (q < at && !IsBlank(*q) && *q != '=' && *q != '>' && *q != '/' && *q != '<') ++q;
        return q;
    };
    const xmlChar* name = p;
    p = nameEnd(p);
    if (p == name || *name == '/' || *name == '!' || *name == '?') return false;
    for (;;) {
        while (p < at && IsBlank(*p)) ++p;
        const xmlChar* attribute = p;
        p = nameEnd(p);
        if (p == attribute) return false;  // '>', '/' or the reference itself
        while (p < at && IsBlank(*p)) ++p;
        if (p >= at || *p != '=') return false;
        ++p;
        while (p < at && IsBlank(*p)) ++p;
        if (p >= at || (*p != '"' && *p != '\'')) return false;
        const xmlChar quote = *p++;
        while (p < at && *p != quote) ++p;
        if (p >= at) return true;  // the quote is still open at the reference
        ++p;
    }
#endif
}

bool MayDeclareEntitiesUnread(xmlParserCtxtPtr ctxt) {
    return ctxt->standalone != 1 && (ctxt->hasExternalSubset != 0 || ctxt->hasPErefs != 0);
}

void CountParameterEntityReference(xmlParserCtxtPtr ctxt, xmlEntityPtr found, bool& counted) {
#if LIBXML_VERSION >= 21300
    // libxml2 has counted this reference already; 2.9 counts one it found
    // only once it has looked at it (an undeclared entity is an error while
    // none counts), and one to an external entity not at all.
    if (found == nullptr || found->etype == XML_EXTERNAL_PARAMETER_ENTITY) ctxt->hasPErefs = counted ? 1 : 0;
    if (found && found->etype == XML_EXTERNAL_PARAMETER_ENTITY) return;
#else
    (void)ctxt;
    if (found && found->etype == XML_EXTERNAL_PARAMETER_ENTITY) return;
#endif
    counted = true;
}

namespace {

// The text of `literal` (an entity value as written, `size` bytes) as the
// entity's value: character references decoded, entity references kept,
// and with `lineFeeds` each CR LF pair and each lone CR a line feed. False
// for a parameter-entity reference, whose text is not here.
[[maybe_unused]] bool EntityText(const xmlChar* literal, size_t size, bool lineFeeds, std::string& out) {
    out.clear();
    for (size_t i = 0; i < size; ++i) {
        const xmlChar c = literal[i];
        if (c == '%') return false;
        if (c == '\r' && lineFeeds) {
            if (i + 1 < size && literal[i + 1] == '\n') ++i;
            out += '\n';
        } else if (c == '&' && i + 1 < size && literal[i + 1] == '#') {
            size_t j = i + 2;
            const bool hex = j < size && literal[j] == 'x';
            if (hex) ++j;
            unsigned long code = 0;
            for (; j < size && literal[j] != ';'; ++j) {
                const int digit = std::isdigit(literal[j])           ? literal[j] - '0'
                                  : hex && std::isxdigit(literal[j]) ? std::tolower(literal[j]) - 'a' + 10
                                                                     : -1;
                if (digit < 0 || code > 0x10FFFF) return false;
                code = code * (hex ? 16 : 10) + static_cast<unsigned long>(digit);
            }
            if (j >= size) return false;
            i = j;
            AppendUtf8(code, out);
        } else {
            out += static_cast<char>(c);
        }
    }
    return true;
}

}  // namespace

bool EntityValueWithLineFeeds(xmlParserCtxtPtr ctxt, const xmlChar* value, std::string& fixed) {
#if LIBXML_VERSION >= 21300
    // The parser has just passed the literal's closing quote; the literal
    // holds no such quote, so the one before it opens it.
    if (value == nullptr || xmlStrchr(value, '\r') == nullptr) return false;
    xmlParserInputPtr in = ctxt->input;
    if (in == nullptr || in->base == nullptr || in->cur == nullptr || in->cur - in->base < 2) return false;
    const xmlChar quote = in->cur[-1];
    if (quote != '"' && quote != '\'') return false;
    const xmlChar* open = in->cur - 2;
    while (open >= in->base && *open != quote) --open;
    if (open < in->base) return false;
    const xmlChar* literal = open + 1;
    const auto size = static_cast<size_t>(in->cur - 1 - literal);
    // Only a value that is this literal's text is changed.
    std::string asRead;
    if (!EntityText(literal, size, false, asRead) || asRead != AsChars(value)) return false;
    return EntityText(literal, size, true, fixed);
#else
    (void)ctxt;
    (void)value;
    (void)fixed;
    return false;
#endif
}

void EntityLiteralsWithLineFeeds(xmlDocPtr doc) {
#if LIBXML_VERSION >= 21300
    xmlDtdPtr dtd = doc ? doc->intSubset : nullptr;
    if (dtd == nullptr) return;
    for (xmlNodePtr n = dtd->children; n; n = n->next) {
        if (n->type != XML_ENTITY_DECL) continue;
        auto* ent = reinterpret_cast<xmlEntityPtr>(n);
        if (ent->orig == nullptr || xmlStrchr(ent->orig, '\r') == nullptr) continue;
        std::string text;
        for (const xmlChar* p = ent->orig; *p; ++p) {
            if (*p != '\r') {
                text += static_cast<char>(*p);
            } else if (p[1] != '\n') {
                text += '\n';
            }
        }
        xmlChar* copy = xmlStrdup(AsXmlChars(text.c_str()));
        if (copy == nullptr) continue;  // as read: it still reads back the same
        xmlFree(ent->orig);
        ent->orig = copy;
    }
#else
    (void)doc;
#endif
}

bool ReadsBytesAsTheyAre(xmlParserInputPtr input) { return input->buf != nullptr && input->buf->encoder == nullptr; }

bool DecodesThroughConverter(xmlParserInputPtr input) {
    return input->buf != nullptr && input->buf->encoder != nullptr && input->buf->buffer != nullptr;
}

int DecodeAhead(xmlParserInputPtr input, int bytes) {
    const size_t cur = static_cast<size_t>(input->cur - input->base);
    const int grown = xmlParserInputBufferGrow(input->buf, bytes);
    // The buffer may move, also when the growth fails part of the way.
    input->base = xmlBufContent(input->buf->buffer);
    input->cur = input->base + cur;
    input->end = xmlBufEnd(input->buf->buffer);
    return grown;
}

void RecordEncodingAs29(xmlDocPtr doc, const char* declared, size_t length) {
#if LIBXML_VERSION >= 21200
    if (declared == nullptr || length == 0) {
        xmlFree(const_cast<xmlChar*>(doc->encoding));
        doc->encoding = nullptr;
    } else if (doc->encoding == nullptr) {
        // Memory run out leaves none: only a node's markup reads it, which
        // then writes references for characters it could write as they are.
        doc->encoding = xmlStrndup(reinterpret_cast<const xmlChar*>(declared), static_cast<int>(length));
    }
#else
    (void)doc;
    (void)declared;
    (void)length;
#endif
}

bool SavesWithoutEmptyTags() { return xmlSaveNoEmptyTags != 0; }

ContentParticle ParticleOf(xmlElementContentPtr content) {
    return {content->name, content->prefix, content->c1, content->c2};
}

xmlEnumerationPtr EnumerationOf(xmlAttributePtr decl) { return decl->tree; }
const xmlChar* EnumerationValue(xmlEnumerationPtr value) { return value->name; }
xmlEnumerationPtr NextEnumerationValue(xmlEnumerationPtr value) { return value->next; }

void SetAttributeDefault(xmlAttributePtr decl, const xmlChar* value) {
    // The library's own text, never freed by libxml2: the old value is put
    // back before the declaration can go.
    decl->defaultValue = const_cast<decltype(decl->defaultValue)>(value);
}

xmlAttrPtr AttributeOfId(xmlIDPtr id) { return id->attr; }

void FreeIdTables(xmlDocPtr doc) {
    // References point at attributes too; nothing reads them, but they
    // would dangle just the same. Both go, the IDs first.
    if (doc->ids) xmlFreeIDTable(static_cast<xmlIDTablePtr>(doc->ids));
    doc->ids = nullptr;
    if (doc->refs) xmlFreeRefTable(static_cast<xmlRefTablePtr>(doc->refs));
    doc->refs = nullptr;
}

bool ReadsNamesAs29(const std::string& expression) {
#if LIBXML_VERSION >= 21500
    // Every character beyond ASCII outside a literal belongs to a name: it
    // must be a letter where the name starts, and a letter, a digit, a
    // combining character or an extender after that.
    unsigned char quote = 0;
    bool inName = false;
    const auto* p = reinterpret_cast<const unsigned char*>(expression.data());
    const unsigned char* end = p + expression.size();
    while (p < end) {
        const unsigned char c = *p;
        if (quote) {
            if (c == quote) quote = 0;
            ++p;
            continue;
        }
        if (c < 0x80) {
            if (c == '\'' || c == '"') quote = c;
            inName = inName ? (std::isalnum(c) || c == '_' || c == '-' || c == '.') : (std::isalpha(c) || c == '_');
            ++p;
            continue;
        }
        int length = static_cast<int>(end - p);
        const int read = xmlGetUTF8Char(p, &length);
        if (read < 0) return false;
        const auto code = static_cast<unsigned int>(read);
        const bool letter = xmlIsBaseCharQ(code) || xmlIsIdeographicQ(code);
        if (!(inName ? letter || xmlIsDigitQ(code) || xmlIsCombiningQ(code) || xmlIsExtenderQ(code) : letter))
            return false;
        inName = true;
        p += length;
    }
    return true;
#else
    (void)expression;
    return true;
#endif
}

xmlXPathObjectPtr WrapNodeSet(OwnedNodeSet set) {
#if LIBXML_VERSION >= 21100
    return xmlXPathWrapNodeSet(set.release());
#else
    xmlXPathObjectPtr wrapped = xmlXPathWrapNodeSet(set.get());
    if (wrapped) (void)set.release();
    return wrapped;
#endif
}

xmlXPathObjectPtr WrapString(XmlString string) {
#if LIBXML_VERSION >= 21100
    return xmlXPathWrapString(string.release());
#else
    xmlXPathObjectPtr wrapped = xmlXPathWrapString(string.get());
    if (wrapped) (void)string.release();
    return wrapped;
#endif
}

#if LIBXML_VERSION < 21400
DoublingBuffers::DoublingBuffers() : m_scheme(xmlGetBufferAllocationScheme()) {
    xmlSetBufferAllocationScheme(XML_BUFFER_ALLOC_DOUBLEIT);
}
DoublingBuffers::~DoublingBuffers() { xmlSetBufferAllocationScheme(static_cast<xmlBufferAllocationScheme>(m_scheme)); }
#else
DoublingBuffers::DoublingBuffers() : m_scheme(0) {}
DoublingBuffers::~DoublingBuffers() = default;
#endif

}  // namespace korvan::engine::libxml2
