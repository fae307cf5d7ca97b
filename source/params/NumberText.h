#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <string>

/** The one reader of numbers in text that comes from outside: host states,
    presets, settings, tuning files, SFZ files, region lists, typed values.

    Reals are read in the form the framework's reader takes (leading white
    space, a sign, digits, a fraction, an exponent, "nan" and "inf";
    whatever follows is ignored, and text without a number gives 0), and
    give its value bit for bit wherever that reader is defined. Its exponent
    is a plain int that an endless exponent ("1e4294967298") overflows, which
    then reads as some small power; here an exponent past any double's range
    gives infinity, or zero when negative, whatever its length. The framework
    also judges that range on the exponent alone, so that "0.0001e312" (1e308)
    reads as infinity, "0e400" (zero) too and "100e-310" (1e-308) as zero;
    here the range is judged on the number's power of ten, its digits and
    exponent together: a number of zeros is zero whatever its exponent, a
    number beyond 1e308 is infinity, and one read as zero for an exponent
    below -308 (as the framework reads "1e-320") is zero only when it lies
    below 1e-308. A caller that keeps a float treats what does not fit one as
    missing (readFloat).

    Integers are read the C way (sign and leading digits; "60.7" gives 60),
    saturated to the type's range rather than wrapped.

    Any thread; pure functions. Texts are UTF-8, null-terminated.
*/
namespace NumberText
{
/** A real in the framework's form (see above). */
double readDouble (const char* text) noexcept;
inline double readDouble (const juce::String& text) noexcept { return readDouble (text.toRawUTF8()); }
inline double readDouble (const std::string& text) noexcept { return readDouble (text.c_str()); }

/** A real that fits a 32-bit float: fallback for text that reads as a
    non-finite value or as one beyond the float's range. */
float readFloat (const char* text, float fallback) noexcept;
inline float readFloat (const juce::String& text, float fallback) noexcept { return readFloat (text.toRawUTF8(), fallback); }

/** An integer the C way, saturated to 32 bits. */
int readInt (const char* text) noexcept;
inline int readInt (const juce::String& text) noexcept { return readInt (text.toRawUTF8()); }
inline int readInt (const std::string& text) noexcept { return readInt (text.c_str()); }

/** An integer the C way, saturated to 64 bits. */
int64_t readInt64 (const char* text) noexcept;
inline int64_t readInt64 (const juce::String& text) noexcept { return readInt64 (text.toRawUTF8()); }

/** An integer the C way, taken modulo 2^32: a packed colour stored as a
    signed number ("-16777216") gives its word (0xff000000). */
uint32_t readWord (const char* text) noexcept;
inline uint32_t readWord (const juce::String& text) noexcept { return readWord (text.toRawUTF8()); }

/** A hexadecimal word as the framework's getHexValue32 reads one: every hex
    digit of the text in turn, whatever stands between them ("0xff80" and
    "#ff80" alike), the last eight kept. */
uint32_t readHexWord (const char* text) noexcept;
inline uint32_t readHexWord (const juce::String& text) noexcept { return readHexWord (text.toRawUTF8()); }
} // namespace NumberText
