// Writing markup from the tree. Each rule below is the one libxml2 2.9's
// serialiser (xmlsave.c) keeps for the same node with the options the
// library serialises with; the differential test holds the two together.
#include "engine/write/MarkupWriter.h"

#include <libxml/chvalid.h>
#include <libxml/parserInternals.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "engine/Libxml2Versions.h"
#include "engine/SizeLimits.h"
#include "engine/text/Text.h"
#include "engine/tree/Tree.h"

namespace korvan::engine {
namespace {

constexpr bool IsPlainAscii(unsigned c) { return c == '\t' || c == '\n' || c == '\r' || (c >= 0x20 && c < 0x7F); }

// The bytes that end a run copied as it stands: the end of the string and
// what libxml2 escapes there.
struct Stops {
    bool text[256];
    bool attribute[256];
    bool attributeAscii[256];  // and every byte beyond ASCII
    bool plain[256];           // printable ASCII, tab, line feed and carriage return
    constexpr Stops() : text(), attribute(), attributeAscii(), plain() {
        for (unsigned c = 0; c < 256; ++c) {
            text[c] = c == 0 || c == '<' || c == '>' || c == '&' || c == '\r';
            attribute[c] = text[c] || c == '"' || c == '\n' || c == '\t';
            attributeAscii[c] = attribute[c] || c >= 0x80;
            plain[c] = IsPlainAscii(c);
        }
    }
};
constexpr Stops kStops{};

// Where the bytes go: straight into a string, or through a buffer of its
// own to a write callback, converted from UTF-8 on the way where asked.
// After a failure it takes nothing more.
class Output {
public:
    explicit Output(std::string& text) : m_text(&text), m_used(text.size()) { Grow(0); }
    // `cd`, where not null, converts what goes to `write`; `stateless`: it
    // has no shift states.
    Output(xmlOutputWriteCallback write, void* context, iconv_t cd, bool stateless)
        : m_write(write), m_context(context), m_cd(cd), m_stateless(stateless) {
        m_buffer.reset(new (std::nothrow) char[kBufferBytes]);
        if (m_buffer && m_cd) m_converted.reset(new (std::nothrow) char[kBufferBytes]);
        if (m_buffer == nullptr || (m_cd && m_converted == nullptr)) {
            Stop(MarkupWritten::kNoMemory);
            return;
        }
        m_at = m_buffer.get();
        m_end = m_at + kBufferBytes;
        if (m_cd) {
            m_convertedAt = m_converted.get();
            size_t none = 0;
            if (ConvertToBuffer(nullptr, none) == 0) PassConverted();
        }
    }
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    void Put(const char* data, size_t length) {
        if (length > static_cast<size_t>(m_end - m_at) && !Room(data, length)) return;
        std::memcpy(m_at, data, length);
        m_at += length;
    }
    void Put(const xmlChar* data, size_t length) { Put(reinterpret_cast<const char*>(data), length); }
    template <size_t N>
    void Put(const char (&literal)[N]) {
        Put(literal, N - 1);
    }
    void Put(char c) { Put(&c, 1); }

    bool Ok() const { return m_status == MarkupWritten::kDone; }
    void Stop(MarkupWritten why) {
        if (Ok()) m_status = why;
        m_at = m_end = &m_nothing;  // no room: every later piece ends in Room
    }
    MarkupWritten Finish() {
        if (m_text) {
            if (m_data) m_text->resize(Ok() ? Used() : m_used);
        } else if (Ok() && Flush() && m_at != m_buffer.get()) {
            Stop(MarkupWritten::kNotConvertible);  // it ends inside a character
        }
        return m_status;
    }

private:
    static constexpr size_t kBufferBytes = size_t{64} * 1024;
    // A string grows by this much at a time: each step is written while it
    // is still in the cache the resize zeroed it through.
    static constexpr size_t kStep = size_t{256} * 1024;

    size_t Used() const { return static_cast<size_t>(m_at - m_data); }

