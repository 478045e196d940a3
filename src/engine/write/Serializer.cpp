// Serialising nodes and documents: the sinks the markup goes to (a host
// string, a file) and the entry points, which take the markup writer where
// it covers the document and libxml2's serialiser where it does not.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "engine/SizeLimits.h"
#include "engine/text/Text.h"
#include "engine/tree/Tree.h"
#include "engine/write/EncodingChecks.h"
#include "engine/write/LibxmlSave.h"
#include "engine/write/MarkupWriter.h"
#include "engine/write/Write.h"

namespace korvan::engine {
namespace {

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

// Serialises `n` (any kind, the document included) as UTF-8 markup.
HRESULT SerializeNode(xmlNodePtr n, std::string& out) {
    out.clear();
    if (IsNamespaceNode(n)) {
        auto* ns = reinterpret_cast<xmlNsPtr>(n);
        out = QualifiedName(n) + "=\"" + (ns->href ? AsChars(ns->href) : "") + "\"";
        return S_OK;
    }
    HRESULT hr = SerializeWithLibxml(n, "UTF-8", &AppendToString, &out);
    if (Failed(hr)) return hr;
    // An attribute is written with the blank that separates it from its element.
    if (n->type == XML_ATTRIBUTE_NODE && !out.empty() && out[0] == ' ') out.erase(0, 1);
    return S_OK;
}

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

int WriteToFile(void* context, const char* buffer, int length) {
    return static_cast<AtomicFile*>(context)->Write(buffer, static_cast<size_t>(length)) ? length : -1;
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
    if (!IsDocumentNode(n)) {
        std::string text;
        ReserveFromHint(text, sizeHint);  // else the text grows as it is written
        switch (WriteNodeMarkup(n, text)) {
            case MarkupWritten::kDone: {
                // An attribute is written with the blank that separates it from its element.
                if (n->type == XML_ATTRIBUTE_NODE && !text.empty() && text[0] == ' ') text.erase(0, 1);
                size_t length = text.size();
                ToHost(std::move(text), out);
                return CheckHandedOver(length, out);
            }
            case MarkupWritten::kTooLarge:
                return Fail(E_FAIL, kTooLarge);
            case MarkupWritten::kNoMemory:
                return Fail(E_OUTOFMEMORY, "serialising failed: out of memory");
            default:
                break;  // libxml2's to write
        }
    }
    if (n->type != XML_ATTRIBUTE_NODE) {
        ReservedText text;
        if (ReserveFromHint(text.text, sizeHint)) {
            HRESULT hr = SerializeWithLibxml(n, "UTF-8", &AppendToReservedText, &text);
            if (text.tooLarge) return Fail(E_FAIL, kTooLarge);
            if (Failed(hr)) return hr;
            size_t length = text.text.size();
            ToHost(std::move(text.text), out);
            return CheckHandedOver(length, out);
        }
    }
    GrowingText text;
    HRESULT hr = SerializeWithLibxml(n, "UTF-8", &AppendToGrowingText, &text);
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
    if (!IsUtf8Name(encoding) && !EncodingReadsBack(encoding))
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
    if (utf8) return SerializeWithLibxml(reinterpret_cast<xmlNodePtr>(doc), "UTF-8", &WriteToFile, &file);
    bool subsetAsRead = true;
    HRESULT hr = CheckRepresentable(doc, encoding, subsetAsRead);
    if (Failed(hr)) return hr;
    return SerializeWithLibxml(reinterpret_cast<xmlNodePtr>(doc), encoding.c_str(), &WriteToFile, &file, subsetAsRead);
}

}  // namespace korvan::engine
