// The engine's own markup writer held against libxml2's serialiser on one
// document, for the tests and the fuzz targets that see the engine's
// insides: every way the writer writes must give libxml2's bytes, or say
// that it leaves the document to libxml2.
#ifndef KORVAN_TESTS_SUPPORT_MARKUP_DIFFERENTIAL_H
#define KORVAN_TESTS_SUPPORT_MARKUP_DIFFERENTIAL_H

#include <libxml/tree.h>
#include <libxml/xmlsave.h>

#include <string>

#include "engine/MarkupWriter.h"

namespace korvan_test {

inline int AppendMarkup(void* context, const char* data, int length) {
    static_cast<std::string*>(context)->append(data, static_cast<size_t>(length));
    return length;
}

// What libxml2 writes for `doc` in `encoding`, with the options the library
// serialises with.
inline std::string Libxml2Markup(xmlDocPtr doc, const char* encoding) {
    std::string out;
    xmlSaveCtxtPtr save = xmlSaveToIO(&AppendMarkup, nullptr, &out, encoding, XML_SAVE_NO_DECL | XML_SAVE_NO_XHTML);
    if (save == nullptr) return "<libxml2 could not start>";
    xmlSaveDoc(save, doc);
    if (xmlSaveClose(save) < 0) return "<libxml2 failed>";
    return out;
}

inline bool IsPlainAscii(const std::string& s) {
    for (unsigned char c : s)
        if (!(c == '\t' || c == '\n' || c == '\r' || (c >= 0x20 && c < 0x7F))) return false;
    return true;
}

// "" when the writer agrees with libxml2 on `doc`, else what differs.
// `covered` tells whether the writer wrote the document itself.
inline std::string MarkupDifference(xmlDocPtr doc, bool* covered = nullptr) {
    using korvan::engine::MarkupWritten;
    using korvan::engine::WriteMarkup;
    const std::string expected = Libxml2Markup(doc, "UTF-8");
    std::string text;
    MarkupWritten written = WriteMarkup(doc, text);
    if (covered) *covered = written == MarkupWritten::kDone;
    std::string streamed;
    MarkupWritten streamedWritten = WriteMarkup(doc, false, &AppendMarkup, &streamed);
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
    std::string ascii;
    MarkupWritten asciiWritten = WriteMarkup(doc, true, &AppendMarkup, &ascii);
    if (IsPlainAscii(expected)) {
        if (asciiWritten != MarkupWritten::kDone || ascii != expected)
            return "ASCII only:\n" + ascii + "\nlibxml2:\n" + expected;
        // What lets a save in such an encoding skip libxml2's converter.
        if (Libxml2Markup(doc, "GB2312") != expected) return "libxml2 writes this ASCII differently in GB2312";
    } else if (asciiWritten != MarkupWritten::kNotAscii || expected.compare(0, ascii.size(), ascii) != 0) {
        return "ASCII only, for markup that is not:\n" + ascii + "\nlibxml2:\n" + expected;
    }
    return "";
}

}  // namespace korvan_test

#endif