    // Makes room for `length` more bytes; false when the bytes are not to
    // be copied, having gone out already or there being no room for them.
    bool Room(const char* data, size_t length) {
        if (!Ok()) return false;
        if (m_text) return Grow(length);
        if (!Flush()) return false;
        if (length <= static_cast<size_t>(m_end - m_at)) return true;
        // Larger than the buffer: unconverted it goes as it is, converted
        // through the buffer in pieces.
        if (m_cd == nullptr) {
            Pass(data, length);
            return false;
        }
        while (length > 0 && Ok()) {
            size_t piece = std::min(length, static_cast<size_t>(m_end - m_at));
            std::memcpy(m_at, data, piece);
            m_at += piece;
            Flush();
            data += piece;
            length -= piece;
        }
        return false;
    }
    bool Grow(size_t length) {
        size_t used = m_data ? Used() : m_used;
        if (length > MaxMarkupBytes() - used) {
            Stop(MarkupWritten::kTooLarge);
            return false;
        }
        try {
            m_text->resize(std::min(used + std::max(length, kStep), MaxMarkupBytes()));
        } catch (const std::bad_alloc&) {
            Stop(MarkupWritten::kNoMemory);
            return false;
        }
        m_data = &(*m_text)[0];
        m_at = m_data + used;
        m_end = m_data + m_text->size();
        return true;
    }
    void Pass(const char* data, size_t length) {
        while (length > 0 && Ok()) {
            int piece = static_cast<int>(std::min<size_t>(length, size_t{1} << 30));
            if (m_write(m_context, data, piece) != piece) Stop(MarkupWritten::kWriteFailed);
            data += piece;
            length -= static_cast<size_t>(piece);
        }
    }
    // Sends the buffer on; a character cut at its end stays at its start.
    bool Flush() {
        size_t length = static_cast<size_t>(m_at - m_buffer.get());
        m_at = m_buffer.get();
        if (m_cd == nullptr) {
            Pass(m_buffer.get(), length);
        } else {
            size_t kept = Convert(m_buffer.get(), length);
            std::memmove(m_buffer.get(), m_buffer.get() + length - kept, kept);
            m_at += kept;
        }
        return Ok();
    }
    // Converts [data, data + length) and passes it on; returns how many bytes
    // at its end begin a character that goes on past it.
    size_t Convert(const char* data, size_t length) {
        const char* end = data + length;
        if (m_stateless) {
            // Plain ASCII comes out as it is wherever it stands: only the
            // runs between go through the converter.
            const char* p = data;
            while (p < end) {
                const char* run = p;
                while (p < end && kStops.plain[static_cast<unsigned char>(*p)]) ++p;
                Emit(run, static_cast<size_t>(p - run));
                if (p == end) break;
                run = p;
                while (p < end && !kStops.plain[static_cast<unsigned char>(*p)]) ++p;
                size_t left = static_cast<size_t>(p - run);
                int error = ConvertToBuffer(run, left);
                // A character cut short is only to be had at the end.
                if (error == EINVAL && p == end) return PassConverted() ? left : 0;
                if (error != 0) return Refuse();
            }
            PassConverted();
            return 0;
        }
        // Until the first byte that is not plain ASCII the converter has
        // never left its first state, where plain ASCII comes out as it is.
        if (m_plainSoFar) {
            const char* p = data;
            while (p < end && kStops.plain[static_cast<unsigned char>(*p)]) ++p;
            if (p == end) {
                Pass(data, length);
                return 0;
            }
            m_plainSoFar = false;
        }
        size_t left = length;
        int error = ConvertToBuffer(data, left);
        if (error == EINVAL) return PassConverted() ? left : 0;
        if (error != 0) return Refuse();
        PassConverted();
        return 0;
    }
    // Converts into the converted bytes' buffer, passing it on when full;
    // the errno of a conversion that stopped, else 0. A null `in` starts
    // the converter, as libxml2 starts it: with whatever opens its output.
    int ConvertToBuffer(const char* in, size_t& left) {
        char* from = const_cast<char*>(in);
        for (;;) {
            char* out = m_convertedAt;
            size_t room = kBufferBytes - static_cast<size_t>(m_convertedAt - m_converted.get());
            size_t done = in ? iconv(m_cd, &from, &left, &out, &room) : iconv(m_cd, nullptr, nullptr, &out, &room);
            int error = done == static_cast<size_t>(-1) ? errno : 0;
            m_convertedAt = out;
            if (error != E2BIG) return error;
            if (!PassConverted()) return 0;
        }
    }
    void Emit(const char* data, size_t length) {
        while (length > 0) {
            size_t room = kBufferBytes - static_cast<size_t>(m_convertedAt - m_converted.get());
            size_t take = std::min(room, length);
            std::memcpy(m_convertedAt, data, take);
            m_convertedAt += take;
            data += take;
            length -= take;
            if (take == room && !PassConverted()) return;
        }
    }
    bool PassConverted() {
        size_t length = static_cast<size_t>(m_convertedAt - m_converted.get());
        m_convertedAt = m_converted.get();
        Pass(m_converted.get(), length);
        return Ok();
    }
    size_t Refuse() {
        Stop(MarkupWritten::kNotConvertible);
        return 0;
    }

