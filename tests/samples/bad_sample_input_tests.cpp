/*
 * Feeds damaged, misnamed and oddly rated audio files to MappingStore::decodeIntoZone and checks
 * that the zone ends without frames and with a status text giving the reason, or with its frames
 * intact where the rate is allowed. The damaged and rate cases start from a valid file made by the
 * framework's writer, patch its bytes in memory, encipher them where a container is wanted, write
 * the result to a temporary folder and decode it into a new zone. Patches find their place by
 * chunk tag or fixed offset, so they depend on the layout those writers produce.
 */
#include <gtest/gtest.h>

#include "SampleFixtures.h"
#include "samples/KivWavFile.h"
#include "samples/MappingLists.h"
#include "samples/MappingStore.h"

using namespace samplefixtures;

namespace
{
// One way to spoil a valid file: damage edits a copy of its bytes in place. A null status asks for
// the loose check, which accepts either "Invalid Format" or "Sample too big".
struct Variant
{
    const char* what;
    std::function<void (juce::MemoryBlock&)> damage;
    // Empty: the zone must end empty with some status. Otherwise that exact status.
    const char* status;
};

// Overwrites four bytes, lowest first, as WAV stores its numbers: 0xfffffff0 becomes f0 ff ff ff.
// The block is not grown, so offset + 4 must lie within it.
void putLittleEndian (juce::MemoryBlock& bytes, size_t offset, uint32_t value)
{
    for (size_t i = 0; i < 4; ++i)
        bytes[offset + i] = (char) ((value >> (8 * i)) & 0xff);
}

// The same with the highest byte first, for AIFF and FLAC: 0x7ffffff0 becomes 7f ff ff f0.
void putBigEndian (juce::MemoryBlock& bytes, size_t offset, uint32_t value)
{
    for (size_t i = 0; i < 4; ++i)
        bytes[offset + i] = (char) ((value >> (8 * (3 - i))) & 0xff);
}

// Offset of the first place where the tag's four characters stand, aligned to a chunk or not. An
// absent tag gives 0, the same as a match at the start, so ask for tags the writer surely put
// there. The tag needs four characters, as in "fmt " with its space.
size_t find (const juce::MemoryBlock& bytes, const char* tag)
{
    const juce::String text (tag);
    // Adding 4 on the left keeps blocks shorter than a tag out of the loop; size - 4 would wrap
    // around, being unsigned.
    for (size_t i = 0; i + 4 <= bytes.getSize(); ++i)
        if (memcmp ((const char*) bytes.getData() + i, tag, 4) == 0)
            return i;
    return 0;
}

void truncateTo (juce::MemoryBlock& bytes, size_t size)
{
    // setSize can also grow a block, so the smaller of the two sizes is taken.
    bytes.setSize (juce::jmin (size, bytes.getSize()));
}

void scramble (juce::MemoryBlock& bytes, size_t from)
{
    // The fixed seed gives the same garbage in each run, so a failure can be repeated.
    juce::Random random (7);
    for (size_t i = from; i < bytes.getSize(); ++i)
        bytes[i] = (char) random.nextInt (256);
}

// A file type under test: its extension, which picks the reader, a factory for the writer of the
// valid file, and the damages that need knowledge of its layout.
struct Format
{
    const char* extension;
    std::function<std::unique_ptr<juce::AudioFormat>()> make;
    std::vector<Variant> specific;
};
} // namespace

