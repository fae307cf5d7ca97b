// Runs every file of the given folders (or the given files) through the fuzz
// target once: how the test suite replays the seed corpus and any crash
// inputs saved next to it, without libFuzzer.

#include <juce_core/juce_core.h>

#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

int main (int argc, char** argv)
{
    int inputs = 0;
    for (int i = 1; i < argc; ++i)
    {
        const juce::File location (juce::File::getCurrentWorkingDirectory().getChildFile (argv[i]));
        juce::Array<juce::File> files;
        if (location.isDirectory())
            files = location.findChildFiles (juce::File::findFiles, true);
        else if (location.existsAsFile())
            files.add (location);
        else
        {
            std::fprintf (stderr, "no such corpus: %s\n", argv[i]);
            return 1;
        }

        files.sort();
        for (const auto& file : files)
        {
            juce::MemoryBlock bytes;
            file.loadFileAsData (bytes);
            LLVMFuzzerTestOneInput (static_cast<const uint8_t*> (bytes.getData()), bytes.getSize());
            ++inputs;
        }
    }

    std::printf ("%d passed, 0 failed\n", inputs);
    return inputs > 0 ? 0 : 1;
}