    MarkupWritten m_status = MarkupWritten::kDone;
    char m_nothing = 0;
    char* m_at = nullptr;
    char* m_end = nullptr;
    // Into a string: its bytes, and its length before anything was written.
    std::string* m_text = nullptr;
    char* m_data = nullptr;
    size_t m_used = 0;
    // To a callback.
    xmlOutputWriteCallback m_write = nullptr;
    void* m_context = nullptr;
    std::unique_ptr<char[]> m_buffer;
    iconv_t m_cd = nullptr;
    std::unique_ptr<char[]> m_converted;
    char* m_convertedAt = nullptr;
    bool m_stateless = false;
    bool m_plainSoFar = true;
};

class Writer {
public:
    explicit Writer(Output& out) : m_out(out) {}

    MarkupWritten WholeDocument(xmlDocPtr doc) {
        // An HTML document, and empty elements written as start and end
        // tag (a per-thread setting of libxml2's), go by other rules.
        if (doc->type != XML_DOCUMENT_NODE || libxml2::SavesWithoutEmptyTags()) m_out.Stop(MarkupWritten::kNotCovered);
        for (xmlNodePtr top = doc->children; top && m_out.Ok(); top = top->next) {
            if (top->type == XML_DTD_NODE)
                DocumentType(reinterpret_cast<xmlDtdPtr>(top));
            else
                Subtree(top);
            m_out.Put('\n');
        }
        return m_out.Finish();
    }

