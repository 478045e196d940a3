// Counts the attributes and namespace declarations of every start tag, and
// the '=' signs in every declaration's quoted literals, in the raw input,
// before libxml2 reads it.
#ifndef KORVAN_ENGINE_PARSE_ATTRIBUTE_COUNTER_H
#define KORVAN_ENGINE_PARSE_ATTRIBUTE_COUNTER_H

#include <cstddef>
#include <cstdint>

#include "engine/Internal.h"

namespace korvan::engine {

// libxml2 2.9 checks a start tag for repeated attributes by comparing each
// with every one before it: one tag of 50000 attributes (half a megabyte)
// takes seconds, a few megabytes take minutes. So elements carry at most
// kMaxAttributes attributes and namespace declarations, read or built, and
// this counts them in the raw input before libxml2 sees it: the '=' signs of
// each start tag outside its quoted values, and those inside the quoted
// literals of each declaration (where an entity's value may hold tags).
// Comments, processing instructions and CDATA sections are skipped. UTF-16
// and UCS-4 input is read by code unit; other encodings by byte, which is
// exact for every ASCII-compatible one whose multi-byte characters never
// borrow ASCII bytes (UTF-8, the ISO-8859 sets, GB2312, Shift_JIS, Big5).
class AttributeCounter {
public:
    // `head`: the first bytes of the input, to tell its code unit.
    AttributeCounter(const unsigned char* head, size_t n);

    // False once some element or declaration holds too many.
    bool Feed(const unsigned char* p, size_t n);

private:
    enum State {
        kInText,
        kOpen,
        kBang,
        kBangDash,
        kInComment,
        kCommentDash,
        kCommentDashDash,
        kInstruction,
        kInstructionEnd,
        kTag,
        kTagQuote,
        kDeclaration,
        kDeclarationQuote,
        kInCData,
        kCDataBracket,
        kCDataBrackets
    };

    // Bytes read at once on the fast path for byte-wide input.
    static constexpr size_t kBlock = 32;

    bool FeedBytes(const unsigned char* p, size_t n);
    const unsigned char* FeedBlocks(const unsigned char* p, const unsigned char* end);
    static bool Waits(State state);
    void Count();
    void Step(uint32_t c);

    int m_unit = 1;
    bool m_bigEndian = false;
    uint32_t m_pending = 0;
    int m_have = 0;
    State m_state = kInText;
    uint32_t m_quote = 0;
    int m_count = 0;
    bool m_tooMany = false;
};

// What a load refused by the count reports.
ParseErrorInfo TooManyAttributes();

}  // namespace korvan::engine

#endif
