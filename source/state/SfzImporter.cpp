#include "state/SfzImporter.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <unordered_map>

#include <juce_audio_processors/juce_audio_processors.h>

#include "params/NumberText.h"
#include "params/ParamHelper.h"
#include "params/ParameterIds.h"
#include "samples/BoundedFileReader.h"
#include "samples/KivAudioDataLoader.h"
#include "state/IParameterModel.h"
#include "state/IPresetSelectorInterface.h"
#include "state/LetterCaseResolver.h"
#include "state/ZoneTuning.h"

namespace
{
// The syntax of SFZ is ASCII; the text is walked as UTF-8 bytes, so that
// finding a position never walks the string from its start again.
char lowerAscii (char c)
{
    return c >= 'A' && c <= 'Z' ? (char) (c - 'A' + 'a') : c;
}

std::string lowerCopy (const std::string& text)
{
    std::string result (text);
    std::transform (result.begin(), result.end(), result.begin(), lowerAscii);
    return result;
}

std::string trimmed (const std::string& text)
{
    const auto isBlank = [] (char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    size_t first = 0, last = text.size();
    while (first < last && isBlank (text[first]))
        ++first;
    while (last > first && isBlank (text[last - 1]))
        --last;
    return text.substr (first, last - first);
}

bool isBlank (char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool isNameChar (char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

/** One opcode of a section: its name in lower case and its value as written. */
struct Opcode
{
    std::string name;
    std::string value;
};

/** The opcodes of a section's text, in order. A name is the word between a
    blank (or the section's start) and "="; a value runs from "=" to the last
    blank before the next name's "=", so values may hold blanks ("My
    Kick.wav"); a value that the next name follows without a blank is empty.
    One pass: each character is looked at a bounded number of times. */
void readOpcodes (const std::string& text, size_t begin, size_t end, std::vector<Opcode>& out)
{
    out.clear();
    size_t previousEquals = std::string::npos;
    size_t valueStart = 0;

    const auto closeValue = [&] (size_t valueEnd) {
        if (out.empty())
            return;
        auto& value = out.back().value;
        value.assign (text, valueStart, valueEnd > valueStart ? valueEnd - valueStart : 0);
        value = trimmed (value);
    };

    for (size_t i = begin; i < end; ++i)
    {
        if (text[i] != '=')
            continue;

        // The name: back to a blank, the section's start or the previous "=".
        size_t nameStart = i;
        while (nameStart > begin && ! isBlank (text[nameStart - 1])
               && (previousEquals == std::string::npos || nameStart - 1 > previousEquals))
            --nameStart;
        const bool delimited = nameStart == begin || isBlank (text[nameStart - 1]);

        if (previousEquals != std::string::npos)
        {
            // The previous value ends at the blank before this name; none: empty.
            closeValue (delimited && nameStart > previousEquals + 1 ? nameStart - 1 : valueStart);
        }
        previousEquals = i;
        valueStart = i + 1;

        if (delimited && nameStart < i)
            out.push_back ({ lowerCopy (text.substr (nameStart, i - nameStart)), {} });
        else
            out.push_back ({ {}, {} }); // no name of its own: holds nothing
    }
    if (previousEquals != std::string::npos)
        closeValue (end);
}

/** The last occurrence of an opcode with a value that accept takes; null when none. */
template <typename Accept>
const std::string* findLast (const std::vector<Opcode>& opcodes, const char* name, Accept&& accept)
{
    for (auto it = opcodes.rbegin(); it != opcodes.rend(); ++it)
        if (! it->value.empty() && it->name == name && accept (it->value))
            return &it->value;
    return nullptr;
}

const std::string* findLast (const std::vector<Opcode>& opcodes, const char* name)
{
    return findLast (opcodes, name, [] (const std::string&) { return true; });
}

/** The C way of reading an integer (60.7 gives 60, text gives 0), saturating
    instead of overflowing. */
int readInt (const std::string& text)
{
    return NumberText::readInt (text);
}

/** A real number in the framework's form, without overflowing on an endless
    exponent (too large gives infinity, too small zero); "nan" is no number
    here and gives 0, as any other text. */
double readDouble (const std::string& text)
{
    const double value = NumberText::readDouble (text);
    return std::isnan (value) ? 0.0 : value;
}

/** Semitones and cents to the zone's transpose and fine tune. Within what a
    zone holds (24 semitones, 100 cents) they are kept as they are: -100
    cents gives a fine tune of 0, +100 gives 1. A longer shift is folded into
    semitones, cents and, past 24 semitones, the root key (ZoneTuning), so
    that the zone sounds the same after a preset is saved and read back,
    whose reader keeps each value within its range; a fraction of a cent
    stays with the cents. The key range was taken from the root key before. */
void tuneRegion (SfzImporter::Region& zone, int semitones, double cents)
{
    zone.hasTune = true;
    if (! std::isfinite (cents))
        cents = 0.0;
    // Beyond any keyboard: the fold moves such a shift by octaves anyway.
    cents = juce::jlimit (-1.0e7, 1.0e7, cents);
    if (std::abs (semitones) <= 24 && std::abs (cents) <= 100.0)
    {
        zone.transpose = (float) (semitones + 24) / 48.0f;
        zone.detune = (float) (cents * 0.005 + 0.5);
        return;
    }
    const double whole = std::round (cents);
    const auto held = ZoneTuning::fold (zone.rootkey, semitones, (int64_t) whole, true);
    zone.rootkey = held.rootKey;
    zone.transpose = held.transposeValue();
    zone.detune = (float) (((double) held.cents + (cents - whole)) * 0.005 + 0.5);
}

/** A note name in the format's own octaves ("c4" is 60; "#" and "b" raise
    and lower): whether the text is a name at all, and its key, which may lie
    outside 0 to 127. */
bool readNoteName (const std::string& text, int& key)
{
    const auto name = trimmed (text);
    if (name.size() < 2)
        return false;

    static constexpr int semitones[] = { 9, 11, 0, 2, 4, 5, 7 }; // a b c d e f g
    const char letter = lowerAscii (name[0]);
    if (letter < 'a' || letter > 'g')
        return false;
    int note = semitones[letter - 'a'];

    size_t i = 1;
    if (name[i] == '#')
        ++note, ++i;
    else if (lowerAscii (name[i]) == 'b' && i + 1 < name.size() && (name[i + 1] == '-' || std::isdigit ((unsigned char) name[i + 1])))
        --note, ++i;

    bool negative = false;
    if (i < name.size() && name[i] == '-')
        negative = true, ++i;
    if (i >= name.size() || name.size() - i > 3)
        return false;
    int octave = 0;
    for (; i < name.size(); ++i)
    {
        if (! std::isdigit ((unsigned char) name[i]))
            return false;
        octave = octave * 10 + (name[i] - '0');
    }
    key = note + 12 * ((negative ? -octave : octave) + 1);
    return true;
}

/** A key written as a note name or a number. A name outside 0 to 127 is no
    key at all (false); a number is read the C way, whatever its range. */
bool readKey (const std::string& text, int& key)
{
    if (readNoteName (text, key))
        return key >= 0 && key <= 127;
    key = readInt (text);
    return true;
}

/** Drops line and block comments; see SfzImporter::removeComments. */
std::string withoutComments (const std::string& source)
{
    std::string result;
    result.reserve (source.size());
    for (size_t i = 0; i < source.size();)
    {
        if (source[i] == '/' && i + 1 < source.size() && source[i + 1] == '/')
        {
            const auto lineEnd = source.find ('\n', i);
            i = lineEnd == std::string::npos ? source.size() : lineEnd;
        }
        else if (source[i] == '/' && i + 1 < source.size() && source[i + 1] == '*')
        {
            const auto close = source.find ("*/", i + 2);
            const auto stop = close == std::string::npos ? source.size() : close;
            // The comment's line breaks stay, so the lines around it stay apart.
            bool brokeLine = false;
            for (size_t k = i + 2; k < stop; ++k)
                if (source[k] == '\n')
                    result.push_back ('\n'), brokeLine = true;
            if (! brokeLine)
                result.push_back (' ');
            i = close == std::string::npos ? source.size() : close + 2;
        }
        else
        {
            result.push_back (source[i++]);
        }
    }
    return result;
}

/** Appends text to out with every "$NAME" that variables holds replaced;
    false when out would grow beyond limit. */
bool appendExpanded (const std::string& text, size_t from, size_t to,
                     const std::unordered_map<std::string, std::string>& variables, std::string& out, size_t limit)
{
    for (size_t i = from; i < to;)
    {
        if (text[i] == '$' && ! variables.empty())
        {
            size_t nameEnd = i + 1;
            while (nameEnd < to && isNameChar (text[nameEnd]))
                ++nameEnd;
            const auto found = nameEnd > i + 1 ? variables.find (text.substr (i + 1, nameEnd - i - 1)) : variables.end();
            if (found != variables.end())
                out += found->second;
            else
                out.append (text, i, nameEnd - i);
            i = nameEnd;
        }
        else
        {
            // Up to the next "$" at once.
            const auto dollar = std::min (to, text.find ('$', i + 1));
            out.append (text, i, dollar - i);
            i = dollar;
        }
        if (out.size() > limit)
            return false;
    }
    return true;
}

/** See SfzImporter::expandDefines; false when the text grows beyond reason. */
bool expandDefinitions (const std::string& source, std::string& body)
{
    body.clear();
    body.reserve (source.size());
    std::unordered_map<std::string, std::string> variables;
    size_t definedBytes = 0;

    size_t copied = 0; // source before this is in body
    for (size_t i = 0; i < source.size();)
    {
        const auto hash = source.find ('#', i);
        if (hash == std::string::npos)
            break;
        i = hash + 1;

        // A directive starts a line or follows a blank or a header.
        size_t lineStart = hash;
        while (lineStart > 0 && (source[lineStart - 1] == ' ' || source[lineStart - 1] == '\t'))
            --lineStart;
        const bool atLineStart = lineStart == 0 || source[lineStart - 1] == '\n' || source[lineStart - 1] == '\r';
        if (! atLineStart && hash > 0 && ! isBlank (source[hash - 1]) && source[hash - 1] != '>')
            continue;

        size_t wordEnd = hash + 1;
        while (wordEnd < source.size() && isNameChar (source[wordEnd]))
            ++wordEnd;
        const auto word = lowerCopy (source.substr (hash + 1, wordEnd - hash - 1));
        // Scans stop at the line's end, so no directive looks past its own line.
        const auto skipSpaces = [&] (size_t k) {
            while (k < source.size() && (source[k] == ' ' || source[k] == '\t'))
                ++k;
            return k;
        };
        const auto scanTo = [&] (size_t k, char stop) {
            while (k < source.size() && source[k] != '\n' && source[k] != stop)
                ++k;
            return k;
        };
        size_t directiveEnd = 0;
        if (word != "define" && word != "include" && ! (atLineStart && hash == lineStart))
            continue;

        // The text before the directive, with the definitions made before it.
        if (! appendExpanded (source, copied, hash, variables, body, SfzImporter::maxExpandedBytes))
            return false;

        if (word == "define")
        {
            const size_t k = skipSpaces (wordEnd);
            size_t nameEnd = k + 1;
            while (nameEnd < source.size() && isNameChar (source[nameEnd]))
                ++nameEnd;
            if (k < source.size() && source[k] == '$' && nameEnd > k + 1 && k > wordEnd)
            {
                // The value runs to the line's end or to a header on the same line.
                const auto valueEnd = scanTo (nameEnd, '<');
                const auto raw = trimmed (source.substr (nameEnd, valueEnd - nameEnd));
                std::string value;
                // A definition in terms of earlier ones holds their values.
                if (! appendExpanded (raw, 0, raw.size(), variables, value, SfzImporter::maxDefinitionBytes))
                    return false;
                definedBytes += value.size();
                if (definedBytes > SfzImporter::maxExpandedBytes)
                    return false;
                variables[source.substr (k + 1, nameEnd - k - 1)] = std::move (value);
                directiveEnd = valueEnd;
            }
            else
            {
                directiveEnd = scanTo (wordEnd, '\n');
            }
        }
        else if (word == "include")
        {
            // Not followed; its argument goes with it.
            const size_t k = skipSpaces (wordEnd);
            if (k < source.size() && source[k] == '"')
            {
                const auto quote = scanTo (k + 1, '"');
                directiveEnd = quote < source.size() && source[quote] == '"' ? quote + 1 : quote;
            }
            else
            {
                directiveEnd = k;
                while (directiveEnd < source.size() && ! isBlank (source[directiveEnd]) && source[directiveEnd] != '<')
                    ++directiveEnd;
            }
        }
        else
        {
            directiveEnd = scanTo (hash, '\n'); // any other directive line goes whole
        }

        copied = directiveEnd;
        i = directiveEnd;
    }
    return appendExpanded (source, copied, source.size(), variables, body, SfzImporter::maxExpandedBytes);
}
} // namespace

//==============================================================================
SfzImporter::SfzImporter()
{
    headerNames.add (globalHeader);
    headerNames.add (controlHeader);
    headerNames.add (groupHeader);
    headerNames.add (regionHeader);
}

SfzImporter::~SfzImporter() = default;

//==============================================================================
juce::String SfzImporter::getOpcodeValue (const juce::String& text, const juce::String& name)
{
    auto section = text.toStdString();
    // A value never reaches into the next header.
    section.resize (std::min (section.size(), section.find ('<')));
    for (auto& c : section)
        if (c == '\n' || c == '\r' || c == '\t')
            c = ' ';
    std::vector<Opcode> opcodes;
    readOpcodes (section, 0, section.size(), opcodes);
    const auto* value = findLast (opcodes, lowerCopy (name.toStdString()).c_str());
    return value != nullptr ? juce::String::fromUTF8 (value->data(), (int) value->size()) : juce::String();
}

int SfzImporter::noteNameToKey (const juce::String& name)
{
    int key = -1;
    return readNoteName (name.toStdString(), key) && key >= 0 && key <= 127 ? key : -1;
}

juce::String SfzImporter::fixPathSeparators (const juce::String& path)
{
    // Files come from Windows, where "\\" separates; here "/" does.
    return path.replaceCharacter ('\\', '/');
}

juce::String SfzImporter::removeComments (const juce::String& text)
{
    const auto result = withoutComments (text.toStdString());
    return juce::String::fromUTF8 (result.data(), (int) result.size());
}

juce::String SfzImporter::expandDefines (const juce::String& text)
{
    std::string body;
    if (! expandDefinitions (text.toStdString(), body))
        return {};
    return juce::String::fromUTF8 (body.data(), (int) body.size());
}

juce::File SfzImporter::resolveSamplePath (const juce::File& sfzFolder, const juce::String& path, bool resolveLetterCase)
{
    if (! resolveLetterCase)
        return sfzFolder.getChildFile (path);
    return LetterCaseResolver().resolve (sfzFolder, path);
}

//==============================================================================
SfzImporter::Program SfzImporter::parseText (const juce::String& input, const juce::File& sfzFolder, int layer,
                                             bool resolveLetterCase, const MarkerReader& readMarkers) const
{
    Program program;

    std::string text;
    if (! expandDefinitions (withoutComments (input.toStdString()), text))
    {
        program.refusal = "its #define values grow beyond " + juce::String ((juce::int64) maxExpandedBytes) + " bytes";
        return program;
    }
    // Line breaks separate opcodes; so do tabs, which files indented by hand are full of.
    for (auto& c : text)
        if (c == '\n' || c == '\r' || c == '\t')
            c = ' ';

    // One resolver for the whole file: each folder is listed once.
    LetterCaseResolver resolver;

    int currentLayer = juce::jlimit (0, 3, layer);
    int nextLayer = currentLayer;
    int groupLowVelocity = 0, groupHighVelocity = 127;
    juce::String defaultPath;
    const auto global = globalHeader.toStdString(), control = controlHeader.toStdString(),
               group = groupHeader.toStdString(), region = regionHeader.toStdString();
    const auto utf8 = [] (const std::string& s) { return juce::String::fromUTF8 (s.data(), (int) s.size()); };

    // One file's markers are read once, however many regions use it.
    std::unordered_map<std::string, StoredMarkers> markersByPath;
    const auto markersOf = [&] (const juce::String& path) -> const StoredMarkers& {
        auto [it, inserted] = markersByPath.try_emplace (path.toStdString());
        if (inserted && readMarkers)
            it->second = readMarkers (path);
        return it->second;
    };

    std::vector<Opcode> opcodes;
    // Text before the first header belongs to no section. Every "<" starts a
    // section; only the four headers, spelt exactly, are read.
    for (size_t pos = text.find ('<'); pos != std::string::npos && currentLayer <= 3;)
    {
        const auto next = text.find ('<', pos + 1);
        const auto sectionEnd = next == std::string::npos ? text.size() : next;
        const auto startsWith = [&] (const std::string& header) { return text.compare (pos, header.size(), header) == 0; };
        const std::string* header = startsWith (region)    ? &region
                                  : startsWith (group)     ? &group
                                  : startsWith (control)   ? &control
                                  : startsWith (global)    ? &global
                                                           : nullptr;
        const auto sectionStart = pos;
        pos = next;
        if (header == nullptr)
            continue;

        readOpcodes (text, sectionStart + header->size(), sectionEnd, opcodes);
        const auto value = [&] (const char* name) {
            const auto* found = findLast (opcodes, name);
            return found != nullptr ? *found : std::string();
        };
        const auto has = [&] (const char* name) { return findLast (opcodes, name) != nullptr; };
        // The last occurrence that names a key (a name beyond 0 to 127 names none).
        const auto keyOf = [&] (const char* name, int& key) {
            int read = 0;
            const auto* found = findLast (opcodes, name, [&] (const std::string& v) { return readKey (v, read); });
            if (found != nullptr)
                key = read;
            return found != nullptr;
        };

        if (header == &control)
        {
            defaultPath = fixPathSeparators (utf8 (value ("default_path")));
        }
        else if (header == &group)
        {
            groupLowVelocity = 0;
            groupHighVelocity = 127;
            if (has ("lovel"))
                groupLowVelocity = readInt (value ("lovel"));
            if (has ("hivel"))
                groupHighVelocity = readInt (value ("hivel"));
            currentLayer = nextLayer;
            nextLayer += 1;
            if (currentLayer > 3)
                break;
        }
        else if (header == &region)
        {
            Region zone;
            zone.layer = currentLayer;

            const auto sample = fixPathSeparators (utf8 (value ("sample")));
            const auto relative = defaultPath.isNotEmpty() ? juce::File::addTrailingSeparator (defaultPath) + sample
                                                           : sample;
            zone.samplePath = (resolveLetterCase ? resolver.resolve (sfzFolder, relative) : sfzFolder.getChildFile (relative))
                                  .getFullPathName();

            // Key -1 (through "key" or "hikey") takes the region off the keyboard.
            int key = 0, low = 0, high = 127;
            const bool hasKey = keyOf ("key", key);
            const bool hasLow = keyOf ("lokey", low);
            const bool hasHigh = keyOf ("hikey", high);
            if ((hasKey && key == -1) || (hasHigh && high == -1))
                continue;

            if (hasKey)
            {
                zone.rootkey = key >= 0 && key <= 127 ? key : 60;
            }
            else if (lowerCopy (value ("pitch_keycenter")) == "sample")
            {
                const int stored = markersOf (zone.samplePath).rootKey;
                zone.rootkey = stored >= 0 && stored <= 127 ? stored : 60;
            }
            else if (int centre = 0; keyOf ("pitch_keycenter", centre))
            {
                zone.rootkey = centre >= 0 && centre <= 127 ? centre : 60;
            }

            if (hasLow && (low < 0 || low > 127))
                low = 0;
            if (hasHigh && (high < 0 || high > 126))
                high = 127;
            if (hasLow && hasHigh)
            {
                zone.lowkey = low;
                zone.highkey = high;
            }
            else if (hasLow)
            {
                zone.lowkey = low;
                zone.highkey = std::max (low, zone.rootkey);
            }
            else if (hasHigh)
            {
                zone.highkey = high;
                zone.lowkey = std::min (high, zone.rootkey);
            }
            else
            {
                zone.lowkey = zone.highkey = zone.rootkey;
            }

            if (has ("tune") || has ("transpose"))
                tuneRegion (zone, readInt (value ("transpose")), readDouble (value ("tune")));

            // Decibels to gain, up to what a zone can hold.
            const double decibels = readDouble (value ("volume"));
            zone.volume = (float) std::min ((double) maxZoneVolume, std::pow (10.0, decibels / 20.0));

            // loop_mode names the mode; without one the loop points decide.
            const auto loopMode = lowerCopy (value ("loop_mode"));
            const bool loopOff = loopMode == "no_loop" || loopMode == "one_shot";
            if (! loopOff && has ("loop_start") && has ("loop_end"))
            {
                const int s = readInt (value ("loop_start")), e = readInt (value ("loop_end"));
                if (s >= 0 && e > 0)
                {
                    zone.looped = true;
                    zone.loopStart = s;
                    zone.loopEnd = e;
                }
            }

            if (has ("offset"))
            {
                zone.hasOffset = true;
                zone.offset = std::max (0, readInt (value ("offset")));
            }
            if (has ("end"))
            {
                zone.hasEnd = true;
                zone.end = std::max (0, readInt (value ("end")));
            }

            zone.rangeAndLoopFromFile = ! zone.looped && ! loopOff && ! zone.hasOffset && ! zone.hasEnd;
            if (! zone.looped && ! loopOff && ! zone.rangeAndLoopFromFile)
            {
                // Its own start or end, and the file's loop.
                const auto& stored = markersOf (zone.samplePath);
                zone.looped = stored.looped;
                zone.loopStart = stored.loopStart;
                zone.loopEnd = stored.loopEnd;
            }

            // At least ten velocities wide unless the range runs into 127.
            zone.velocityStart = juce::jlimit (0, 127, std::min (groupLowVelocity, 127 - 10));
            zone.velocityEnd = std::min (127, std::max (groupHighVelocity, zone.velocityStart + 10));
            if (has ("lovel"))
                zone.velocityStart = juce::jlimit (0, 127, std::min (readInt (value ("lovel")), zone.velocityEnd - 10));
            if (has ("hivel"))
                zone.velocityEnd = juce::jlimit (0, 127, std::max (readInt (value ("hivel")), zone.velocityStart + 10));

            if ((int) program.regions.size() >= maxRegions)
            {
                program = {};
                program.refusal = "it holds more than " + juce::String (maxRegions) + " regions";
                return program;
            }
            program.regions.push_back (zone);
        }

        program.enabledLayers[(size_t) currentLayer] = true;
    }

    return program;
}

//==============================================================================
juce::Result SfzImporter::importFile (const juce::String& path, IPresetSelectorInterface& presetSelector, int layer)
{
    Program program;
    const auto read = readFile (path, presetSelector, layer, program);
    return read.failed() ? read : importRead (path, presetSelector, layer, program);
}

juce::Result SfzImporter::importRead (const juce::String& path, IPresetSelectorInterface& presetSelector, int layer,
                                      const Program& program)
{
    // As a state restore does, wait for the running job (a long restore's
    // mapping job stops between zones when asked) rather than give up.
    auto* loader = presetSelector.getAudioDataLoader();
    if (loader == nullptr || ! loader->removePendingJobs (-1))
        return juce::Result::fail ("The sample loader is busy");

    if (! parseFile (presetSelector, program, layer))
        return juce::Result::fail ("The sample loader is busy");

    adoptAsProgram (presetSelector, path);
    return juce::Result::ok();
}

void SfzImporter::adoptAsProgram (IPresetSelectorInterface& presetSelector, const juce::String& path)
{
    const juce::File file (juce::File::isAbsolutePath (path) ? path : juce::String());
    auto* params = presetSelector.getParameterModel();
    if (params == nullptr)
        return;
    params->getProgramName() = juce::File::createLegalFileName (file.getFileNameWithoutExtension());
    params->getCurrentPresetPath() = file.getFullPathName();
    // Samples beside the program are looked for from here when they move.
    if (auto* helper = presetSelector.getParamHelper())
        helper->presetPath = file.getFullPathName();
}

juce::Result SfzImporter::readFile (const juce::String& path, IPresetSelectorInterface& presetSelector, int layer,
                                    Program& result)
{
    if (layer < -1 || layer > 3)
        return juce::Result::fail ("No such layer");

    const juce::File file (juce::File::isAbsolutePath (path) ? path : juce::String());
    juce::MemoryBlock bytes;
    switch (BoundedFileReader::readBytes (file, maxFileBytes, bytes))
    {
        case BoundedFileReader::Status::ok:
            break;
        case BoundedFileReader::Status::missing:
            return juce::Result::fail ("The SFZ file does not exist: " + path);
        case BoundedFileReader::Status::tooLarge:
            return juce::Result::fail ("The SFZ file is too big: " + path);
        case BoundedFileReader::Status::notRegularFile:
            return juce::Result::fail ("The SFZ file is not a regular file: " + path);
        case BoundedFileReader::Status::unreadable:
            return juce::Result::fail ("The SFZ file cannot be read: " + path);
    }

    const auto* data = static_cast<const char*> (bytes.getData());
    if (std::find (data, data + bytes.getSize(), '\0') != data + bytes.getSize())
        return juce::Result::fail ("Not an SFZ text file: " + path);

    auto* loader = presetSelector.getAudioDataLoader();
    if (loader == nullptr)
        return juce::Result::fail ("The sample loader is busy");

    const auto text = juce::String::createStringFromData (bytes.getData(), (int) bytes.getSize());
    auto& store = loader->getMappingStore();
    auto program = parseText (text, file.getParentDirectory(), layer, true, [&store] (const juce::String& sample) {
        const auto read = store.readStoredMarkers (sample);
        return StoredMarkers { read.rootKey, read.looped, read.loopStart, read.loopEnd };
    });
    if (program.refusal.isNotEmpty())
        return juce::Result::fail ("The SFZ file is refused, " + program.refusal + ": " + path);
    if (program.regions.empty())
        return juce::Result::fail ("The SFZ file holds no region: " + path);

    result = std::move (program);
    return juce::Result::ok();
}

bool SfzImporter::parseFile (IPresetSelectorInterface& presetSelector, const Program& program, int layer)
{
    auto* loader = presetSelector.getAudioDataLoader();
    auto* params = presetSelector.getParameterModel();
    if (loader == nullptr || params == nullptr || ! loader->removePendingJobs (-1))
        return false;
    createZones (presetSelector, program, layer);
    return true;
}

void SfzImporter::createZones (IPresetSelectorInterface& presetSelector, const Program& program, int layer)
{
    auto* loader = presetSelector.getAudioDataLoader();
    auto* params = presetSelector.getParameterModel();
    if (loader == nullptr || params == nullptr)
        return;

    loader->setLoading (true, true);

    if (layer < 0)
        params->resetParametersToDefault();
    loader->setLoading (true, true);
    {
        const juce::ScopedLock sl (loader->getMappingStore().getLock());
        if (layer < 0)
            loader->getMappingLists().clearAllLayers();
        else
            loader->getMappingLists().clearLayer (layer);
    }
    loader->setLoading (false, false);

    for (const auto& region : program.regions)
    {
        auto* zone = loader->addMappedSample (region.layer);
        if (zone == nullptr)
            continue;

        zone->rootkey = region.rootkey;
        zone->lowkey = region.lowkey;
        zone->highkey = region.highkey;
        if (region.hasTune)
        {
            zone->detune = region.detune;
            zone->transpose = region.transpose;
        }
        zone->volume = region.volume;
        zone->url = region.samplePath;
        zone->loopenabled = region.looped ? 1 : 0;
        if (region.looped)
        {
            zone->loopstartsample = region.loopStart;
            zone->loopendsample = region.loopEnd;
        }
        // An end of 0 plays to the file's end; the decoder keeps both within the file.
        zone->startsample = region.hasOffset ? region.offset : 0;
        zone->endsample = region.hasEnd ? region.end : 0;
        zone->velocitystart = region.velocityStart;
        zone->velocityend = region.velocityEnd;
        zone->viewEnd = zone->endsample;

        // A region that sets nothing of range or loop takes the whole file
        // and the file's own loop, as any new sample does.
        loader->loadSampleOrRom (region.samplePath, zone, region.rangeAndLoopFromFile);
    }

    for (size_t i = 0; i < program.enabledLayers.size(); ++i)
        if (program.enabledLayers[i])
            if (auto* parameter = params->getParameter (layerIdentifier ("sampleenabled", (int) i)))
                parameter->setValueNotifyingHost (1.0f);

    loader->setLoading (false, false);
}