TEST (BadSampleInput, DamagedFilesOfEveryFormatEndEmptyWithAStatus)
{
    TempFolder temp;
    MappingLists lists;
    MappingStore store (lists, nullptr);
    const auto key = KivWavFile::keyFromHex (KivWavFile::getDefaultKeyHex());

    // Damages that need no knowledge of the layout. Keeping the first 4 bytes leaves the file's
    // magic in place while the header fields turn random, so that variant may fail as invalid or
    // as too big and names no status.
    const std::vector<Variant> common = {
        { "zero length", [] (auto& b) { b.setSize (0); }, "Invalid Format" },
        { "first 12 bytes only", [] (auto& b) { truncateTo (b, 12); }, "Invalid Format" },
        { "garbage after the first 4 bytes", [] (auto& b) { scramble (b, 4); }, nullptr },
        { "all garbage", [] (auto& b) { scramble (b, 0); }, "Invalid Format" },
    };

    // Offsets count from a chunk's tag: 4 bytes of tag, 4 of length, then the body. So + 4 is the
    // length, + 8 cuts right behind the header, and "fmt " + 10 is the channel count after the
    // 2-byte format code. In an AIFF, SSND + 16 also keeps the chunk's offset and block size
    // fields. FLAC's 42 bytes are its 4-byte marker, a 4-byte block header and 34 bytes of stream
    // info.
    const Format formats[] = {
        { ".wav", [] { return std::make_unique<juce::WavAudioFormat>(); },
          { { "header only", [] (auto& b) { truncateTo (b, find (b, "data") + 8); }, "Invalid Format" },
            { "cut in the middle of the data", [] (auto& b) { truncateTo (b, b.getSize() / 2); }, "Invalid Format" },
            { "data size claims 4 GB", [] (auto& b) { putLittleEndian (b, find (b, "data") + 4, 0xfffffff0u); }, "Invalid Format" },
            { "a metadata chunk claims 4 GB", [] (auto& b) { putLittleEndian (b, find (b, "fmt ") + 4, 0xfffffff0u); },
              "Invalid Format" },
            { "channel count 0", [] (auto& b) { b[find (b, "fmt ") + 10] = 0; b[find (b, "fmt ") + 11] = 0; }, "Invalid Format" } } },
        { ".aiff", [] { return std::make_unique<juce::AiffAudioFormat>(); },
          { { "header only", [] (auto& b) { truncateTo (b, find (b, "SSND") + 16); }, "Invalid Format" },
            { "frames and data size claim 2 GB", [] (auto& b) {
                 // COMM's body starts with a 2-byte channel count, so the 4-byte frame count
                 // stands at + 10.
                 putBigEndian (b, find (b, "COMM") + 10, 0x7ffffff0u);
                 putBigEndian (b, find (b, "SSND") + 4, 0xfffffff0u);
             }, "Invalid Format" },
            // Without a sound chunk the reader trusts the header's frame size,
            // and one wider than its buffer or narrower than a byte never advanced.
            { "sample size 64528 bits, no sound chunk", [] (auto& b) {
                 // The sample size is the 2 bytes at + 14, high byte first: 0xfc10 = 64528.
                 b[find (b, "COMM") + 14] = (char) 0xfc;
                 b[find (b, "COMM") + 15] = (char) 0x10;
                 // Renamed to XSND, the chunk is one the reader does not know, so the file has no
                 // sound chunk though its bytes are still there.
                 b[find (b, "SSND")] = 'X';
             }, "Invalid Format" },
            { "sample size 4 bits, no sound chunk", [] (auto& b) {
                 b[find (b, "COMM") + 14] = 0;
                 b[find (b, "COMM") + 15] = 4;
                 b[find (b, "SSND")] = 'X';
             }, "Invalid Format" } } },
        { ".flac", [] { return std::make_unique<juce::FlacAudioFormat>(); },
          { { "stream info only", [] (auto& b) { truncateTo (b, 42); }, "Invalid Format" },
            { "cut in the middle of the frames", [] (auto& b) { truncateTo (b, b.getSize() / 2); }, "Invalid Format" },
            // total samples: the low nibble of byte 21 and bytes 22 to 25.
            { "total samples 2^32 - 1", [] (auto& b) { for (size_t i = 22; i < 26; ++i) b[i] = (char) 0xff; }, "Sample too big" },
            { "total samples near 2^31", [] (auto& b) { b[21] = (char) (b[21] & 0xf0); putBigEndian (b, 22, 0x7ffffff0u); },
              "Invalid Format" } } },
        { ".ogg", [] { return std::make_unique<juce::OggVorbisAudioFormat>(); },
          { { "first page only", [] (auto& b) { truncateTo (b, 58); }, "Invalid Format" } } },
    };

    for (const auto& format : formats)
    {
        auto audioFormat = format.make();
        auto valid = temp.file (juce::String ("valid") + format.extension);
        ASSERT_TRUE (writeAudio (*audioFormat, valid, rampBuffer (2, 100000), 44100.0, 16));
        // Kept unchanged; each variant damages its own copy.
        juce::MemoryBlock original;
        valid.loadFileAsData (original);

        auto variants = common;
        variants.insert (variants.end(), format.specific.begin(), format.specific.end());

        for (bool container : { false, true })
        {
            for (const auto& variant : variants)
            {
                // Containers hold WAV files only.
                if (container && juce::String (format.extension) != ".wav")
                    continue;

                SCOPED_TRACE (juce::String (format.extension) + (container ? " in a container, " : ", ") + variant.what);
                auto bytes = original;
                // The damage comes before the enciphering, so a container deciphers to a damaged
                // WAV and the fault lies in the audio inside it.
                variant.damage (bytes);
                if (container)
                    KivWavFile::encipher (bytes.getData(), bytes.getSize(), key);

                auto file = temp.file (juce::String ("damaged") + (container ? ".kivwav" : format.extension));
                // The name is shared by the variants of a format; nothing of the previous one may
                // remain.
                file.deleteFile();
                file.replaceWithData (bytes.getData(), bytes.getSize());
                // For the zero length variant this makes an empty file, so the decoder meets a
                // file with no content and not a missing one. A file that was just written stays
                // as it is.
                file.create(); // writing no bytes removes the file

                auto* zone = lists.addMappedSample (0);
                juce::String path = file.getFullPathName();
                store.decodeIntoZone (path, zone, false, true);
                EXPECT_EQ (zone->frameCount, 0);
                if (variant.status != nullptr)
                    EXPECT_EQ (zone->statusText, variant.status);
                else
                    EXPECT_TRUE (zone->statusText == "Invalid Format" || zone->statusText == "Sample too big")
                        << zone->statusText;
                // Comes after the checks, because the zone belongs to these lists.
                lists.clearAllLayers();
            }
        }
    }
}

