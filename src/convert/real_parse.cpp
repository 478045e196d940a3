// Decimal text to reals, read by the C library's strtod: the decimal
// separator is that of the current LC_NUMERIC, trailing text is ignored, and
// text without a number reads as 0. Out-of-range magnitudes give infinities
// (or 0 and subnormals below the range) rather than failing.
#include <cerrno>
#include <cstdlib>
#include <limits>

#include "Korvan.h"

namespace {

// Narrowing to float relies on IEEE types: a double beyond the float range
// then lies between FLT_MAX and infinity and rounds to the nearer one.
static_assert(std::numeric_limits<float>::is_iec559 && std::numeric_limits<double>::is_iec559,
              "IEEE float and double required");

// strtod rather than atof, whose out-of-range result is undefined. strtod
// reports range errors through errno; the caller's errno is put back so a
// conversion leaves nothing behind.
double ParseReal(const char* text) {
    const int savedErrno = errno;
    const double result = std::strtod(text, nullptr);
    errno = savedErrno;
    return result;
}

}  // namespace

extern "C" int CvtStringToFloat(CString text, float& value) {
    if (text.IsEmpty()) return 0;
    value = static_cast<float>(ParseReal(text.GetString()));
    return 1;
}

extern "C" int CvtStringToDouble(CString text, double& value) {
    if (text.IsEmpty()) return 0;
    value = ParseReal(text.GetString());
    return 1;
}
