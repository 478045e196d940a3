// What differs between the libxml2 releases the engine is built against,
// 2.9.13 to 2.15, and nowhere else: each entry is chosen by LIBXML_VERSION
// here or in Libxml2Versions.cpp and says which releases it is for. The rest
// of the engine asks these names and never the version itself, so that every
// release gives the answers 2.9.14 gives. Fields that later releases mark as
// deprecated without offering a replacement are read here alone.
#ifndef KORVAN_ENGINE_LIBXML2_VERSIONS_H
#define KORVAN_ENGINE_LIBXML2_VERSIONS_H

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/valid.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlversion.h>
#include <libxml/xpath.h>

#include <string>

#include "engine/Owned.h"

namespace korvan::engine::libxml2 {

// ---- errors ----

// The error record a structured error handler is given: const from 2.12.
#if LIBXML_VERSION >= 21200
using ErrorRecord = const xmlError*;
#else
using ErrorRecord = xmlError*;
#endif

// Whether libxml2 reports what a parser or an XPath context meets through
// the context's own handler and tells of memory running out elsewhere by
// results alone (2.13 and later). Before, a parse and an evaluation report
// through the thread's handlers too, and tree functions report there when
// memory runs out, so the thread's handlers are switched around every call.
constexpr bool kReportsThroughContexts = LIBXML_VERSION >= 21300;

// Sends what `ctxt` reports to `handler` (xmlCtxtSetErrorHandler from 2.13;
// before, the thread's handlers hear it and this does nothing).
void RouteErrors(xmlParserCtxtPtr ctxt, void (*handler)(void*, ErrorRecord), void* data);
// The same for an XPath context (xmlXPathSetErrorHandler from 2.13, its
// fields before, which every release reads); null puts the thread's back.
void RouteErrors(xmlXPathContextPtr ctxt, void (*handler)(void*, ErrorRecord), void* data);

// Whether `error` reports that an allocation failed. 2.9 and 2.12 report
// some size limits with the code of an allocation failure (a huge text node,
// a huge input lookup), which their messages tell apart; from 2.13 limits
// have a code of their own.
bool IsAllocationFailure(const xmlError& error);

// libxml2 2.9.13 to 2.10 give up on a DTD in two places by marking the
// parser finished without stopping it: when its amplification check counts
// too many entity references (it raises XML_ERR_ENTITY_LOOP), and when
// memory runs out. Its next step there may be the loop that expands
// parameter-entity references between declarations (xmlSkipBlankChars),
// which makes no progress on a finished parser and never ends: a 438-byte
// DTD of references ten wide and four deep sends it there. Called with each
// error reported, this stops the parser at that report, so that it has no
// input left and the loop ends at once; the document is refused, as libxml2
// meant to. Later releases stop the parser themselves.
void StopAParserLeftRunning(const xmlError& error);

// Whether libxml2 refuses a DTD dense with entity references itself. 2.9
// counts the references it parses and, in a DTD, past 10000 of them and at
// every 1024th, refuses the document when they outnumber ten times the bytes
// it has read: a few hundred bytes of nested parameter entities are refused
// there. From 2.11 libxml2 weighs their expansion instead and lets such a
// DTD through, and the load budget holds 2.9's rule (ReferencesOutnumberInput).
constexpr bool kRefusesDenseReferencesInDtd = LIBXML_VERSION < 21100;

// 2.9's rule above, for the `references`-th reference in the DTD `ctxt`
// is reading.
bool ReferencesOutnumberInput(xmlParserCtxtPtr ctxt, unsigned long references);

// 2.9's words (and `code`) for a warning that 2.9 raised as an error, or
// null: from 2.12 libxml2 only warns of an invalid redeclaration of a
// predefined entity (<!ENTITY lt "<">), which 2.9 refuses.
const char* RefusedBy29(const xmlError& error, int& code);

// Whether a parse stopped with `code` because it reached one of libxml2's
// size or depth limits, which XML_PARSE_HUGE lifts.
bool IsSizeLimit(int code);

// Whether a parse that stopped at libxml2's element depth limit is to be
// read again with XML_PARSE_HUGE, and the depth checked on the tree: from
// 2.14 libxml2 stops a level short of 2.9's limit (257 levels).
constexpr bool kDepthLimitBelowTheLibrarys = LIBXML_VERSION >= 21400;

// ---- parsing ----

// Sets a parse's options: the library's own, `options`, and those every
// parse adds to them. From 2.13 external content is shut out by an option
// of its own (the ID flag below would otherwise have 2.13 and 2.14 load
// external parameter entities), and from 2.15 IDs are skipped by an option.
// From 2.13 the options are set as given (xmlCtxtSetOptions), so a
// thread's setting of libxml2's default to drop warnings has no say.
void SetParseOptions(xmlParserCtxtPtr ctxt, int options);

// A context reading its document through `read`, which is given `source`,
// or null (memory ran out). From 2.14 the input is made in one call
// (xmlNewInputFromIO); before, an input buffer is made for it, which
// the calls that take it took on failure in some releases and not in
// others (xmlNewIOInputStream frees it from 2.13, inputPush the stream in
// 2.9).
xmlParserCtxtPtr NewContextReading(xmlInputReadCallback read, void* source);

// Leaves entity amplification to the library's load budget, which holds
// the rule 2.9 holds. From 2.12 libxml2 refuses a document whose entities
// expand past 1 MB and five times its input, XML_PARSE_HUGE or not; set to
// the most it takes (xmlCtxtSetMaxAmplification), its check lets pass what
// the budget lets pass.
void LeaveAmplificationToTheBudget(xmlParserCtxtPtr ctxt);

// Has the parser skip registering IDs and ID references (see Parser.cpp),
// before 2.15 through a flag among the subset-loading flags.
void SkipIdRegistration(xmlParserCtxtPtr ctxt);

// Whether libxml2 is reading an attribute value of a start tag when it asks
// for the entity `&name;` names: 2.9 and 2.12 say so in the parser's state;
// from 2.13 the state stays put, and the input around the reference tells.
bool InAttributeValue(xmlParserCtxtPtr ctxt);

// Whether the document may declare entities in parts that are never read
// (an external subset, parameter entities), so that a reference to an
// undeclared entity is not an error of well-formedness.
bool MayDeclareEntitiesUnread(xmlParserCtxtPtr ctxt);

// Called with each parameter entity the parser found for a reference to it
// (null for none), and the reference flag as 2.9 keeps it (updated here):
// 2.9 does not count a reference to an external parameter entity it does not
// load, and counts the others once it has looked at them; 2.13 and later
// count every reference before they look, which lets undeclared parameter
// and general entities through.
void CountParameterEntityReference(xmlParserCtxtPtr ctxt, xmlEntityPtr found, bool& counted);

// Whether the parser keeps literal carriage returns in an entity's value
// (from 2.13), which 2.9 reads as line feeds as everywhere else.
constexpr bool kKeepsCarriageReturnsInEntityValues = LIBXML_VERSION >= 21300;

// From 2.13: the value of the entity whose declaration the parser has just
// read, with each line end of its literal as one line feed, as 2.9 reads it
// (a carriage return that a character reference writes stays); false when
// `value` stands as it is.
bool EntityValueWithLineFeeds(xmlParserCtxtPtr ctxt, const xmlChar* value, std::string& fixed);

// From 2.13: the entities' values as written get the same line feeds.
void EntityLiteralsWithLineFeeds(xmlDocPtr doc);

// Whether libxml2 tells where bytes its encoding cannot decode are, and
// which they are (2.9); from 2.12 it reports XML_ERR_INVALID_ENCODING,
// with neither.
constexpr bool kLocatesUndecodableBytes = LIBXML_VERSION < 21200;

// Whether `input` hands the parser the bytes it reads as they are, or
// through an encoding converter, and has a converter decode up to `bytes`
// more ahead of the parser (<= 0 at the end or on failure); the input's
// pointers follow its buffer. The input's buffer and libxml2's way of
// growing it are deprecated from 2.14 and 2.15, with nothing in their place.
bool ReadsBytesAsTheyAre(xmlParserInputPtr input);
bool DecodesThroughConverter(xmlParserInputPtr input);
int DecodeAhead(xmlParserInputPtr input, int bytes);

// ---- writing ----

// Has a parsed document record the encoding its declaration names as its
// own (`declared`, or null for none), as 2.9 records it: from a file the
// declared one, from text none, since text is read as UTF-8 whatever it
// declares. From 2.12 libxml2 records the encoding it read with, named or
// not. The markup writer reads the record: a node's markup writes an
// attribute value's characters beyond ASCII as references where the
// document records no encoding, as 2.9 writes it.
void RecordEncodingAs29(xmlDocPtr doc, const char* declared, size_t length);

// Whether the thread's libxml2 setting has empty elements written as a
// start and an end tag (xmlSaveNoEmptyTags, which a host may set and which
// 2.14 and later deprecate, with no other way to read it).
bool SavesWithoutEmptyTags();

// ---- the tree and its DTD ----

// One particle of an element's content model.
struct ContentParticle {
    const xmlChar* name;
    const xmlChar* prefix;
    xmlElementContentPtr first;
    xmlElementContentPtr second;
};
ContentParticle ParticleOf(xmlElementContentPtr content);

// The values an enumerated attribute type lists, one after another.
xmlEnumerationPtr EnumerationOf(xmlAttributePtr decl);
const xmlChar* EnumerationValue(xmlEnumerationPtr value);
xmlEnumerationPtr NextEnumerationValue(xmlEnumerationPtr value);

// Gives an attribute declaration another default value (2.15 holds it as
// writable text); the caller puts the old one back.
void SetAttributeDefault(xmlAttributePtr decl, const xmlChar* value);

// The attribute an entry of a document's ID table stands for.
xmlAttrPtr AttributeOfId(xmlIDPtr id);

// Frees the document's ID and ID-reference tables, if it has any.
void FreeIdTables(xmlDocPtr doc);

// ---- XPath ----

// The layout of a compiled expression and its steps, which xpath.c keeps
// private and the XPath budget rewrites: the same from 2.9.13 to 2.15 but
// for the streaming pattern, which 2.13 compiles out (XPATH_STREAMING).
constexpr bool kStreamsPathsOfNames = LIBXML_VERSION < 21300;
struct CompiledStep {
    int op;  // xmlXPathOp
    int ch1;
    int ch2;
    int value;  // for a step along an axis: the axis
    int value2;
    int value3;
    void* value4;  // for a function call: its name
    void* value5;  // and its prefix
    xmlXPathFunction cache;
    void* cacheURI;  // not freed with the expression; for a function: what it was given
};
struct CompiledExpression {
    int nbStep;
    int maxStep;
    CompiledStep* steps;
    int last;
    xmlChar* expr;
    xmlDictPtr dict;
#if LIBXML_VERSION < 21300
    void* stream;  // a pattern, for a path that streams
#endif
};
// Makes a copy of an expression evaluate its steps, not its pattern.
inline void DropStream(CompiledExpression& copy) {
#if LIBXML_VERSION < 21300
    copy.stream = nullptr;
#else
    (void)copy;
#endif
}

// Whether libxml2 reads the names in `expression` (UTF-8) as 2.9 does. 2.9
// takes a name's characters from the letter classes of XML 1.0's fourth
// edition and refuses an expression with any other character outside its
// literals; 2.15 takes those of the fifth edition, which allow more.
bool ReadsNamesAs29(const std::string& expression);

// Wraps `set` as an XPath value, which then owns it; null when memory ran
// out, the set being freed then too (from 2.11 libxml2 frees a set it cannot
// wrap, before that it leaves the set to the caller).
xmlXPathObjectPtr WrapNodeSet(OwnedNodeSet set);

// The same for a string (xmlXPathWrapString changed with it in 2.11).
xmlXPathObjectPtr WrapString(XmlString string);

// While one exists, the buffers libxml2 makes on this thread grow by
// doubling, and the thread's own choice is put back after. Before 2.14 a
// buffer grows by default to the exact size each addition needs, so that a
// string value gathered from many text nodes (xmlNodeGetContent) is
// reallocated once per node: under an allocator whose realloc copies, as the
// sanitizers' does, the value of a 600 kB element of 36,000 texts took a
// second to make. From 2.14 buffers always double and this does nothing.
class DoublingBuffers {
public:
    DoublingBuffers();
    ~DoublingBuffers();
    DoublingBuffers(const DoublingBuffers&) = delete;
    DoublingBuffers& operator=(const DoublingBuffers&) = delete;

private:
    [[maybe_unused]] int m_scheme;  // the thread's own choice, read before 2.14
};

// Whether libxml2 charges translate() to the operation count itself: from
// 2.13 it counts (bytes/10 + 1) of its string times (bytes/10 + 1) of the
// characters to replace, since it looks each character of the one up among
// those of the other.
constexpr bool kChargesTranslate = LIBXML_VERSION >= 21300;

}  // namespace korvan::engine::libxml2

#endif