TEST (BadSampleInput, WrongExtensionsAreReadByTheExtensionsReader)
{
    TempFolder temp;
    MappingLists lists;
    MappingStore store (lists, nullptr);

    juce::FlacAudioFormat flac;
    auto flacFile = temp.file ("really.flac");
    ASSERT_TRUE (writeAudio (flac, flacFile, rampBuffer (1, 500), 44100.0, 16));
    auto wavFile = temp.file ("really.wav");
    ASSERT_TRUE (writeWav (wavFile, rampBuffer (1, 500), 44100.0, 16));

    // The contents are sound and just the extension is wrong, so a decoder that looked at the
    // contents would load them. The last case puts a FLAC that was never enciphered under the
    // container's extension.
    const struct
    {
        juce::File source;
        const char* name;
    } cases[] = { { flacFile, "flac-named.wav" },  { wavFile, "wav-named.flac" }, { wavFile, "wav-named.ogg" },
                  { wavFile, "wav-named.mp3" },    { wavFile, "wav-named.aiff" }, { flacFile, "flac-named.kivwav" } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto file = temp.file (c.name);
        ASSERT_TRUE (c.source.copyFileTo (file));
        auto* zone = lists.addMappedSample (1);
        juce::String path = file.getFullPathName();
        store.decodeIntoZone (path, zone, false, true);
        EXPECT_EQ (zone->frameCount, 0);
        // This status, and not "File not found", shows that the file was reached and its reader
        // turned it down.
        EXPECT_EQ (zone->statusText, "Invalid Format");
    }
}

TEST (BadSampleInput, AFolderOrAnUnreadableNameIsNotASample)
{
    TempFolder temp;
    MappingLists lists;
    MappingStore store (lists, nullptr);
    // The folder carries a sample's extension, so the name alone does not give it away.
    auto folder = temp.file ("folder.wav");
    folder.createDirectory();

    for (const juce::String& name : { folder.getFullPathName(), juce::String ("relative/path.wav"), juce::String ("\x01\x02") })
    {
        SCOPED_TRACE (name);
        auto* zone = lists.addMappedSample (0);
        juce::String path = name;
        store.decodeIntoZone (path, zone, false, true);
        EXPECT_EQ (zone->frameCount, 0);
        EXPECT_EQ (zone->statusText, "File not found");
    }
}

