// Failure codes, their texts, and the raising of _com_error.
#include <string>

#include "engine/Internal.h"

namespace korvan::engine {
namespace {

// The account of the latest failure on this thread, consumed by Raise().
thread_local std::string t_lastFailure;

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
    t_lastFailure = text;
    return hr;
}

HRESULT Fail(HRESULT hr, const char* text) {
    t_lastFailure = text ? text : "";
    return hr;
}

void Raise(HRESULT hr) {
    std::string text;
    text.swap(t_lastFailure);
    if (text.empty()) text = TextFor(hr);
    throw _com_error(hr, text.c_str());
}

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
