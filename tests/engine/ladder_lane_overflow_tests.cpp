// The ladder lanes' arithmetic on whole numbers never overflows a signed
// integer. This file is built with such an overflow trapping
// (tests/CMakeLists.txt): SSE2 has no 32-bit lane multiply, so the lanes'
// products are formed one by one in the element type, where a signed
// overflow is undefined even when the bits come out as wrapped. The
// kernels are built here, from their own source, at the SSE2 width.
#include <gtest/gtest.h>

#include <memory>

#include "engine/LadderLanes.inl"

TEST (LadderLaneWholeNumbers, EachRandomDrawWrapsAsTheScalarGeneratorDoes)
{
    // Seeds whose products with 16807 lie far beyond the int range, as
    // nearly every seed's do, in both kernels.
    for (const bool plain : { false, true })
    {
        SCOPED_TRACE (plain ? "plain modes" : "oversampled modes");
        auto bank = std::make_unique<lanes::LadderBank>();
        std::vector<uint32_t> expected;
        for (int lane = 0; lane < lanes::LadderBank::width; ++lane)
        {
            const auto seed = 0x7ffffff0u - 977u * (uint32_t) lane;
            bank->seed[lane] = (int32_t) seed;
            expected.push_back (seed * 16807u);
            bank->rate[lane] = 48000.0f;
            bank->period[lane] = 1.0f / 48000.0f;
            bank->upperLimit[lane] = 0.6f * 48000.0f;
            bank->plainLimit[lane] = 0.45f * 48000.0f;
            bank->sign[lane] = lane % 2 == 0 ? 1.0f : -1.0f;
            bank->input[lane] = 0.25f;
            bank->control[lane] = 0.5f;
            bank->resonance[lane] = 0.3f;
            bank->mode[lane] = plain ? 3.0f : 0.0f;
            bank->setUpMode[lane] = -1.0f;
            (plain ? bank->plainActive : bank->active)[lane] = 1.0f;
        }
        if (plain)
            plainLadderKernel<xsimd::sse2> (*bank, lanes::LadderBank::width);
        else
            oversampledLadderKernel<xsimd::sse2> (*bank, lanes::LadderBank::width);
        for (int lane = 0; lane < lanes::LadderBank::width; ++lane)
        {
            EXPECT_EQ ((uint32_t) bank->seed[lane], expected[(size_t) lane]) << "lane " << lane;
            EXPECT_TRUE (std::isfinite (bank->output[lane])) << "lane " << lane;
        }
    }
}