namespace
{
/** An AIFF header's rate: an 80-bit float, sign and 15 bits of exponent, then
    64 bits of mantissa with its leading one. */
void putAiffRate (juce::MemoryBlock& bytes, size_t offset, double rate)
{
    // For 44100, frexp gives 0.6729 and exponent 16; the biased exponent is 16 - 1 + 16383 = 16398
    // = 0x400e and the mantissa 0xac44 followed by zeros. The 1 is taken off because frexp's
    // fraction lies in [0.5, 1) while the format counts from a leading one, in [1, 2).
    int exponent = 0;
    const double fraction = std::frexp (rate, &exponent); // rate = fraction 2^exponent, fraction in [0.5, 1)
    // A fraction below 1 keeps the product within 64 bits, and one of at least 0.5 sets the top
    // bit, which is the explicit leading one.
    const auto mantissa = (uint64_t) std::ldexp (fraction, 64);
    const int biased = exponent - 1 + 16383;
    // The mask leaves the sign bit clear, so this helper writes positive rates.
    bytes[offset] = (char) ((biased >> 8) & 0x7f);
    bytes[offset + 1] = (char) (biased & 0xff);
    for (size_t i = 0; i < 8; ++i)
        bytes[offset + 2 + i] = (char) ((mantissa >> (8 * (7 - i))) & 0xff);
}
} // namespace

TEST (BadSampleInput, ARateNoRecordingUsesIsRefusedWithTheRate)
{
    // A header that declares a rate outside 1 kHz to 768 kHz is refused before
    // a frame is read, and the zone says why, also where the format's reader
    // cannot hold the rate itself (a WAV's of 2^31 Hz and more, which ended as
    // a bare "Invalid Format"); 2 GHz used to load and stall the audio thread.
    TempFolder temp;
    MappingLists lists;
    MappingStore store (lists, nullptr);
    const auto key = KivWavFile::keyFromHex (KivWavFile::getDefaultKeyHex());

    struct Case
    {
        const char* extension;
        double rate;
        bool refused;
    };
    // Both limits are inclusive: 1000 and 768000 load, 999 and 768001 do not. 1048575 is the most
    // FLAC's 20 bits can hold, 4294967295 the most a WAV's 32 bits can.
    const Case cases[] = {
        { ".wav", 2.0e9, true },         { ".wav", 2147483648.0, true }, { ".wav", 3.0e9, true },
        { ".wav", 0.0, true },           { ".wav", 999.0, true },        { ".wav", 768001.0, true },
        { ".wav", 1000.0, false },       { ".wav", 768000.0, false },    { ".kivwav", 2.0e9, true },
        { ".kivwav", 44100.0, false },   { ".aiff", 2.0e9, true },       { ".aiff", 800000.0, true },
        { ".aiff", 96000.0, false },     { ".flac", 1048575.0, true },   { ".flac", 655350.0, false },
        // Named as the header has them, not as a float holds them (4294967296, 999999995904).
        { ".wav", 4294967295.0, true },  { ".kivwav", 4294967295.0, true }, { ".aiff", 1.0e12, true },
    };

    for (const auto& c : cases)
    {
        const juce::String extension (c.extension);
        SCOPED_TRACE (extension + " at " + juce::String (c.rate, 0) + " Hz");
        const bool aiff = extension == ".aiff", flac = extension == ".flac";
        std::unique_ptr<juce::AudioFormat> format;
        if (aiff)
            format = std::make_unique<juce::AiffAudioFormat>();
        else if (flac)
            format = std::make_unique<juce::FlacAudioFormat>();
        else
            format = std::make_unique<juce::WavAudioFormat>();

        // Written at 44.1 kHz, then the header's rate as the case has it.
        auto written = temp.file ("written" + juce::String (aiff ? ".aiff" : flac ? ".flac" : ".wav"));
        // The name is reused from case to case, so the earlier file goes first.
        written.deleteFile();
        ASSERT_TRUE (writeAudio (*format, written, rampBuffer (1, 20000), 44100.0, 16));
        juce::MemoryBlock bytes;
        written.loadFileAsData (bytes);
        if (aiff)
        {
            // COMM + 16: the 8-byte chunk header, then channels (2), frames (4) and sample size
            // (2) come before the rate.
            putAiffRate (bytes, find (bytes, "COMM") + 16, c.rate);
        }
        else if (flac)
        {
            // STREAMINFO's rate: 20 bits from byte 18.
            const auto rate = (uint32_t) c.rate;
            // 655350 = 0x9fff6 is split into 9f, ff and a high nibble of 6. The low nibble of byte
            // 20 belongs to the channel count and sample size fields and must survive, or the
            // stream would be described wrongly.
            bytes[18] = (char) (rate >> 12);
            bytes[19] = (char) (rate >> 4);
            bytes[20] = (char) (((rate & 0xf) << 4) | ((uint8_t) bytes[20] & 0x0f));
        }
        else
        {
            // The rate follows the 8-byte chunk header, the format code (2) and the channel count
            // (2).
            putLittleEndian (bytes, find (bytes, "fmt ") + 12, (uint32_t) c.rate);
        }
        // Last, since the patch above needs to find the plain "fmt " tag.
        if (extension == ".kivwav")
            KivWavFile::encipher (bytes.getData(), bytes.getSize(), key);

        auto file = temp.file ("declared" + extension);
        file.deleteFile();
        ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));

        auto* zone = lists.addMappedSample (0);
        juce::String path = file.getFullPathName();
        store.decodeIntoZone (path, zone, false, true);
        if (c.refused)
        {
            EXPECT_EQ (zone->frameCount, 0);
            // The 64-bit cast prints whole digits; 4294967295 and 1.0e12 do not fit an int, and a
            // double holds both exactly.
            EXPECT_EQ (zone->statusText, "Sample rate " + juce::String ((juce::int64) c.rate) + " Hz is outside 1000 to 768000 Hz");
        }
        else
        {
            // Changing the declared rate leaves the audio alone, so the count is the one written.
            EXPECT_EQ (zone->frameCount, 20000);
            EXPECT_EQ (zone->sampleRate, (float) c.rate);
            EXPECT_TRUE (zone->statusText.isEmpty()) << zone->statusText;
        }
        lists.clearAllLayers();
    }
}

