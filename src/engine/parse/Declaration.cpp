#include "engine/parse/Declaration.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <strings.h>

#include <cstring>
#include <string>

#include "engine/ErrorCapture.h"
#include "engine/Owned.h"
#include "engine/text/Text.h"
#include "engine/tree/Tree.h"

namespace korvan::engine {
namespace {

// The encoding a declaration's data names, or "".
std::string NamedEncoding(const std::string& declaration) {
    size_t length = 0;
    const char* encoding = PseudoAttribute(declaration.c_str(), "encoding", length);
    return encoding ? std::string(encoding, length) : std::string();
}

}  // namespace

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
    if (!IsXmlBlank(head[5])) return "";
    size_t end = head.find("?>", 5);
    if (end == std::string::npos) return "";
    size_t b = 5, e = end;
    while (b < e && IsXmlBlank(head[b])) ++b;
    while (e > b && IsXmlBlank(head[e - 1])) --e;
    return head.substr(b, e - b);
}

// Text in memory is read with its declared encoding ignored, and libxml2
// then lets through a declaration it refuses in a file (one with no blank
// between the encoding and `standalone`). The declaration is kept and saved
// as written, so it is read here as a file would have it; which encoding it
// names does not matter for that, so ISO-8859-1 stands in for it (not UTF-8,
// which libxml2 takes without the check).
bool DeclarationReadsInAFile(const std::string& data, ParseErrorInfo& error) {
    std::string probe = data;
    size_t length = 0;
    if (const char* encoding = PseudoAttribute(data.c_str(), "encoding", length))
        probe.replace(static_cast<size_t>(encoding - data.c_str()), length, "ISO-8859-1");
    std::string document = "<?xml " + probe + "?><x/>";
    ErrorCapture errors;
    OwnedParserContext ctxt(xmlCreateMemoryParserCtxt(document.data(), static_cast<int>(document.size())));
    if (ctxt == nullptr) return true;  // nothing to tell: the real parse stands
    libxml2::SetParseOptions(ctxt.get(), kBaseOptions);
    xmlParseDocument(ctxt.get());
    OwnedDoc parsed(ctxt->myDoc);  // the context leaves its document to the caller
    ctxt->myDoc = nullptr;
    bool reads = ctxt->wellFormed && errors.errorCount() == 0;
    if (!reads) error = {errors.firstCode(), errors.firstMessage(), 1, errors.firstColumn()};
    return reads;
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

}  // namespace korvan::engine
