#include "state/SfzImporter.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <string>

#include <juce_audio_processors/juce_audio_processors.h>

#include "params/ParamHelper.h"
#include "params/ParameterIds.h"
#include "samples/KivAudioDataLoader.h"
#include "state/IParameterModel.h"
#include "state/IPresetSelectorInterface.h"
#include "state/LetterCaseResolver.h"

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

std::string opcodeValue (const std::string& section, const std::string& lowerSection, const std::string& name)
{
    auto key = lowerCopy (name) + "=";
    if (lowerSection.compare (0, key.size(), key) != 0)
    {
        if (lowerSection.find (key) == std::string::npos)
            return {};
        // So that "key=" is not found inside "lokey=".
        key = " " + key;
    }

    const auto found = lowerSection.find (key);
    if (found == std::string::npos)
        return {};

    auto value = section.substr (found + key.size());
    const auto equals = value.find ('=');
    if (equals != std::string::npos)
    {
        // The next opcode's name sits between the last blank and its "=".
        const auto blank = value.rfind (' ', equals);
        if (blank == std::string::npos || blank == 0)
            return {};
        value.resize (blank);
    }
    const auto angle = value.find ('<');
    if (angle != std::string::npos)
        value.resize (angle);
    return trimmed (value);
}

/** The C way of reading an integer (60.7 gives 60, text gives 0), saturating
    instead of overflowing. */
int readInt (const std::string& text)
{
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        value = std::min (value * 10 + (text[i] - '0'), (long long) std::numeric_limits<int>::max() + 1);
    value = negative ? -value : value;
    return (int) juce::jlimit ((long long) std::numeric_limits<int>::min(), (long long) std::numeric_limits<int>::max(),
                               value);
}

/** A real number in the form the framework's reader takes (sign, digits,
    fraction, exponent; whatever follows is ignored, no number gives 0), read
    without the locale and without overflowing on an endless exponent. */
double readDouble (const std::string& text)
{
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';

    const auto isDigit = [&] (size_t k) { return k < text.size() && text[k] >= '0' && text[k] <= '9'; };
    const size_t start = i;
    while (isDigit (i))
        ++i;
    if (i < text.size() && text[i] == '.')
        for (++i; isDigit (i);)
            ++i;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E'))
    {
        size_t k = i + 1;
        if (k < text.size() && (text[k] == '+' || text[k] == '-'))
            ++k;
        if (isDigit (k))
            for (i = k; isDigit (i);)
                ++i;
    }

    double value = 0.0;
    const auto result = std::from_chars (text.data() + start, text.data() + i, value);
    if (result.ec == std::errc::result_out_of_range)
    {
        // Too large gives infinity, too small zero, as the framework reads them.
        const auto exponent = text.find_first_of ("eE", start);
        const bool tiny = exponent + 1 < i && text[exponent + 1] == '-';
        value = tiny ? 0.0 : std::numeric_limits<double>::infinity();
    }
    else if (result.ec != std::errc())
    {
        value = 0.0;
    }
    return negative ? -value : value;
}

int readKey (const std::string& text)
{
    const int key = SfzImporter::noteNameToKey (juce::String::fromUTF8 (text.data(), (int) text.size()));
    return key >= 0 ? key : readInt (text);
}

constexpr size_t maxExpandedBytes = 4 * (size_t) SfzImporter::maxFileBytes;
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
    const auto section = text.toStdString();
    return juce::String::fromUTF8 (opcodeValue (section, lowerCopy (section), name.toStdString()).c_str());
}

int SfzImporter::noteNameToKey (const juce::String& name)
{
    // Key 0 is "C-2" and key 60 "C3": the note names with middle C in octave 3.
    static const auto lowerNames = [] {
        std::array<juce::String, 128> names;
        for (int key = 0; key < 128; ++key)
            names[(size_t) key] = noteNameForKey (key, 3).toLowerCase();
        return names;
    }();

    const auto wanted = name.trim().toLowerCase();
    for (int key = 0; key < 128; ++key)
        if (lowerNames[(size_t) key] == wanted)
            return key;
    return -1;
}

juce::String SfzImporter::fixPathSeparators (const juce::String& path)
{
    // Files come from Windows, where "\" separates; here "/" does.
    return path.replaceCharacter ('\\', '/');
}

juce::String SfzImporter::removeComments (const juce::String& text)
{
    const auto source = text.toStdString();
    std::string result;
    result.reserve (source.size());
    size_t pos = 0;
    while (pos < source.size())
    {
        const auto comment = source.find ("//", pos);
        if (comment == std::string::npos)
        {
            result.append (source, pos, std::string::npos);
            break;
        }
        result.append (source, pos, comment - pos);
        const auto lineEnd = source.find ('\n', comment);
        pos = lineEnd == std::string::npos ? source.size() : lineEnd;
    }
    return juce::String::fromUTF8 (result.data(), (int) result.size());
}

