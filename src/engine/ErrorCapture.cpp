#include "engine/ErrorCapture.h"

#include <libxml/globals.h>

#include <cstring>
#include <new>

namespace korvan::engine {

// Where libxml2 keeps this thread's handlers. Looking them up costs a few
// calls each time (libxml2 finds the thread's state anew), and a capture
// surrounds every engine call that can report, so the places are looked up
// once per thread. They stay put for the thread's life. Trivially
// destructible, so the library can still be unloaded.
struct HandlerSlots {
    xmlStructuredErrorFunc* structured;
    void** structuredContext;
    xmlGenericErrorFunc* generic;
    void** genericContext;
};

namespace {
void IgnoreGenericError(void*, const char*, ...) {}

thread_local HandlerSlots t_slots;

const HandlerSlots* Slots() {
    if (t_slots.structured == nullptr)
        t_slots = {__xmlStructuredError(), __xmlStructuredErrorContext(), __xmlGenericError(),
                   __xmlGenericErrorContext()};
    return &t_slots;
}
}  // namespace

// The same as xmlSetStructuredErrorFunc and xmlSetGenericErrorFunc, and
// back, through the slots.
ErrorCapture::ErrorCapture(Reach reach)
    : m_slots(reach == Reach::kContexts && libxml2::kReportsThroughContexts ? nullptr : Slots()) {
    if (m_slots == nullptr) return;
    const HandlerSlots& slots = *m_slots;
    m_prevStructured = *slots.structured;
    m_prevStructuredContext = *slots.structuredContext;
    m_prevGeneric = *slots.generic;
    m_prevGenericContext = *slots.genericContext;
    *slots.structured = &ErrorCapture::OnStructuredError;
    *slots.structuredContext = this;
    *slots.generic = &IgnoreGenericError;
    *slots.genericContext = nullptr;
}

ErrorCapture::~ErrorCapture() {
    if (m_slots == nullptr) return;
    const HandlerSlots& slots = *m_slots;
    *slots.structured = m_prevStructured;
    *slots.structuredContext = m_prevStructuredContext;
    *slots.generic = m_prevGeneric;
    *slots.genericContext = m_prevGenericContext;
}

namespace {
void IgnoreStructuredError(void*, libxml2::ErrorRecord) {}
}  // namespace

// The places are copied first: the stores through them could otherwise be
// taken to change them, and each one read again.
QuietErrors::QuietErrors() : m_slots(Slots()) {
    const HandlerSlots slots = *m_slots;
    m_prevStructured = *slots.structured;
    m_prevStructuredContext = *slots.structuredContext;
    m_prevGeneric = *slots.generic;
    m_prevGenericContext = *slots.genericContext;
    *slots.structured = &IgnoreStructuredError;
    *slots.structuredContext = nullptr;
    *slots.generic = &IgnoreGenericError;
    *slots.genericContext = nullptr;
}

QuietErrors::~QuietErrors() {
    const HandlerSlots slots = *m_slots;
    *slots.structured = m_prevStructured;
    *slots.structuredContext = m_prevStructuredContext;
    *slots.generic = m_prevGeneric;
    *slots.genericContext = m_prevGenericContext;
}

// Errors that libxml2 reports, recovers from, and that leave the document
// well-formed, so that it goes on and builds the whole tree:
// - validity errors it notices without being asked to validate (an element
//   declared twice, an attribute default that does not match its type, a
//   repeated enumeration token, two ID attributes on one element type;
//   repeated IDs are not looked for, see Parser.cpp);
// - a reference to an entity whose declaration may lie in a part of the DTD
//   that is never read (an external subset, a parameter entity); when
//   nothing of the DTD is unread, libxml2 raises a different, fatal code;
// - a system literal that is not a valid URI.
// A real well-formedness error also clears the parser's `wellFormed`, which
// the parser checks besides these counts.
bool ErrorCapture::IsRecoverable(const _xmlError& error) {
    if (error.domain == XML_FROM_VALID || error.domain == XML_FROM_DTD) return error.level == XML_ERR_ERROR;
    return error.code == XML_WAR_UNDECLARED_ENTITY || error.code == XML_ERR_INVALID_URI;
}

void ErrorCapture::OnStructuredError(void* self, libxml2::ErrorRecord error) noexcept {
    auto* capture = static_cast<ErrorCapture*>(self);
    if (error != nullptr) libxml2::StopAParserLeftRunning(*error);
    if (capture == nullptr || error == nullptr) return;
    if (libxml2::IsAllocationFailure(*error)) capture->m_outOfMemory = true;
    int code = error->code;
    const char* refusedAs29 = libxml2::RefusedBy29(*error, code);
    if (error->level < XML_ERR_ERROR && refusedAs29 == nullptr) return;
    // libxml2 raises these at error level although they are warnings by its
    // own naming: a namespace name that is not a valid (or is a relative)
    // URI. XML itself puts no such rule on namespace names, so a document
    // with one is well-formed and loads, unless the name holds a character
    // that libxml2 writes unescaped in a namespace declaration ('<') or
    // that would change when read back (tab, line feed, carriage return).
    // The name is the message's first or second argument (after the prefix).
    auto writable = [](const char* s) { return s == nullptr || std::strpbrk(s, "<\t\n\r") == nullptr; };
    if ((error->code == XML_WAR_NS_URI || error->code == XML_WAR_NS_URI_RELATIVE) && writable(error->str1) &&
        writable(error->str2))
        return;
    if (IsRecoverable(*error)) {
        ++capture->m_recovered;
        return;
    }
    if (capture->m_errors++ == 0) {
        capture->m_code = code;
        capture->m_firstOutOfMemory = libxml2::IsAllocationFailure(*error);
        try {
            capture->m_message = refusedAs29 ? refusedAs29 : error->message ? error->message : "";
        } catch (const std::bad_alloc&) {
            capture->m_message.clear();
        }
        while (!capture->m_message.empty() && (capture->m_message.back() == '\n' || capture->m_message.back() == ' '))
            capture->m_message.pop_back();
        // libxml2 formats its message in memory of its own, and the copy
        // takes more: when memory ran out there may be neither. The refusal
        // still names its cause (a text short enough to need no allocation).
        if (capture->m_message.empty() && capture->m_firstOutOfMemory) capture->m_message = kOutOfMemory;
        // (2.9 tells of what it refused by 2.9's words without a place.)
        capture->m_line = refusedAs29 ? 0 : error->line;
        capture->m_column = refusedAs29 ? 0 : error->int2;
    }
}

std::string ErrorCapture::Describe(const char* fallback) const {
    if (m_errors == 0) return fallback;
    std::string text = m_message;
    if (m_line > 0) text += " (line " + std::to_string(m_line) + ", column " + std::to_string(m_column) + ")";
    return text;
}

}  // namespace korvan::engine
