#include "params/NumberText.h"

#include <cfenv>
#include <charconv>
#include <cmath>
#include <limits>

namespace NumberText
{
namespace
{
constexpr int maxSignificantDigits = 18; // the framework's: 17 and one for rounding
constexpr int64_t exponentCeiling = 1000000; // far past any double, far below overflow

bool isDigit (char c) noexcept
{
    return c >= '0' && c <= '9';
}

#if ! JUCE_WINDOWS
/** A plain decimal ("0.5", "-12.25", "364") of at most 18 significant
    digits and nothing after it: std::from_chars reads the number that the
    framework's reader gives, correctly rounded to nearest, without its copy
    into a buffer and its call of the C library's reader. A whole part of
    zeros alone keeps no sign in the framework's reading ("-0" reads as 0),
    so such text, any other form, another rounding mode and Windows (where
    the framework reads digits its own way) go the long way. */
bool readPlain (const char* start, double& value) noexcept
{
    const char* p = start;
    if (*p == '-')
        ++p;
    int significant = 0;
    bool nonZero = false;
    const char* const wholeStart = p;
    for (; isDigit (*p); ++p)
    {
        nonZero = nonZero || *p != '0';
        significant += nonZero ? 1 : 0;
    }
    bool plain = p != wholeStart;
    if (plain && *p == '.')
    {
        const char* const fractionStart = ++p;
        for (; isDigit (*p); ++p)
            ++significant;
        plain = p != fractionStart;
    }
    else
    {
        plain = plain && nonZero;
    }

    if (! plain || *p != 0 || significant > maxSignificantDigits || std::fegetround() != FE_TONEAREST)
        return false;
    const auto result = std::from_chars (start, p, value);
    return result.ec == std::errc() && result.ptr == p;
}
#endif

/** Past leading white space and one sign; negative says which sign it was. */
const char* skipSpaceAndSign (const char* text, bool& negative) noexcept
{
    const char* p = juce::CharPointer_UTF8 (text).findEndOfWhitespace().getAddress();
    negative = false;
    if (*p == '-' || *p == '+')
        negative = *p++ == '-';
    return p;
}

/** Rewrites the copy from begin to end ("-0.00012", "123.4") as its digits
    from the first other than zero on, with the point after that digit
    ("-1.2", "1.234"); returns the new end. */
char* normalise (char* begin, char* end) noexcept
{
    char digits[32];
    int count = 0;
    for (const char* p = begin; p != end && count < (int) sizeof (digits); ++p)
        if (isDigit (*p) && (count > 0 || *p != '0'))
            digits[count++] = *p;

    char* out = *begin == '-' ? begin + 1 : begin;
    for (int i = 0; i < count; ++i)
    {
        *out++ = digits[i];
        if (i == 0)
            *out++ = '.';
    }
    return out;
}

void writeExponent (int exponent, char*& out) noexcept
{
    // Three digits, as the framework writes them; in range, at most 309.
    *out++ = (char) ('0' + exponent / 100);
    *out++ = (char) ('0' + (exponent / 10) % 10);
    *out++ = (char) ('0' + exponent % 10);
}
} // namespace

double readDouble (const char* text) noexcept
{
    if (text == nullptr)
        return 0.0;

#if ! JUCE_WINDOWS
    double plainValue = 0.0;
    if (readPlain (text, plainValue))
        return plainValue;
#endif

    // The framework's own steps: the sign, "nan" and "inf", up to 18
    // significant digits copied (digits of the whole part beyond them raise
    // the exponent), then the number checked against the double's range.
    // The exponent's arithmetic differs (saturated, never wrapped), and so
    // does the range check, which the framework makes on the exponent alone.
    // The copy, a number of at most 18 digits and a three-digit exponent, is
    // then read by the framework, which cannot overflow on it.
    const auto inf = std::numeric_limits<double>::infinity();
    bool negative = false;
    const char* s = skipSpaceAndSign (text, negative);

    char buffer[48];
    char* out = buffer;
    if (negative)
        *out++ = '-';

    if (*s == 'n' || *s == 'N')
        return (s[1] == 'a' || s[1] == 'A') && (s[2] == 'n' || s[2] == 'N') ? std::numeric_limits<double>::quiet_NaN() : 0.0;
    if (*s == 'i' || *s == 'I')
        return (s[1] == 'n' || s[1] == 'N') && (s[2] == 'f' || s[2] == 'F') ? (negative ? -inf : inf) : 0.0;

    // Besides the copy: where the number's first digit other than zero
    // stands (its power of ten before the exponent), judged over every digit
    // of the text, and whether the copy holds such a digit at all.
    int significant = 0;
    int64_t extraExponent = 0, wholeDigits = 0, fractionZeros = 0;
    bool point = false, leadingZeros = false, nonZero = false, copiedNonZero = false;
    for (;; ++s)
    {
        if (isDigit (*s))
        {
            if (*s != '0' || nonZero)
            {
                if (! point)
                    wholeDigits = std::min (wholeDigits + 1, exponentCeiling);
                nonZero = true;
            }
            else if (point)
            {
                fractionZeros = std::min (fractionZeros + 1, exponentCeiling);
            }

            if (significant >= maxSignificantDigits)
            {
                if (! point)
                    extraExponent = std::min (extraExponent + 1, exponentCeiling);
                continue;
            }
            if (! point && significant == 0 && *s == '0')
            {
                leadingZeros = true;
                continue;
            }
            copiedNonZero = copiedNonZero || *s != '0';
            *out++ = *s;
            ++significant;
        }
        else if (! point && *s == '.')
        {
            *out++ = '.';
            point = true;
        }
        else
        {
            break;
        }
    }

    if (! leadingZeros && significant == 0)
        return 0.0;

    int64_t written = 0;
    const bool hasExponent = *s == 'e' || *s == 'E';
    if (hasExponent)
    {
        ++s;
        bool positive = true;
        if (*s == '-' || *s == '+')
            positive = *s++ == '+';
        for (; isDigit (*s); ++s)
            written = std::min (written * 10 + (*s - '0'), exponentCeiling);
        written = positive ? written : -written;
    }

    // The range is judged on the number's own power of ten, exponent and
    // digits together: "0.0001e312" is 1e308, "1e309" is beyond any double,
    // and a number of zeros is zero however large its exponent.
    int64_t exponent = extraExponent + written;
    if (hasExponent || exponent > 0)
    {
        const int64_t power = written + (wholeDigits > 0 ? wholeDigits - 1 : -(fractionZeros + 1));
        // Below the range, the framework's zero is kept where the number is
        // one (its digits agree), not for "100e-310", which is 1e-308.
        if (exponent < std::numeric_limits<double>::min_exponent10 - 1
            && (! nonZero || power < std::numeric_limits<double>::min_exponent10 - 1))
            return negative ? -0.0 : 0.0;
        if (nonZero && power > std::numeric_limits<double>::max_exponent10)
            return negative ? -inf : inf;
        // In range, a copy with a digit other than zero needs an exponent of
        // at most three digits; one of zeros alone is read without it. An
        // exponent that the framework's own check would misjudge is moved
        // onto the copy's first digit ("0.0001e312" read as "1e308").
        if (! copiedNonZero)
        {
            exponent = 0;
        }
        else if (exponent < std::numeric_limits<double>::min_exponent10 - 1
                 || exponent > std::numeric_limits<double>::max_exponent10 + 1)
        {
            out = normalise (buffer, out);
            exponent = power;
        }
        *out++ = 'e';
        if (exponent < 0)
            *out++ = '-';
        writeExponent ((int) std::abs (exponent), out);
    }
    *out = 0;

    auto copy = juce::CharPointer_UTF8 (buffer);
    return juce::CharacterFunctions::readDoubleValue (copy);
}

float readFloat (const char* text, float fallback) noexcept
{
    const double value = readDouble (text);
    if (! std::isfinite (value))
        return fallback;
    const auto narrowed = (float) value;
    return std::isfinite (narrowed) ? narrowed : fallback;
}

int64_t readInt64 (const char* text) noexcept
{
    if (text == nullptr)
        return 0;
    bool negative = false;
    const char* p = skipSpaceAndSign (text, negative);

    // Accumulated as a negative number, whose range holds the minimum.
    constexpr auto lowest = std::numeric_limits<int64_t>::min();
    int64_t value = 0;
    for (; isDigit (*p); ++p)
    {
        const int digit = *p - '0';
        value = value < (lowest + digit) / 10 ? lowest : value * 10 - digit;
    }
    if (negative)
        return value;
    return value == lowest ? std::numeric_limits<int64_t>::max() : -value;
}

int readInt (const char* text) noexcept
{
    return (int) juce::jlimit ((int64_t) std::numeric_limits<int>::min(), (int64_t) std::numeric_limits<int>::max(),
                               readInt64 (text));
}

uint32_t readWord (const char* text) noexcept
{
    if (text == nullptr)
        return 0;
    bool negative = false;
    const char* p = skipSpaceAndSign (text, negative);
    uint32_t value = 0; // unsigned: wraps, as a word should
    for (; isDigit (*p); ++p)
        value = value * 10u + (uint32_t) (*p - '0');
    return negative ? 0u - value : value;
}

uint32_t readHexWord (const char* text) noexcept
{
    uint32_t value = 0;
    if (text == nullptr)
        return value;
    for (const char* p = text; *p != 0; ++p)
    {
        const int digit = juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (unsigned char) *p);
        if (digit >= 0)
            value = (value << 4) + (uint32_t) digit;
    }
    return value;
}
} // namespace NumberText
