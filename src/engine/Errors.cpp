// Failure codes, their texts, and the raising of _com_error.
#include <cstring>
#include <string>

#include "engine/Internal.h"

namespace korvan::engine {
namespace {

// The account of the latest failure on this thread, consumed by Raise().
// A plain array: per-thread state with a destructor would keep the library
// from ever being unloaded while a thread that used it lives.
thread_local char t_lastFailure[1024];

void Remember(const char* text, size_t length) {
    if (length >= sizeof t_lastFailure) length = sizeof t_lastFailure - 1;
    std::memcpy(t_lastFailure, text, length);
    t_lastFailure[length] = '\0';
}

struct CodeText {
    HRESULT code;
    const char* text;
};
constexpr CodeText kCodeTexts[] = {
    {E_FAIL, "unspecified failure"},
    {E_POINTER, "call on an empty reference"},
    {E_OUTOFMEMORY, "out of memory"},
    {E_INVALIDARG, "invalid argument"},
    {E_NOINTERFACE, "the node is not of that kind"},
    {E_NOTIMPL, "not supported"},
};
static_assert(sizeof kCodeTexts / sizeof kCodeTexts[0] == 6, "one text per result code the engine returns");

const char* TextFor(HRESULT hr) {
    for (const auto& entry : kCodeTexts)
        if (entry.code == hr) return entry.text;
    return "engine failure";
}

}  // namespace

HRESULT Fail(HRESULT hr, const std::string& text) {
    Remember(text.data(), text.size());
    return hr;
}

HRESULT Fail(HRESULT hr, const char* text) {
    if (text == nullptr) text = "";
    Remember(text, std::strlen(text));
    return hr;
}

void Raise(HRESULT hr) {
    // Copied to the stack, not to the heap: this also reports memory running out.
    char text[sizeof t_lastFailure];
    std::memcpy(text, t_lastFailure, sizeof text);
    t_lastFailure[0] = '\0';
    throw _com_error(hr, text[0] ? text : TextFor(hr));
}

void RaiseOutOfMemory() { Raise(Fail(E_OUTOFMEMORY, TextFor(E_OUTOFMEMORY))); }

HRESULT VariantToText(const Variant& value, CString& text) {
    KORVAN_FAULT_POINT();
    switch (value.kind) {
        case Variant::kString:
            text = value.text;
            return S_OK;
        case Variant::kInt:
            text.Format("%d", value.number);
            return S_OK;
        case Variant::kEmpty:
        case Variant::kNull:
            text.Empty();
            return S_OK;
    }
    return Fail(E_INVALIDARG, "value cannot be turned into text");
}

}  // namespace korvan::engine
