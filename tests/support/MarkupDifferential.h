// The engine's own markup writer held against libxml2's serialiser on one
// document, for the tests and the fuzz targets that see the engine's
// insides: every way the writer writes must give libxml2's bytes, or say
// that it leaves the document to libxml2.
#ifndef KORVAN_TESTS_SUPPORT_MARKUP_DIFFERENTIAL_H
#define KORVAN_TESTS_SUPPORT_MARKUP_DIFFERENTIAL_H

#include <iconv.h>
#include <libxml/tree.h>
#include <libxml/xmlsave.h>
#include <libxml/xmlversion.h>

#include <cstring>
#include <string>

#include "engine/write/LibxmlSave.h"
#include "engine/write/MarkupWriter.h"

namespace korvan_test {

inline int AppendMarkup(void* context, const char* data, int length) {
    static_cast<std::string*>(context)->append(data, static_cast<size_t>(length));
    return length;
}

// What libxml2 writes for `n` (a document or any node) in `encoding`, as
// the library has it write: with the options it serialises with, and the
// internal subset as it was read.
inline std::string Libxml2Markup(xmlNodePtr n, const char* encoding) {
    std::string out;
    if (korvan::engine::Failed(korvan::engine::SerializeWithLibxml(n, encoding, &AppendMarkup, &out)))
        return "<libxml2 failed>";
    return out;
}
inline std::string Libxml2Markup(xmlDocPtr doc, const char* encoding) {
    return Libxml2Markup(reinterpret_cast<xmlNodePtr>(doc), encoding);
}

// `utf8` converted to `encoding` in one go, where every character converts.
inline bool ConvertsWhole(const std::string& utf8, const char* encoding, std::string& out) {
    iconv_t cd = iconv_open(encoding, "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    out.assign(utf8.size() * 4 + 16, '\0');
    char* in = const_cast<char*>(utf8.data());
    size_t left = utf8.size();
    char* at = &out[0];
    size_t room = out.size();
    bool whole = iconv(cd, &in, &left, &at, &room) != static_cast<size_t>(-1);
    iconv_close(cd);
    out.resize(out.size() - room);
    return whole;
}

inline bool IsAsciiText(const xmlChar* s) {
    for (; *s; ++s)
        if (*s >= 0x80) return false;
    return true;
}

// Whether libxml2's serialiser writes node `n` and what it holds by the
// rules of its 2.9 releases, which the writer keeps on every version: from
// 2.13 it writes a namespace name as it writes an attribute value (in double
// quotes, with references), from 2.14 (`alone`: in a node's own markup) an
// attribute value's characters beyond ASCII as they are, in a document that
// records no encoding, and from 2.15 a control character in text or an
// attribute value as a reference to U+FFFD.
inline bool Libxml2WritesAs29(xmlNodePtr n, bool alone = false) {
    auto holds = [](const xmlChar* s, const char* set) {
        return s && std::strpbrk(reinterpret_cast<const char*>(s), set) != nullptr;
    };
    static const char kControls[] =
        "\x01\x02\x03\x04\x05\x06\x07\x08\x0B\x0C\x0E\x0F\x10\x11\x12\x13\x14\x15\x16"
        "\x17\x18\x19\x1A\x1B\x1C\x1D\x1E\x1F";
    auto all = [alone](xmlNodePtr first) {
        for (xmlNodePtr c = first; c; c = c->next)
            if (!Libxml2WritesAs29(c, alone)) return false;
        return true;
    };
    const bool text = n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE;
    if (LIBXML_VERSION >= 21500 && text && holds(n->content, kControls)) return false;
    if (n->type == XML_ELEMENT_NODE) {
        for (xmlNsPtr ns = n->nsDef; ns; ns = ns->next)
            if (LIBXML_VERSION >= 21300 && holds(ns->href, "<>&\"\t\n\r")) return false;
        if (!all(reinterpret_cast<xmlNodePtr>(n->properties))) return false;
    }
    if (n->type == XML_ATTRIBUTE_NODE && alone && LIBXML_VERSION >= 21400 &&
        (n->doc == nullptr || n->doc->encoding == nullptr))
        for (xmlNodePtr c = n->children; c; c = c->next)
            if (c->content && !IsAsciiText(c->content)) return false;
    return n->type == XML_ENTITY_REF_NODE || all(n->children);
}

// "" when the writer agrees with libxml2 on `doc`, else what differs.
// `covered` tells whether the writer wrote the document itself. Where this
// libxml2 writes the document otherwise than 2.9 did, only the writer's ways
// of writing are held to each other (the tests hold its bytes to 2.9's).
inline std::string MarkupDifference(xmlDocPtr doc, bool* covered = nullptr) {
    using korvan::engine::MarkupWritten;
    using korvan::engine::WriteMarkup;
    const std::string expected = Libxml2Markup(doc, "UTF-8");
    std::string text;
    MarkupWritten written = WriteMarkup(doc, text);
    if (covered) *covered = written == MarkupWritten::kDone;
    std::string streamed;
    MarkupWritten streamedWritten = WriteMarkup(doc, nullptr, &AppendMarkup, &streamed);
    bool as29 = true;
    for (xmlNodePtr top = doc->children; top && as29; top = top->next) as29 = Libxml2WritesAs29(top);
    if (!as29) {
        if (written == MarkupWritten::kDone && (streamedWritten != MarkupWritten::kDone || text != streamed))
            return "into a string:\n" + text + "\nto a callback:\n" + streamed;
        return "";
    }
    if (written == MarkupWritten::kNotCovered) {
        if (!text.empty()) return "a document left to libxml2 left text behind: " + text;
        if (streamedWritten != MarkupWritten::kNotCovered) return "written to a callback but not to a string";
        if (expected.compare(0, streamed.size(), streamed) != 0)
            return "before leaving it to libxml2, a callback got\n" + streamed + "\ninstead of the start of\n" +
                   expected;
        return "";
    }
    if (written != MarkupWritten::kDone) return "the writer failed: " + std::to_string(static_cast<int>(written));
    if (text != expected) return "into a string:\n" + text + "\nlibxml2:\n" + expected;
    if (streamedWritten != MarkupWritten::kDone || streamed != expected)
        return "to a callback:\n" + streamed + "\nlibxml2:\n" + expected;
    // Converted, it is libxml2's conversion where every character converts,
    // and it leaves the rest to libxml2 after libxml2's start.
    for (const char* encoding : {"GB2312", "ISO-8859-1", "SHIFT_JIS", "ISO-2022-JP"}) {
        const std::string theirs = Libxml2Markup(doc, encoding);
        std::string converted, ours;
        bool whole = ConvertsWhole(expected, encoding, converted);
        MarkupWritten convertedWritten = WriteMarkup(doc, encoding, &AppendMarkup, &ours);
        if (whole && (convertedWritten != MarkupWritten::kDone || ours != theirs || theirs != converted))
            return std::string("in ") + encoding + ":\n" + ours + "\nlibxml2:\n" + theirs;
        // (libxml2 may fail there too, on bytes that are not UTF-8.)
        bool theyFailed = theirs == "<libxml2 failed>";
        if (!whole && (convertedWritten != MarkupWritten::kNotConvertible ||
                       (!theyFailed && theirs.compare(0, ours.size(), ours) != 0)))
            return std::string("in ") + encoding + ", where a character does not convert:\n" + ours + "\nlibxml2:\n" +
                   theirs;
    }
    return "";
}

// "" when the writer writes node `n` on its own as libxml2 does, or leaves
// it to libxml2, else what differs.
inline std::string NodeMarkupDifference(xmlNodePtr n) {
    using korvan::engine::MarkupWritten;
    std::string text;
    MarkupWritten written = korvan::engine::WriteNodeMarkup(n, text);
    if (written == MarkupWritten::kNotCovered) return "";
    if (written != MarkupWritten::kDone) return "the writer failed: " + std::to_string(static_cast<int>(written));
    if (!Libxml2WritesAs29(n, true)) return "";
    const std::string expected = Libxml2Markup(n, "UTF-8");
    return text == expected ? "" : "node alone:\n" + text + "\nlibxml2:\n" + expected;
}

}  // namespace korvan_test

#endif
