/*
 * Scans raw XML markup for '=' signs, without building anything, and stops once one tag or
 * declaration holds more than kMaxAttributes of them. The constructor picks the character width
 * and byte order from the document's first bytes; Feed then turns input into characters and drives
 * the state machine in Step, with FeedBytes as the faster route for byte-wide text. State, quote,
 * count and any half-assembled character persist between calls, so blocks may be cut anywhere but
 * must arrive in order. Once the limit is passed, every later Feed returns false as well.
 */
#include "engine/AttributeCounter.h"

#include <libxml/xmlerror.h>

#include <cstring>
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
    // The four-byte patterns must be tried first: FF FE 00 00 also begins with the two-byte mark
    // FF FE, and would otherwise be read as 16-bit units. A head too short for a pattern simply
    // fails that test.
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
        // Little-endian 3C 00 gives 0x3C, then 0x3C | 0 << 8; big-endian 00 3C gives 0 << 8 |
        // 0x3C. Both reach Step as '<'.
        m_pending = m_bigEndian ? (m_pending << 8) | p[i] : m_pending | (uint32_t{p[i]} << (8 * m_have));
        if (++m_have < m_unit) continue;
        Step(m_pending);
        m_pending = 0;
        m_have = 0;
    }
    return !m_tooMany;
}

// Byte-wide input, the common case: the states that only wait for one
// byte (text for '<', a quoted value for its quote, comments, CDATA and
// instructions for their first closing byte) jump there with memchr, so
// the count costs little next to the parse itself.
bool AttributeCounter::FeedBytes(const unsigned char* p, size_t n) {
    const unsigned char* end = p + n;
    auto skipTo = [&](unsigned char byte, State next) {
        const void* hit = std::memchr(p, byte, static_cast<size_t>(end - p));
        // No hit uses up the block but keeps the state, so the search resumes in the next one.
        if (hit == nullptr) {
            p = end;
            return;
        }
        p = static_cast<const unsigned char*>(hit) + 1;
        m_state = next;
    };
    while (p < end && !m_tooMany) {
        switch (m_state) {
            case kText:
                skipTo('<', kOpen);
                break;
            case kTagQuote:
                skipTo(static_cast<unsigned char>(m_quote), kTag);
                break;
            case kComment:
                skipTo('-', kCommentDash);
                break;
            case kCData:
                skipTo(']', kCDataBracket);
                break;
            case kInstruction:
                skipTo('?', kInstructionEnd);
                break;
            default:
                Step(*p++);
                break;
        }
    }
    return !m_tooMany;
}

void AttributeCounter::Count() {
    // Exactly kMaxAttributes still passes; the next one trips the flag.
    if (++m_count > kMaxAttributes) m_tooMany = true;
}

void AttributeCounter::Step(uint32_t c) {
    switch (m_state) {
        case kText:
            break;
        case kOpen:
            // Each '<' that opens markup starts a fresh count, so the limit applies per tag, not
            // per document.
            m_count = 0;
            m_state = c == '!' ? kBang : c == '?' ? kInstruction : kTag;
            return;
        case kBang:
            m_state = c == '-' ? kBangDash : c == '[' ? kCData : kDeclaration;
            break;
        case kBangDash:
            m_state = c == '-' ? kComment : kDeclaration;
            break;
        case kComment:
            m_state = c == '-' ? kCommentDash : kComment;
            return;
        case kCommentDash:
            m_state = c == '-' ? kCommentDashDash : kComment;
            return;
        case kCommentDashDash:
            m_state = c == '>' ? kText : c == '-' ? kCommentDashDash : kComment;
            return;
        case kInstruction:
            m_state = c == '?' ? kInstructionEnd : kInstruction;
            return;
        case kInstructionEnd:
            m_state = c == '>' ? kText : c == '?' ? kInstructionEnd : kInstruction;
            return;
        case kCData:
            m_state = c == ']' ? kCDataBracket : kCData;
            return;
        case kCDataBracket:
            m_state = c == ']' ? kCDataBrackets : kCData;
            return;
        case kCDataBrackets:
            m_state = c == '>' ? kText : c == ']' ? kCDataBrackets : kCData;
            return;
        case kTag:
            if (c == '"' || c == '\'') {
                m_quote = c;
                m_state = kTagQuote;
            } else if (c == '=') {
                // Only '=' outside quotes counts here: <a b="x=1" c='2'> gives 2.
                Count();
            } else if (c == '>') {
                m_state = kText;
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
                m_state = kText;
            }
            break;  // a '<' here starts a declaration inside the DOCTYPE's subset
        case kDeclarationQuote:
            // Quoted values in a declaration can carry markup, so their '=' signs count, and a '<'
            // inside does not reset the total: <!ENTITY e "<a b='1' c='2'/>"> gives 2.
            if (c == m_quote)
                m_state = kDeclaration;
            else if (c == '=')
                Count();
            return;
    }
    // Only states that leave the switch by break get here; those that return treat '<' as ordinary
    // content.
    if (c == '<' && m_state != kDeclarationQuote) m_state = kOpen;
}

ParseErrorInfo TooManyAttributes() {
    return {XML_ERR_INTERNAL_ERROR,
            "An element or declaration holds more than " + std::to_string(kMaxAttributes) +
                " attributes and namespace declarations",
            0, 0};
}

}  // namespace korvan::engine