    // A node other than a document, as libxml2 writes one on its own (an
    // attribute with the blank before it). libxml2 writes an attribute
    // value's characters beyond ASCII as references there when the document
    // records no encoding; a whole document it writes with the encoding of
    // the save.
    MarkupWritten OneNode(xmlNodePtr n) {
        if (libxml2::SavesWithoutEmptyTags() || (n->doc && n->doc->type != XML_DOCUMENT_NODE))
            m_out.Stop(MarkupWritten::kNotCovered);
        m_referencesBeyondAscii = n->doc == nullptr || n->doc->encoding == nullptr;
        if (n->type == XML_ATTRIBUTE_NODE)
            Attribute(reinterpret_cast<xmlAttrPtr>(n));
        else
            Subtree(n);
        return m_out.Finish();
    }

private:
    void Range(const xmlChar* begin, const xmlChar* end) { m_out.Put(begin, static_cast<size_t>(end - begin)); }
    // Names, and content libxml2 writes unescaped.
    void Raw(const xmlChar* s) {
        if (s) m_out.Put(s, std::strlen(reinterpret_cast<const char*>(s)));
    }
    // Text content: the characters a parser would not read back as they
    // are go out as references.
    void Text(const xmlChar* s) { Escaped(s, kStops.text); }
    // Attribute values: libxml2 writes the characters a parser would
    // normalise as references too. (It writes other characters as
    // references only for a document with no encoding, and the document
    // being written always has one meanwhile.)
    void AttributeText(const xmlChar* s) {
        if (m_referencesBeyondAscii)
            Escaped(s, kStops.attributeAscii);
        else
            Escaped(s, kStops.attribute);
    }
    // Copies `s` in runs up to the next character `stops` marks, which goes
    // out as the reference libxml2 writes for it.
    void Escaped(const xmlChar* s, const bool (&stops)[256]) {
        for (;;) {
            const xmlChar* run = s;
            while (!stops[*s]) ++s;
            m_out.Put(run, static_cast<size_t>(s - run));
            switch (*s) {
                case 0:
                    return;
                case '<':
                    m_out.Put("&lt;");
                    break;
                case '>':
                    m_out.Put("&gt;");
                    break;
                case '&':
                    m_out.Put("&amp;");
                    break;
                case '\r':
                    m_out.Put("&#13;");
                    break;
                case '"':
                    m_out.Put("&quot;");
                    break;
                case '\n':
                    m_out.Put("&#10;");
                    break;
                case '\t':
                    m_out.Put("&#9;");
                    break;
                default:  // beyond ASCII
                    s = ReferenceBeyondAscii(s);
                    continue;
            }
            ++s;
        }
    }
    // The character at `s` as "&#x...;", as libxml2 writes it in an attribute
    // value of a document with no encoding; what follows it. Bytes that are
    // not proper UTF-8 libxml2 writes otherwise, and reports as an error.
    const xmlChar* ReferenceBeyondAscii(const xmlChar* s) {
        int length = 4;
        const int code = s[1] ? xmlGetUTF8Char(s, &length) : -1;
        if (code < 0 || !xmlIsCharQ(code)) {
            m_out.Stop(MarkupWritten::kNotCovered);
            return s + std::strlen(reinterpret_cast<const char*>(s));
        }
        char reference[16];
        m_out.Put(reference, static_cast<size_t>(std::snprintf(reference, sizeof reference, "&#x%X;", code)));
        return s + length;
    }
    // A namespace name: in double quotes, in single quotes when it holds a
    // double quote, and with its double quotes as references when it holds
    // both kinds.
    void Quoted(const xmlChar* s) {
        if (s == nullptr) return m_out.Put("\"\"");
        const char* text = reinterpret_cast<const char*>(s);
        if (std::strchr(text, '"') == nullptr) {
            m_out.Put('"');
            Raw(s);
            m_out.Put('"');
        } else if (std::strchr(text, '\'') == nullptr) {
            m_out.Put('\'');
            Raw(s);
            m_out.Put('\'');
        } else {
            m_out.Put('"');
            const xmlChar* run = s;
            for (; *s; ++s) {
                if (*s != '"') continue;
                Range(run, s);
                m_out.Put("&quot;");
                run = s + 1;
            }
            Range(run, s);
            m_out.Put('"');
        }
    }
    void QualifiedName(xmlNsPtr ns, const xmlChar* name) {
        if (ns && ns->prefix) {
            Raw(ns->prefix);
            m_out.Put(':');
        }
        Raw(name);
    }
    void NamespaceDeclaration(xmlNsPtr ns) {
        if (ns->type != XML_LOCAL_NAMESPACE || ns->href == nullptr) return;
        if (ns->prefix && std::strcmp(reinterpret_cast<const char*>(ns->prefix), "xml") == 0) return;
        if (ns->prefix) {
            m_out.Put(" xmlns:");
            Raw(ns->prefix);
        } else {
            m_out.Put(" xmlns");
        }
        m_out.Put('=');
        Quoted(ns->href);
    }
    void Attribute(xmlAttrPtr a) {
        m_out.Put(' ');
        QualifiedName(a->ns, a->name);
        m_out.Put("=\"");
        for (xmlNodePtr c = a->children; c; c = c->next) {
            if (c->type == XML_TEXT_NODE) {
                if (c->content) AttributeText(c->content);
            } else if (c->type == XML_ENTITY_REF_NODE) {
                m_out.Put('&');
                Raw(c->name);
                m_out.Put(';');
            }
        }
        m_out.Put('"');
    }
    // CDATA content is cut after each "]]" that a '>' follows, so that no
    // section holds the sequence that would end it.
    void Cdata(const xmlChar* content) {
        if (content == nullptr || *content == 0) return m_out.Put("<![CDATA[]]>");
        const xmlChar* start = content;
        const xmlChar* end = content;
        for (; *end; ++end) {
            if (end[0] == ']' && end[1] == ']' && end[2] == '>') {
                end += 2;
                m_out.Put("<![CDATA[");
                Range(start, end);
                m_out.Put("]]>");
                start = end;
            }
        }
        if (start != end) {
            m_out.Put("<![CDATA[");
            Range(start, end);
            m_out.Put("]]>");
        }
    }

    // The document type with its internal subset as it was read (libxml2
    // writes the same where the subset's text stands in for its
    // declarations, see LibxmlSave.cpp), or with none; a subset that has
    // only its declarations is libxml2's to write.
    void DocumentType(xmlDtdPtr dtd) {
        const xmlChar* asRead = InternalSubsetAsRead(dtd);
        const bool declares =
            dtd->children || dtd->entities || dtd->elements || dtd->attributes || dtd->notations || dtd->pentities;
        if (asRead == nullptr && declares) return m_out.Stop(MarkupWritten::kNotCovered);
        m_out.Put("<!DOCTYPE ");
        Raw(dtd->name);
        if (dtd->ExternalID) {
            m_out.Put(" PUBLIC ");
            Quoted(dtd->ExternalID);
            m_out.Put(' ');
            Quoted(dtd->SystemID);
        } else if (dtd->SystemID) {
            m_out.Put(" SYSTEM ");
            Quoted(dtd->SystemID);
        }
        if (asRead == nullptr) return m_out.Put('>');
        // libxml2 writes " [\n" before the subset's first node.
        if (asRead[0] == '\r' && asRead[1] == '\n')
            asRead += 2;
        else if (asRead[0] == '\n' || asRead[0] == '\r')
            asRead += 1;
        m_out.Put(" [\n");
        Raw(asRead);
        m_out.Put("]>");
    }

