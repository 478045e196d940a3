// Keeps libxml2 silent: while an ErrorCapture lives, every error libxml2
// raises on this thread is collected here instead of being printed. The
// thread's previous handlers are put back when it goes, so a host's own
// libxml2 handlers are left as they were. A capture of a parse or an XPath
// evaluation hears their contexts (Hear) and, from 2.13, where libxml2
// reports through contexts alone, leaves the thread's handlers untouched.
#ifndef KORVAN_ENGINE_ERROR_CAPTURE_H
#define KORVAN_ENGINE_ERROR_CAPTURE_H

#include <libxml/xmlerror.h>

#include <string>

#include "engine/Libxml2Versions.h"

namespace korvan::engine {

struct HandlerSlots;

// The reason a refusal gives when memory ran out and libxml2 had no words
// for it: short enough to be stored without allocating.
inline constexpr char kOutOfMemory[] = "out of memory";

class ErrorCapture {
public:
    // What a capture hears: everything reported on the thread, or (kContexts)
    // what the contexts it hears report, and from 2.13 nothing else; before
    // 2.13 such a capture hears the thread as well.
    enum class Reach { kThread, kContexts };

    explicit ErrorCapture(Reach reach = Reach::kThread);
    ~ErrorCapture();
    ErrorCapture(const ErrorCapture&) = delete;
    ErrorCapture& operator=(const ErrorCapture&) = delete;

    // Errors (not warnings) seen so far, and the first of them. Errors that
    // leave a document well-formed (see IsRecoverable) are counted apart.
    int errorCount() const { return m_errors; }
    int recoveredCount() const { return m_recovered; }
    int firstCode() const { return m_code; }
    const std::string& firstMessage() const { return m_message; }
    int firstLine() const { return m_line; }
    int firstColumn() const { return m_column; }
    // "message (line L, column C)" for the first error, or `fallback`.
    std::string Describe(const char* fallback) const;
    // Whether libxml2 reported that an allocation failed, at any level: what
    // it was building is then incomplete, whatever else it says.
    bool ranOutOfMemory() const { return m_outOfMemory; }
    // Whether the first error was an allocation failure (not a size limit).
    bool firstIsOutOfMemory() const { return m_firstOutOfMemory; }

    // Has what `ctxt` reports from now on come here (from 2.13; before, the
    // thread's handlers bring it). The context must not outlive the capture,
    // or must hear another first.
    void Hear(xmlParserCtxtPtr ctxt) { libxml2::RouteErrors(ctxt, &OnStructuredError, this); }

    // Called by libxml2, so it never throws.
    static void OnStructuredError(void* self, libxml2::ErrorRecord error) noexcept;
    static bool IsRecoverable(const _xmlError& error);

private:
    const HandlerSlots* m_slots;  // where this thread's handlers live; null when untouched
    xmlStructuredErrorFunc m_prevStructured = nullptr;
    void* m_prevStructuredContext = nullptr;
    xmlGenericErrorFunc m_prevGeneric = nullptr;
    void* m_prevGenericContext = nullptr;
    int m_errors = 0;
    int m_recovered = 0;
    bool m_outOfMemory = false;
    bool m_firstOutOfMemory = false;
    int m_code = 0;
    std::string m_message;
    int m_line = 0;
    int m_column = 0;
};

// Keeps libxml2 silent like an ErrorCapture, for calls whose errors nobody
// reads (their results tell what went wrong, memory running out among
// them): the handlers are switched and put back, and nothing is collected.
// It costs a few stores, where a capture also sets up what it collects.
class QuietErrors {
public:
    QuietErrors();
    ~QuietErrors();
    QuietErrors(const QuietErrors&) = delete;
    QuietErrors& operator=(const QuietErrors&) = delete;

private:
    const HandlerSlots* m_slots;
    xmlStructuredErrorFunc m_prevStructured;
    void* m_prevStructuredContext;
    xmlGenericErrorFunc m_prevGeneric;
    void* m_prevGenericContext;
};

}  // namespace korvan::engine

#endif
