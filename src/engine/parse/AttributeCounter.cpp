#include "engine/parse/AttributeCounter.h"

#include <libxml/xmlerror.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <initializer_list>
#include <string>

namespace korvan::engine {

AttributeCounter::AttributeCounter(const unsigned char* head, size_t n) {
    auto starts = [&](std::initializer_list<unsigned char> bytes) {
        if (n < bytes.size()) return false;
        size_t i = 0;
        for (unsigned char b : bytes)
            if (head[i++] != b) return false;
        return true;
    };
    if (starts({0xFF, 0xFE, 0, 0}) || starts({'<', 0, 0, 0})) {
        m_unit = 4;
    } else if (starts({0, 0, 0xFE, 0xFF}) || starts({0, 0, 0, '<'})) {
        m_unit = 4;
        m_bigEndian = true;
    } else if (starts({0xFF, 0xFE}) || starts({'<', 0})) {
        m_unit = 2;
    } else if (starts({0xFE, 0xFF}) || starts({0, '<'})) {
        m_unit = 2;
        m_bigEndian = true;
    }
}

bool AttributeCounter::Feed(const unsigned char* p, size_t n) {
    if (m_unit == 1) return FeedBytes(p, n);
    for (size_t i = 0; i < n && !m_tooMany; ++i) {
        m_pending = m_bigEndian ? (m_pending << 8) | p[i] : m_pending | (uint32_t{p[i]} << (8 * m_have));
        if (++m_have < m_unit) continue;
        Step(m_pending);
        m_pending = 0;
        m_have = 0;
    }
    return !m_tooMany;
}

namespace {

// The bytes that can move a state that waits (see Waits): '<' in text and
// declarations, the quotes, '=' and '>' in tags and declarations, and the
// first closing byte of a comment, a CDATA section or an instruction. Every
// other byte leaves such a state as it is.
constexpr bool IsMarkup(unsigned char c) {
    return c == '<' || c == '>' || c == '"' || c == '\'' || c == '=' || c == '-' || c == ']' || c == '?';
}

struct MarkupTable {
    bool is[256];
    constexpr MarkupTable() : is() {
        for (int c = 0; c < 256; ++c) is[c] = IsMarkup(static_cast<unsigned char>(c));
    }
};
constexpr MarkupTable kMarkup;

#if defined(__SSE2__)
// Bit i set: p[i] is a markup byte, for the 16 bytes at p. '<', '=', '>'
// and '?' are 0x3C to 0x3F, told apart from every other byte by one mask.
uint32_t MarkupMask16(const unsigned char* p) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    auto is = [](__m128i x, char c) { return _mm_cmpeq_epi8(x, _mm_set1_epi8(c)); };
    static_assert('<' == 0x3C && '=' == 0x3D && '>' == 0x3E && '?' == 0x3F, "one range of four");
    __m128i m =
        _mm_or_si128(_mm_or_si128(is(_mm_and_si128(v, _mm_set1_epi8(static_cast<char>(0xFC))), 0x3C), is(v, '"')),
                     _mm_or_si128(_mm_or_si128(is(v, '\''), is(v, '-')), is(v, ']')));
    return static_cast<uint32_t>(_mm_movemask_epi8(m));
}

// The same for the kBlock bytes at p.
uint32_t MarkupMask(const unsigned char* p) { return MarkupMask16(p) | MarkupMask16(p + 16) << 16; }
#endif

}  // namespace

// The states in which most bytes change nothing: text, tags, quoted values,
// declarations, and the bodies of comments, CDATA sections and
// instructions. The others (just after a '<' or a closing byte) read the
// very next byte whatever it is.
bool AttributeCounter::Waits(State state) {
    switch (state) {
        case kInText:
        case kInComment:
        case kInstruction:
        case kTag:
        case kTagQuote:
        case kDeclaration:
        case kDeclarationQuote:
        case kInCData:
            return true;
        default:
            return false;
    }
}

// Byte-wide input, the common case. In a waiting state only markup bytes
// are stepped through; the rest are passed over a block at a time, found
// by a mask of the block's markup bytes, so the count costs little next to
// the parse itself.
bool AttributeCounter::FeedBytes(const unsigned char* p, size_t n) {
    const unsigned char* const end = p + n;
#if defined(__SSE2__)
    p = FeedBlocks(p, end);
#endif
    while (p < end && !m_tooMany) {
        if (!Waits(m_state)) {
            Step(*p++);
            continue;
        }
        while (p < end && !kMarkup.is[*p]) ++p;
        if (p < end) Step(*p++);
    }
    return !m_tooMany;
}

