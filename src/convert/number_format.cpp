// Numbers as printf text. "%f" never switches to an exponent and follows the
// C library's current LC_NUMERIC for its decimal separator; CString::Format
// has no length limit, so even the largest doubles (over 300 digits) are
// written whole. Infinities and NaNs come out as the C library writes them
// (glibc: "inf", "-inf", "nan", "-nan"). When memory for the text runs out,
// the text is left empty and the result is 0: an exception cannot cross a
// function with C linkage soundly.
#include <new>

#include "Korvan.h"

extern "C" int CvtShortToString(short value, CString& text) try {
    text.Format("%d", static_cast<int>(value));
    return 1;
} catch (const std::bad_alloc&) {
    text.Empty();
    return 0;
}

extern "C" int CvtLongToString(int32_t value, CString& text) try {
    text.Format("%d", static_cast<int>(value));
    return 1;
} catch (const std::bad_alloc&) {
    text.Empty();
    return 0;
}

extern "C" int CvtInt64ToString(int64_t value, CString& text) try {
    // int64_t is `long` on LP64, while "%lld" takes `long long`.
    text.Format("%lld", static_cast<long long>(value));
    return 1;
} catch (const std::bad_alloc&) {
    text.Empty();
    return 0;
}

extern "C" int CvtFloatToString(float value, CString& text) try {
    text.Format("%f", static_cast<double>(value));
    return 1;
} catch (const std::bad_alloc&) {
    text.Empty();
    return 0;
}

extern "C" int CvtDoubleToString(double value, CString& text) try {
    text.Format("%f", value);
    return 1;
} catch (const std::bad_alloc&) {
    text.Empty();
    return 0;
}
