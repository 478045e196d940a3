// The text libxml2 is given to compile for an expression: the expression as
// the host wrote it, with the rewrites that let libxml2 2.9 compile what it
// otherwise refuses, or evaluate it within the operation limit. Every
// rewrite of an expression's text is made here, in one pass each.
#ifndef KORVAN_ENGINE_XPATH_EXPRESSION_TEXT_H
#define KORVAN_ENGINE_XPATH_EXPRESSION_TEXT_H

#include <string>

namespace korvan::engine {

// The text to compile for `expression` (UTF-8); it selects what
// `expression` selects.
//
// libxml2 2.9 begins a step after the '/' of an absolute path only at an
// ASCII letter, '_', '.', '@' or '*', so a valid path whose first step is a
// non-ASCII element name ("/" then a Chinese name, with a predicate) fails
// to compile. The same step spelled with its axis ("/child::name") compiles
// to the same selection.
//
// libxml2 evaluates a plain union of paths ("a|b|c": no predicate, call or
// attribute) as a pattern matched against every node once per branch, work
// its operation count does not see; one of many branches goes in
// parentheses, where the same union compiles to ordinary steps, which the
// count and the linear merge (XPathBudget.h) cover.
std::string TextToCompile(const std::string& expression);

}  // namespace korvan::engine

#endif  // KORVAN_ENGINE_XPATH_EXPRESSION_TEXT_H
