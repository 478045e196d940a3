// James Clark's canonical form of a document, as the W3C conformance suite's
// OUTPUT files hold it: no declaration, no document type, no comments;
// elements written as start and end tags with their attributes sorted by
// name; processing instructions as "<?target data?>"; text and attribute
// values with & < > " and tab, line feed and carriage return as references.
// A document that declares notations gets the second form, which begins
// with a document type declaration holding them; an XML 1.1 document keeps
// a declaration of its version, as the suite's outputs for 1.1 do.
//
// It reads markup as the library writes it (libxml2's serialisation:
// attributes in double quotes, the internal subset in one piece), not
// arbitrary XML, which keeps it small.
#ifndef KORVAN_TESTS_CONFORMANCE_CANONICAL_H
#define KORVAN_TESTS_CONFORMANCE_CANONICAL_H

#include <string>

namespace conformance {

// False when `markup` is not in the expected shape; `canonical` then holds
// what was read so far.
bool Canonicalize(const std::string& markup, std::string& canonical);

}  // namespace conformance

#endif