TEST (BadSampleInput, AnAiffRateIsNamedByTheIntegerItsHeaderHolds)
{
    // An AIFF's rate is an 80-bit float whose mantissa has 64 bits: the
    // refusal names the integer it encodes, even where a double cannot hold it.
    TempFolder temp;
    MappingLists lists;
    MappingStore store (lists, nullptr);
    juce::AiffAudioFormat aiff;
    const auto written = temp.file ("written.aiff");
    ASSERT_TRUE (writeAudio (aiff, written, rampBuffer (1, 2000), 44100.0, 16));
    juce::MemoryBlock original;
    written.loadFileAsData (original);

    // The value is mantissa * 2^(exponent - 16383 - 63), with the exponent in the low 15 bits of
    // signAndExponent and the sign in bit 15.
    struct Case
    {
        int signAndExponent;
        uint64_t mantissa;
        const char* named;
    };
    // In the third case the exponent 19 makes the top 20 bits, 0xf4240 = 1000000, the integer; the
    // next bits, 0xc, are .75 and are cut off, not rounded up. A double would turn the first case
    // into 2^64.
    const Case cases[] = {
        { 16383 + 63, ~(uint64_t) 0, "18446744073709551615" },                 // 2^64 - 1
        { 16383 + 100, (uint64_t) 1 << 63, "1267650600228229401496703205376" }, // 2^100
        { 16383 + 19, (uint64_t) 0xF4240C0000000000ull, "1000000" },             // 1000000.75, its fraction dropped
        { 0x8000 | (16383 + 15), (uint64_t) 0xBB80000000000000ull, "-48000" },   // a sign
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.named);
        auto bytes = original;
        const auto at = find (bytes, "COMM") + 16;
        // Written byte by byte because putAiffRate takes a double, which would round the first
        // mantissa, and it clears the sign.
        bytes[at] = (char) (c.signAndExponent >> 8);
        bytes[at + 1] = (char) (c.signAndExponent & 0xff);
        for (size_t i = 0; i < 8; ++i)
            bytes[at + 2 + i] = (char) ((c.mantissa >> (8 * (7 - i))) & 0xff);
        auto file = temp.file ("declared.aiff");
        file.deleteFile();
        ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));

        auto* zone = lists.addMappedSample (0);
        juce::String path = file.getFullPathName();
        store.decodeIntoZone (path, zone, false, true);
        EXPECT_EQ (zone->frameCount, 0);
        EXPECT_EQ (zone->statusText, "Sample rate " + juce::String (c.named) + " Hz is outside 1000 to 768000 Hz");
        lists.clearAllLayers();
    }
}