    // One node and everything below it, depth first without recursion.
    void Subtree(xmlNodePtr root) {
        WalkBranch(
            root, Reach::kChildren,
            [this](xmlNodePtr cur, int) {
                if (!m_out.Ok()) return Step::kStop;
                switch (cur->type) {
                    case XML_ELEMENT_NODE:
                        m_out.Put('<');
                        QualifiedName(cur->ns, cur->name);
                        for (xmlNsPtr ns = cur->nsDef; ns; ns = ns->next) NamespaceDeclaration(ns);
                        for (xmlAttrPtr a = cur->properties; a; a = a->next) Attribute(a);
                        if (cur->children) {
                            m_out.Put('>');
                            return Step::kEnter;
                        }
                        m_out.Put("/>");
                        break;
                    case XML_TEXT_NODE:
                        if (cur->content == nullptr) break;
                        if (cur->name == xmlStringTextNoenc)
                            Raw(cur->content);
                        else
                            Text(cur->content);
                        break;
                    case XML_CDATA_SECTION_NODE:
                        Cdata(cur->content);
                        break;
                    case XML_COMMENT_NODE:
                        if (cur->content == nullptr) break;
                        m_out.Put("<!--");
                        Raw(cur->content);
                        m_out.Put("-->");
                        break;
                    case XML_PI_NODE:
                        m_out.Put("<?");
                        Raw(cur->name);
                        if (cur->content) {
                            m_out.Put(' ');
                            Raw(cur->content);
                        }
                        m_out.Put("?>");
                        break;
                    case XML_ENTITY_REF_NODE:
                        m_out.Put('&');
                        Raw(cur->name);
                        m_out.Put(';');
                        break;
                    default:
                        m_out.Stop(MarkupWritten::kNotCovered);
                        return Step::kStop;
                }
                return Step::kSkip;
            },
            [this](xmlNodePtr element, int) {
                m_out.Put("</");
                QualifiedName(element->ns, element->name);
                m_out.Put('>');
            });
    }

    Output& m_out;
    bool m_referencesBeyondAscii = false;
};

// Encodings whose converters have no shift states. In one with shift
// states (the ISO-2022 family) ASCII that follows another set needs a
// shift back, and so goes through the converter like the rest.
bool HasNoShiftStates(const char* encoding) {
    std::string name;
    for (const char* p = encoding; *p; ++p)
        if (*p != '-' && *p != '_' && *p != ' ')
            name += static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    static const char* const kNames[] = {"GB2312", "EUCCN", "GBK",     "CP936", "GB18030",  "BIG5",
                                         "CP950",  "EUCJP", "EUCKR",   "CP949", "SHIFTJIS", "SJIS",
                                         "CP932",  "ASCII", "USASCII", "KOI8R", "KOI8U"};
    for (const char* known : kNames)
        if (name == known) return true;
    // ISO-8859-n, LATINn, WINDOWS-125n and CP125n.
    for (const char* family : {"ISO8859", "LATIN", "WINDOWS125", "CP125"}) {
        size_t length = std::strlen(family);
        if (name.compare(0, length, family) == 0 && name.size() > length &&
            name.find_first_not_of("0123456789", length) == std::string::npos)
            return true;
    }
    return false;
}

}  // namespace

MarkupWritten WriteMarkup(xmlDocPtr doc, std::string& text) {
    Output out(text);
    return Writer(out).WholeDocument(doc);
}

MarkupWritten WriteNodeMarkup(xmlNodePtr n, std::string& text) {
    Output out(text);
    return Writer(out).OneNode(n);
}

MarkupWritten WriteMarkup(xmlDocPtr doc, const char* encoding, xmlOutputWriteCallback write, void* context) {
    Iconv converter;
    if (encoding) {
        converter = Iconv(encoding, "UTF-8");
        if (!converter.Usable()) return MarkupWritten::kNotConvertible;
    }
    Output out(write, context, encoding ? converter.get() : nullptr, encoding && HasNoShiftStates(encoding));
    return Writer(out).WholeDocument(doc);
}

}  // namespace korvan::engine
