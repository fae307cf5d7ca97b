// The memory decoded samples live in: small samples share larger blocks, so
// the values of each must stay its own however samples come and go, on
// several loading threads at once.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "samples/PooledSampleData.h"

#if JUCE_LINUX
 #include <dlfcn.h>
#endif

namespace
{
/** Entries of varied sizes, each filled with values only it holds. */
struct Entries
{
    std::vector<PooledSampleData::Ptr> live;
    std::vector<float> firstValue;

    void add (std::mt19937& random, float id)
    {
        // Mostly small, now and then past the size that shares blocks, and
        // once in a while larger than a huge page.
        const auto pick = random() % 100;
        const size_t values = pick < 90 ? 1 + random() % 20000 : pick < 98 ? 100000 + random() % 100000 : 600000;
        auto entry = PooledSampleData::Ptr (new PooledSampleData ("e" + juce::String (id)));
        auto* data = entry->allocateValues (values);
        for (size_t i = 0; i < values; ++i)
            data[i] = id + (float) (i % 1000) * 1.0e-4f;
        entry->writeWrapValues();
        live.push_back (entry);
        firstValue.push_back (id);
    }

    void removeSome (std::mt19937& random)
    {
        for (size_t i = live.size(); i-- > 0;)
            if (random() % 3 == 0)
            {
                live.erase (live.begin() + (std::ptrdiff_t) i);
                firstValue.erase (firstValue.begin() + (std::ptrdiff_t) i);
            }
    }

    /** The index of the first entry whose values are not its own, or -1. */
    int firstDamaged() const
    {
        for (size_t e = 0; e < live.size(); ++e)
        {
            const auto& samples = live[e]->samples;
            const auto values = samples.size() - (size_t) live[e]->wrapCount;
            for (size_t i = 0; i < values; ++i)
                if (samples[i] != firstValue[e] + (float) (i % 1000) * 1.0e-4f)
                    return (int) e;
        }
        return -1;
    }
};
} // namespace

TEST (SampleStorage, SamplesKeepTheirOwnValuesWhileOthersComeAndGo)
{
    constexpr int threads = 4;
    std::vector<Entries> perThread ((size_t) threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back ([t, &perThread] {
            std::mt19937 random ((unsigned) (17 + t));
            auto& entries = perThread[(size_t) t];
            for (int round = 0; round < 4; ++round)
            {
                for (int n = 0; n < 50; ++n)
                    entries.add (random, (float) (t * 1000 + round * 100 + n));
                entries.removeSome (random);
            }
        });
    for (auto& worker : workers)
        worker.join();

    // No two live samples share a byte.
    std::vector<std::pair<const char*, const char*>> ranges;
    for (const auto& entries : perThread)
    {
        EXPECT_EQ (entries.firstDamaged(), -1);
        for (const auto& entry : entries.live)
        {
            const auto* start = reinterpret_cast<const char*> (entry->data());
            ranges.emplace_back (start, start + entry->samples.size() * sizeof (float));
            EXPECT_EQ (reinterpret_cast<uintptr_t> (start) % 16, 0u) << "vector loads may assume 16-byte alignment";
        }
    }
    std::sort (ranges.begin(), ranges.end());
    for (size_t i = 1; i < ranges.size(); ++i)
        EXPECT_LE (ranges[i - 1].second, ranges[i].first) << "samples " << i - 1 << " and " << i << " overlap";

    // Released in another order than made, from another thread.
    std::thread ([&perThread] {
        for (auto& entries : perThread)
        {
            std::reverse (entries.live.begin(), entries.live.end());
            entries.live.clear();
        }
    }).join();

    // And the memory serves new samples as before.
    Entries after;
    std::mt19937 random (99);
    for (int n = 0; n < 100; ++n)
        after.add (random, (float) (5000 + n));
    EXPECT_EQ (after.firstDamaged(), -1);
}

#if JUCE_LINUX
// Samples that come and go together (an instrument's, a browser's previews)
// share memory only with each other, so that neither holds the other's.
TEST (SampleStorage, TwoArenasNeverShareAHugePage)
{
    if (dlsym (RTLD_DEFAULT, "__asan_init") != nullptr)
        GTEST_SKIP() << "AddressSanitizer's allocator places every block itself";

    constexpr uintptr_t hugePage = 2u << 20;
    PooledSampleData::Arena instrument, previews;
    std::vector<PooledSampleData::Ptr> kept;
    std::set<uintptr_t> instrumentPages, previewPages;
    for (int n = 0; n < 40; ++n)
    {
        const bool preview = n % 2 == 1;
        const PooledSampleData::Arena::Use use (preview ? previews : instrument);
        auto entry = PooledSampleData::Ptr (new PooledSampleData ("s" + juce::String (n)));
        entry->allocateValues (5000 + (size_t) n);
        (preview ? previewPages : instrumentPages).insert (reinterpret_cast<uintptr_t> (entry->data()) / hugePage);
        kept.push_back (entry);
    }
    for (auto page : previewPages)
        EXPECT_EQ (instrumentPages.count (page), 0u);
}
#endif