#if defined(__SSE2__)
// Reads whole blocks of kBlock bytes while they last, and returns where
// reading goes on. In each block the markup bytes are stepped through, and
// past them while a state needs the next byte whatever it is, which may go
// on past the block. The states that nearly every markup byte is read in
// (text, a tag and its quoted values) are stepped here as Step would, on
// copies of the state kept in registers; the others go through Step.
const unsigned char* AttributeCounter::FeedBlocks(const unsigned char* p, const unsigned char* end) {
    State state = m_state;
    uint32_t quote = m_quote;
    int count = m_count;
    auto step = [&](uint32_t c) {
        m_state = state;
        m_quote = quote;
        m_count = count;
        Step(c);
        state = m_state;
        quote = m_quote;
        count = m_count;
    };
    for (;;) {
        while (p < end && !Waits(state) && !m_tooMany) step(*p++);
        if (m_tooMany || static_cast<size_t>(end - p) < kBlock) break;
        const unsigned char* const block = p;
        for (uint32_t mask = MarkupMask(block); mask != 0; mask &= mask - 1) {
            const unsigned char* hit = block + __builtin_ctz(mask);
            if (hit < p) continue;  // read already, by a state that needed the next byte
            const unsigned char c = *hit;
            p = hit + 1;
            if (state == kTagQuote) {
                if (c == quote) state = kTag;
                continue;
            }
            if (state == kTag) {
                if (c == '"' || c == '\'') {
                    quote = c;
                    state = kTagQuote;
                } else if (c == '=') {
                    if (++count > kMaxAttributes) {
                        m_tooMany = true;
                        break;
                    }
                } else if (c == '>') {
                    state = kInText;
                }
                continue;
            }
            if (state == kInText) {
                if (c != '<') continue;
                // The byte after '<' belongs to the tag unless it opens a
                // comment, CDATA section, declaration or instruction.
                if (p < end && *p != '!' && *p != '?') {
                    count = 0;
                    state = kTag;
                    ++p;
                    continue;
                }
                state = kOpen;
            } else {
                step(c);
            }
            while (p < end && !Waits(state) && !m_tooMany) step(*p++);
            if (m_tooMany) break;
        }
        if (m_tooMany) break;
        if (p < block + kBlock) p = block + kBlock;
    }
    m_state = state;
    m_quote = quote;
    m_count = count;
    return p;
}
#endif

void AttributeCounter::Count() {
    if (++m_count > kMaxAttributes) m_tooMany = true;
}

void AttributeCounter::Step(uint32_t c) {
    switch (m_state) {
        case kInText:
            break;
        case kOpen:
            m_count = 0;
            m_state = c == '!' ? kBang : c == '?' ? kInstruction : kTag;
            return;
        case kBang:
            m_state = c == '-' ? kBangDash : c == '[' ? kInCData : kDeclaration;
            break;
        case kBangDash:
            m_state = c == '-' ? kInComment : kDeclaration;
            break;
        case kInComment:
            m_state = c == '-' ? kCommentDash : kInComment;
            return;
        case kCommentDash:
            m_state = c == '-' ? kCommentDashDash : kInComment;
            return;
        case kCommentDashDash:
            m_state = c == '>' ? kInText : c == '-' ? kCommentDashDash : kInComment;
            return;
        case kInstruction:
            m_state = c == '?' ? kInstructionEnd : kInstruction;
            return;
        case kInstructionEnd:
            m_state = c == '>' ? kInText : c == '?' ? kInstructionEnd : kInstruction;
            return;
        case kInCData:
            m_state = c == ']' ? kCDataBracket : kInCData;
            return;
        case kCDataBracket:
            m_state = c == ']' ? kCDataBrackets : kInCData;
            return;
        case kCDataBrackets:
            m_state = c == '>' ? kInText : c == ']' ? kCDataBrackets : kInCData;
            return;
        case kTag:
            if (c == '"' || c == '\'') {
                m_quote = c;
                m_state = kTagQuote;
            } else if (c == '=') {
                Count();
            } else if (c == '>') {
                m_state = kInText;
            }
            return;
        case kTagQuote:
            if (c == m_quote) m_state = kTag;
            return;
        case kDeclaration:
            if (c == '"' || c == '\'') {
                m_quote = c;
                m_state = kDeclarationQuote;
            } else if (c == '>') {
                m_state = kInText;
            }
            break;  // a '<' here starts a declaration inside the DOCTYPE's subset
        case kDeclarationQuote:
            if (c == m_quote)
                m_state = kDeclaration;
            else if (c == '=')
                Count();
            return;
    }
    if (c == '<' && m_state != kDeclarationQuote) m_state = kOpen;
}

ParseErrorInfo TooManyAttributes() {
    return {XML_ERR_INTERNAL_ERROR,
            "An element or declaration holds more than " + std::to_string(kMaxAttributes) +
                " attributes and namespace declarations",
            0, 0};
}

}  // namespace korvan::engine