juce::String SfzImporter::expandDefines (const juce::String& text)
{
    const auto source = text.toStdString();
    std::string body;
    body.reserve (source.size());
    std::vector<std::pair<std::string, std::string>> variables;

    size_t pos = 0;
    while (pos < source.size())
    {
        auto lineEnd = source.find ('\n', pos);
        if (lineEnd == std::string::npos)
            lineEnd = source.size();
        const auto line = trimmed (source.substr (pos, lineEnd - pos));
        if (! line.empty() && line[0] == '#')
        {
            // "#define $NAME value"; other directives (#include) are not followed.
            if (line.compare (0, 7, "#define") == 0)
            {
                const auto rest = trimmed (line.substr (7));
                const auto blank = rest.find_first_of (" \t");
                if (blank != std::string::npos && rest.size() > 1 && rest[0] == '$')
                    variables.emplace_back (rest.substr (0, blank), trimmed (rest.substr (blank)));
            }
            body.push_back ('\n');
        }
        else
        {
            body.append (source, pos, lineEnd - pos);
            body.push_back ('\n');
        }
        pos = lineEnd + 1;
    }

    if (! variables.empty())
    {
        // Longest names first, so that $KEY2 is not read as $KEY followed by 2.
        std::stable_sort (variables.begin(), variables.end(),
                          [] (const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
        std::string expanded;
        expanded.reserve (body.size());
        for (size_t i = 0; i < body.size();)
        {
            bool replaced = false;
            if (body[i] == '$')
                for (const auto& [name, value] : variables)
                    if (body.compare (i, name.size(), name) == 0)
                    {
                        expanded += value;
                        i += name.size();
                        replaced = true;
                        break;
                    }
            if (! replaced)
                expanded.push_back (body[i++]);
            if (expanded.size() > maxExpandedBytes)
                return {};
        }
        body.swap (expanded);
    }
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
                                             bool resolveLetterCase) const
{
    Program program;

    std::string text = expandDefines (removeComments (input)).toStdString();
    // Line breaks separate opcodes; so do tabs, which files indented by hand are full of.
    for (auto& c : text)
        if (c == '\n' || c == '\r' || c == '\t')
            c = ' ';
    text += "<End>";

    // One resolver for the whole file: each folder is listed once.
    LetterCaseResolver resolver;

    int currentLayer = juce::jlimit (0, 3, layer);
    int nextLayer = currentLayer;
    int groupLowVelocity = 0, groupHighVelocity = 127;
    juce::String defaultPath;
    const auto global = globalHeader.toStdString(), control = controlHeader.toStdString(),
               group = groupHeader.toStdString(), region = regionHeader.toStdString();

    size_t pos = 0;
    while (currentLayer <= 3)
    {
        const auto next = text.find ('<', pos + 1);
        if (next == std::string::npos)
            break;
        const auto close = text.find ('>', pos);
        const auto header = close == std::string::npos ? std::string() : text.substr (pos, close + 1 - pos);
        const auto sectionStart = pos;
        pos = next;

        if (header != global && header != control && header != group && header != region)
            continue;

        // Headers are recognised exactly, so the section starts with its header.
        const auto section = text.substr (sectionStart + header.size(), next - sectionStart - header.size());
        const auto lower = lowerCopy (section);
        const auto value = [&] (const char* name) { return opcodeValue (section, lower, name); };
        const auto has = [&] (const char* name) { return ! value (name).empty(); };
        const auto utf8 = [] (const std::string& s) { return juce::String::fromUTF8 (s.data(), (int) s.size()); };

        if (header == control)
        {
            defaultPath = fixPathSeparators (utf8 (value ("default_path")));
        }
        else if (header == group)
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
        else if (header == region)
        {
            Region zone;
            zone.layer = currentLayer;

            auto rootText = value ("key");
            if (rootText.empty())
                rootText = value ("pitch_keycenter");
            if (! rootText.empty())
            {
                const int key = readKey (rootText);
                zone.rootkey = key >= 0 && key <= 127 ? key : 60;
            }

            if (has ("tune"))
            {
                // Cents to the zone's fine tune: -100 gives 0, +100 gives 1.
                const double cents = juce::jlimit (-2400.0, 2400.0, readDouble (value ("tune")));
                zone.hasTune = true;
                zone.detune = (float) (cents * 0.005 + 0.5);
            }

            const bool hasLow = has ("lokey"), hasHigh = has ("hikey");
            int low = 0, high = 127;
            if (hasLow)
            {
                low = readKey (value ("lokey"));
                if (low < 0 || low > 127)
                    low = 0;
            }
            if (hasHigh)
            {
                high = readKey (value ("hikey"));
                if (high < 0 || high > 126)
                    high = 127;
            }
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

            // Decibels to gain; the importer never amplifies.
            const double decibels = readDouble (value ("volume"));
            zone.volume = decibels <= 0.0 ? (float) std::exp (0.05 * decibels) : 1.0f;

            const auto sample = fixPathSeparators (utf8 (value ("sample")));
            const auto relative = defaultPath.isNotEmpty() ? juce::File::addTrailingSeparator (defaultPath) + sample
                                                           : sample;
            zone.samplePath = (resolveLetterCase ? resolver.resolve (sfzFolder, relative) : sfzFolder.getChildFile (relative))
                                  .getFullPathName();

            const auto loopMode = value ("loop_mode");
            if (has ("loop_start") && has ("loop_end") && loopMode != "no_loop" && loopMode != "one_shot")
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

            // At least ten velocities wide unless the range runs into 127.
            zone.velocityStart = juce::jlimit (0, 127, std::min (groupLowVelocity, 127 - 10));
            zone.velocityEnd = std::min (127, std::max (groupHighVelocity, zone.velocityStart + 10));
            if (has ("lovel"))
                zone.velocityStart = juce::jlimit (0, 127, std::min (readInt (value ("lovel")), zone.velocityEnd - 10));
            if (has ("hivel"))
                zone.velocityEnd = juce::jlimit (0, 127, std::max (readInt (value ("hivel")), zone.velocityStart + 10));

            program.regions.push_back (zone);
        }

        program.enabledLayers[(size_t) currentLayer] = true;
    }

    return program;
}

//==============================================================================
juce::Result SfzImporter::importFile (const juce::String& path, IPresetSelectorInterface& presetSelector, int layer)
{
    if (layer < -1 || layer > 3)
        return juce::Result::fail ("No such layer");

    const juce::File file (juce::File::isAbsolutePath (path) ? path : juce::String());
    if (! file.existsAsFile())
        return juce::Result::fail ("The SFZ file does not exist: " + path);
    if (file.getSize() > maxFileBytes)
        return juce::Result::fail ("The SFZ file is too big: " + path);

    juce::MemoryBlock bytes;
    if (! file.loadFileAsData (bytes))
        return juce::Result::fail ("The SFZ file cannot be read: " + path);

    const auto* data = static_cast<const char*> (bytes.getData());
    if (std::find (data, data + bytes.getSize(), '\0') != data + bytes.getSize())
        return juce::Result::fail ("Not an SFZ text file: " + path);

    const auto text = juce::String::createStringFromData (bytes.getData(), (int) bytes.getSize());
    const auto program = parseText (text, file.getParentDirectory(), layer, true);
    if (program.regions.empty())
        return juce::Result::fail ("The SFZ file holds no region: " + path);

    auto* loader = presetSelector.getAudioDataLoader();
    if (loader == nullptr || ! loader->removePendingJobs (500))
        return juce::Result::fail ("The sample loader is busy");

    if (! parseFile (presetSelector, program, layer))
        return juce::Result::fail ("The sample loader is busy");

    auto* params = presetSelector.getParameterModel();
    params->getProgramName() = juce::File::createLegalFileName (file.getFileNameWithoutExtension());
    params->getCurrentPresetPath() = file.getFullPathName();
    // Samples beside the program are looked for from here when they move.
    if (auto* helper = presetSelector.getParamHelper())
        helper->presetPath = file.getFullPathName();
    return juce::Result::ok();
}

bool SfzImporter::parseFile (IPresetSelectorInterface& presetSelector, const Program& program, int layer)
{
    auto* loader = presetSelector.getAudioDataLoader();
    auto* params = presetSelector.getParameterModel();
    if (loader == nullptr || params == nullptr || ! loader->removePendingJobs (500))
        return false;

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
            zone->detune = region.detune;
        zone->volume = region.volume;
        zone->url = region.samplePath;
        if (region.looped)
        {
            zone->loopstartsample = region.loopStart;
            zone->loopendsample = region.loopEnd;
            zone->loopenabled = 1;
        }
        if (region.hasOffset)
            zone->startsample = region.offset;
        if (region.hasEnd)
            zone->endsample = region.end;
        zone->velocitystart = region.velocityStart;
        zone->velocityend = region.velocityEnd;
        zone->viewEnd = zone->endsample;

        // Without a loop of its own the decoder takes the whole file and the
        // file's own loop, as it does for any new sample.
        loader->loadSampleOrRom (region.samplePath, zone, ! region.looped);
    }

    for (size_t i = 0; i < program.enabledLayers.size(); ++i)
        if (program.enabledLayers[i])
            if (auto* parameter = params->getParameter (layerIdentifier ("sampleenabled", (int) i)))
                parameter->setValueNotifyingHost (1.0f);

    loader->setLoading (false, false);
    return true;
}
