// The parse sequence: the checks on the raw input (attribute count,
// declaration), libxml2's parse within the load budget, a second read with
// its size limits lifted when one was reached, then entity expansion, the
// namespace check and the declaration kept in the tree. Each step's own
// work lives in the file named for it.
#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "engine/ErrorCapture.h"
#include "engine/Libxml2Versions.h"
#include "engine/parse/AttributeCounter.h"
#include "engine/parse/AttributeValues.h"
#include "engine/parse/Declaration.h"
#include "engine/parse/EntityExpansion.h"
#include "engine/parse/FileReading.h"
#include "engine/parse/LoadBudget.h"
#include "engine/parse/NamespaceDeclarations.h"
#include "engine/parse/Parse.h"
#include "engine/parse/ParseWatch.h"
#include "engine/parse/Undecodable.h"
#include "engine/tree/Tree.h"

namespace korvan::engine {
namespace {

struct ParseAttempt {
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
    NamespaceDefaults namespaceDefaults;
    bool prefixedDefaults = false;
};

using ContextFactory = std::function<xmlParserCtxtPtr()>;

// libxml2 enters every xml:id and every attribute its DTD declares of type
// ID or IDREF into per-document tables as it reads them, and those tables
// slow down sharply as they fill: 200000 IDs take seconds, 700000 most of a
// minute. Nothing keeps them (id() reads the tree, see TreeIds.h), so the
// parser is told to skip them (libxml2::SkipIdRegistration).

// Makes a parser context, which reports what it meets while it is made to
// the thread's handlers on every release (it has none of its own yet).
// libxml2 makes none for empty input; for any other, no context means that
// memory ran out, which from 2.12 some of the calls that make one do not
// report.
xmlParserCtxtPtr MakeContext(const ContextFactory& makeContext, bool hasInput, bool& outOfMemory) {
    ErrorCapture making;
    xmlParserCtxtPtr ctxt = makeContext();
    outOfMemory = making.ranOutOfMemory() || (ctxt == nullptr && hasInput);
    return ctxt;
}

// Parses with every entity look-up, attribute declaration and attribute
// default paid from `budget` (see LoadBudget). XML_PARSE_HUGE lifts
// libxml2's own size limits and its check on entity amplification with
// them; the budget holds either way.
ParseAttempt ParseOnce(const ContextFactory& makeContext, bool hasInput, int options, LoadBudget& budget) {
    ParseAttempt attempt;
    ErrorCapture errors(ErrorCapture::Reach::kContexts);  // outlives the context it hears
    bool outOfMemoryMaking = false;
    OwnedParserContext owner(MakeContext(makeContext, hasInput, outOfMemoryMaking));
    xmlParserCtxtPtr ctxt = owner.get();
    if (ctxt == nullptr) {
        attempt.outOfMemory = attempt.outOfMemoryFirst = outOfMemoryMaking;
        attempt.error = attempt.outOfMemory ? ParseErrorInfo{XML_ERR_NO_MEMORY, kOutOfMemory, 0, 0}
                                            : ParseErrorInfo{XML_ERR_DOCUMENT_EMPTY, "Document is empty", 1, 1};
        return attempt;
    }
    errors.Hear(ctxt);
    libxml2::SetParseOptions(ctxt, options);
    libxml2::SkipIdRegistration(ctxt);
    libxml2::LeaveAmplificationToTheBudget(ctxt);
    // The budget's hooks go first, so that the watch hands on to them.
    BudgetedParse paying(ctxt, budget);
    ParseWatch watch(ctxt);
    xmlParseDocument(ctxt);
    attempt.doc.reset(ctxt->myDoc);  // owned first: what follows may run out of memory
    ctxt->myDoc = nullptr;
    attempt.hasSubset = watch.TakeSubset(attempt.subset);
    attempt.namespaceWithReference = watch.namespaceWithReference();
    attempt.namespaceDefaults = watch.TakeNamespaceDefaults();
    attempt.prefixedDefaults = watch.prefixedDefaults();
    attempt.outOfMemory = outOfMemoryMaking || errors.ranOutOfMemory() || watch.ranOutOfMemory();
    attempt.outOfMemoryFirst =
        outOfMemoryMaking || errors.firstIsOutOfMemory() || (watch.ranOutOfMemory() && errors.errorCount() == 0);
    attempt.wellFormed = ctxt->wellFormed && errors.errorCount() == 0 && !budget.spent() && !attempt.outOfMemory;
    if (budget.spent() && !attempt.outOfMemory) {
        attempt.overBudget = true;
        attempt.error = {budget.code(), budget.reason(), 0, 0};
    } else if (!attempt.wellFormed) {
        attempt.error.code = errors.errorCount() ? errors.firstCode() : XML_ERR_INTERNAL_ERROR;
        attempt.error.line = errors.firstLine();
        attempt.error.column = errors.firstColumn();
        // The first error's message, its position kept apart. The copy
        // takes memory, which may be what ran out: the reason then says so.
        try {
            attempt.error.reason = errors.errorCount() ? errors.firstMessage() : "the document is not well-formed";
            // Memory that ran out without an error of libxml2's (our copy
            // of the subset) is the cause.
            if (errors.errorCount() == 0 && attempt.outOfMemory) {
                attempt.error.code = XML_ERR_NO_MEMORY;
                attempt.error.reason = kOutOfMemory;
            }
        } catch (const std::bad_alloc&) {
            attempt.error.reason = kOutOfMemory;
            attempt.outOfMemory = attempt.outOfMemoryFirst = true;
        }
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

ParseOutcome FailedOutcome(const ParseErrorInfo& error) {
    ParseOutcome out;
    out.error = error;
    if (out.error.code == 0) out.error.code = XML_ERR_INTERNAL_ERROR;
    out.doc.reset(xmlNewDoc(AsXmlChars("1.0")));
    return out;
}

ParseOutcome OutOfMemory(const ParseErrorInfo& error) {
    ParseOutcome out = FailedOutcome(error);
    out.outOfMemory = true;
    return out;
}

// A document's own parse keeps a text shorter than two pointers inside its
// node instead of a block of its own: most attribute values and many texts
// are that short, and every block costs its allocation and the heap's
// overhead. libxml2 frees, replaces and extends such texts where they are
// (tree.c checks for them), and the engine never writes one in place.
constexpr int kDocumentOptions = XML_PARSE_COMPACT;

ParseOutcome Parse(const ContextFactory& makeContext, int extraOptions, const std::string& declaration,
                   size_t inputBytes) {
    extraOptions |= kDocumentOptions;
    // One budget pays for the parse and for the expansion of entities after
    // it; a second read (below) starts a budget of its own.
    LoadBudget firstBudget(inputBytes), hugeBudget(inputBytes);
    LoadBudget* budget = &firstBudget;
    ParseAttempt first = ParseOnce(makeContext, inputBytes > 0, kBaseOptions | extraOptions, firstBudget);
    ParseAttempt chosen;
    if (first.wellFormed || first.rootless) {
        chosen = std::move(first);
    } else {
        // A size limit was reached: read again without it. The budget still
        // holds, so nothing in the document can amplify. The element depth
        // limit still holds, checked on the tree; a document that broke it,
        // or spent its budget, is refused at once rather than read in full
        // to be refused again.
        bool tooDeep =
            first.error.reason.find("Excessive depth") != std::string::npos && !libxml2::kDepthLimitBelowTheLibrarys;
        // Memory that ran out is no limit: reading again would not help.
        bool retry = libxml2::IsSizeLimit(first.error.code) && !tooDeep && !first.outOfMemoryFirst && !first.overBudget;
        first.doc.reset();
        if (first.outOfMemoryFirst) return OutOfMemory(first.error);
        if (!retry) return FailedOutcome(first.error);
        budget = &hugeBudget;
        ParseAttempt huge =
            ParseOnce(makeContext, inputBytes > 0, kBaseOptions | extraOptions | XML_PARSE_HUGE, hugeBudget);
        if (huge.outOfMemory) return OutOfMemory(huge.error);
        if (!huge.wellFormed || MaxElementDepth(huge.doc.get()) > kMaxElementDepth)
            return FailedOutcome(huge.overBudget ? huge.error : first.error);
        chosen = std::move(huge);
    }
    OwnedDoc owner = std::move(chosen.doc);
    xmlDocPtr doc = owner.get();
    libxml2::EntityLiteralsWithLineFeeds(doc);
    if (DeclaresEntities(doc) || chosen.namespaceWithReference) {
        size_t spent = 0;
        ParseErrorInfo error;
        if (!NormalizeEntityReferences(doc, chosen.namespaceWithReference, budget->left(), spent, error)) {
            return FailedOutcome(error);
        }
        if (!ExpandNamespaceDefaults(doc, chosen.namespaceDefaults, budget->left(), spent))
            return FailedOutcome({XML_ERR_ENTITY_LOOP, kExpansionTooLarge, 0, 0});
        budget->Charge(spent, XML_ERR_ENTITY_LOOP, kExpansionTooLarge);  // within what was left
        if (!ExpandInternalEntities(doc, *budget)) {
            return FailedOutcome({budget->code(), budget->reason(), 0, 0});
        }
        if (MaxElementDepth(doc) > kMaxElementDepth) {
            return FailedOutcome({XML_ERR_INTERNAL_ERROR, "Excessive depth in document after entity expansion", 0, 0});
        }
    }
    // Declarations in start tags were checked as they were read; only a DTD
    // (an attribute default, an entity's content) or a reference can bring
    // others, so the tree is walked only then.
    if (doc->intSubset || chosen.namespaceWithReference) {
        if (ParseErrorInfo why = UnwritableNamespaceDeclaration(doc, chosen.namespaceDefaults); why.code != 0)
            return FailedOutcome(why);
    }
    // The declaration is read from the raw bytes, which can look like one in
    // a document the parser read otherwise (UTF-16 high bytes, EBCDIC); only
    // one the parser itself accepted is kept, or a save would write a
    // declaration that does not read back.
    bool parserSawDeclaration = doc->standalone != -1;
    size_t encodingLength = 0;
    const char* encoding = parserSawDeclaration && (extraOptions & XML_PARSE_IGNORE_ENC) == 0
                               ? PseudoAttribute(declaration.c_str(), "encoding", encodingLength)
                               : nullptr;
    libxml2::RecordEncodingAs29(doc, encoding, encodingLength);
    // (From 2.13 libxml2's tree functions tell of memory running out by
    // their result alone.)
    if (!declaration.empty() && parserSawDeclaration && !InsertDeclaration(doc, declaration))
        return OutOfMemory({XML_ERR_NO_MEMORY, "Out of memory while keeping the declaration", 0, 0});
    // Kept after the expansion above, which has no use for it.
    if (chosen.hasSubset && !KeepInternalSubset(doc, chosen.subset)) {
        return OutOfMemory({XML_ERR_NO_MEMORY, "Out of memory while keeping the document type declaration", 0, 0});
    }
    ParseOutcome out;
    out.doc = std::move(owner);
    out.parsed = true;
    out.namespaceDefaults = std::move(chosen.namespaceDefaults);
    out.prefixedDefaults = chosen.prefixedDefaults;
    return out;
}

// A load during which libxml2 ran out of memory has lost part of what it
// read, wherever that happened (entity expansion, the declaration, the kept
// subset), even where libxml2 went on as if nothing had: it failed.
ParseOutcome FailedIfOutOfMemory(ParseOutcome&& outcome, const ErrorCapture& errors) {
    if (errors.ranOutOfMemory() && outcome.parsed)
        return FailedOutcome({XML_ERR_NO_MEMORY, "Memory allocation failed", 0, 0});
    return std::move(outcome);
}

// A load refused for bytes its encoding cannot decode names them and where
// they are, as 2.9 does.
ParseOutcome Located(ParseOutcome&& outcome, int fd, const std::string& declaration) {
    if (!libxml2::kLocatesUndecodableBytes && !outcome.parsed && !outcome.outOfMemory &&
        outcome.error.code == XML_ERR_INVALID_ENCODING)
        LocateUndecodableBytes(fd, declaration, outcome.error);
    return std::move(outcome);
}

}  // namespace

ParseOutcome ParseFile(int fd) {
    ParseWatch::Source source(fd);
    // The checks that must see every byte come first, in a pass that keeps
    // no copy; then libxml2 reads the file itself as it builds the tree.
    std::string head;
    size_t size = 0;
    bool tooMany = false;
    ParseErrorInfo error;
    if (!ScanFile(fd, head, size, tooMany, error)) return FailedOutcome(error);
    const auto* start = reinterpret_cast<const unsigned char*>(head.data());
    std::string declaration = DeclarationData(start, head.size());
    if (!MarkAgreesWithDeclaration(start, head.size(), declaration, error)) return FailedOutcome(error);
    if (tooMany) return FailedOutcome(TooManyAttributes());
    if (size > 0) {
        // A second attempt (size limits lifted) reads the file again from the start.
        FileReader reader{fd};
        ContextFactory fromFile = [&reader]() -> xmlParserCtxtPtr {
            reader.offset = 0;
            return FileReader::NewContext(reader);
        };
        // For what libxml2 reports around the parse itself (memory run out
        // in its tree functions, which from 2.13 tell it by their results).
        ErrorCapture errors(ErrorCapture::Reach::kContexts);
        ParseOutcome outcome = Parse(fromFile, 0, declaration, size);
        // libxml2 2.9 loses its place in UTF-8 input read in pieces when a
        // character of a processing instruction straddles two of them, and
        // then reports a character that is not proper UTF-8 in a file that
        // it reads whole without complaint. Any other outcome stands (a load
        // that ran out of memory failed, and is not tried again).
        if (outcome.parsed || outcome.outOfMemory || errors.ranOutOfMemory() ||
            outcome.error.code != XML_ERR_INVALID_CHAR)
            return Located(FailedIfOutOfMemory(std::move(outcome), errors), fd, declaration);
    }
    // So a file refused for such a character is read again whole and parsed
    // from memory, and that outcome stands, whichever it is. Our copy is let
    // go as soon as the parser holds its own.
    ErrorCapture errors(ErrorCapture::Reach::kContexts);
    std::string bytes;
    bool unread = false;  // the file could not be read again (and memory did not run out)
    ContextFactory whole = [&bytes, &unread, fd, size]() -> xmlParserCtxtPtr {
        if (size == 0) return nullptr;
        if (!ReadWhole(fd, size, bytes) || bytes.empty()) {
            unread = true;
            return nullptr;
        }
        xmlParserCtxtPtr ctxt = xmlCreateMemoryParserCtxt(bytes.data(), static_cast<int>(bytes.size()));
        std::string().swap(bytes);
        return ctxt;
    };
    ParseOutcome outcome = Parse(whole, 0, declaration, size);
    if (unread) return FailedOutcome({XML_IO_LOAD_ERROR, "cannot read the file", 0, 0});
    return Located(FailedIfOutOfMemory(std::move(outcome), errors), fd, declaration);
}

ParseOutcome ParseText(const char* utf8, size_t length) {
    ErrorCapture errors(ErrorCapture::Reach::kContexts);  // as in ParseFile
    if (length > static_cast<size_t>(INT32_MAX))
        return FailedOutcome({XML_ERR_INTERNAL_ERROR, "The text is too large to parse", 0, 0});
    std::string declaration = DeclarationData(reinterpret_cast<const unsigned char*>(utf8),
                                              length < kDeclarationProbeLength ? length : kDeclarationProbeLength);
    const auto* bytes = reinterpret_cast<const unsigned char*>(utf8);
    if (!AttributeCounter(bytes, 0).Feed(bytes, length)) return FailedOutcome(TooManyAttributes());
    ParseErrorInfo declarationError;
    if (!declaration.empty() && !DeclarationReadsInAFile(declaration, declarationError))
        return FailedOutcome(declarationError);
    // The text is already decoded: with XML_PARSE_IGNORE_ENC an encoding
    // named inside it changes nothing, and the parser reads UTF-8 as it is.
    // No converter is put in front of it (xmlSwitchToEncoding): converting
    // grows buffers while parsing, and libxml2 2.9 reads freed memory after
    // such a growth fails.
    ContextFactory make = [utf8, length]() -> xmlParserCtxtPtr {
        return xmlCreateMemoryParserCtxt(utf8, static_cast<int>(length));
    };
    ParseWatch::Source source(utf8, length);
    return FailedIfOutOfMemory(Parse(make, XML_PARSE_IGNORE_ENC, declaration, length), errors);
}

}  // namespace korvan::engine
