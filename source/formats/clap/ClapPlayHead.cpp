/*
 * Turns the transport the host sends with CLAP into JUCE's position type and answers the
 * processor's questions about it. update builds a fresh position and stores it whole; getPosition
 * hands out that position, or a copy moved forward by sliceStart samples while the transport
 * plays. The sample rate given to reset links seconds and samples in both places, so reset has to
 * run before the first update at a new rate.
 */
#include "formats/clap/ClapPlayHead.h"

#include <cmath>

void ClapPlayHead::reset (double newSampleRate)
{
    // Zero, negative and NaN rates fall back to 44100, since getPosition divides by this value.
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 44100.0;
    position = {};
    sliceStart = 0;
}

void ClapPlayHead::update (const clap_event_transport* transport)
{
    // Starting from an empty position means that a field the host leaves out now does not linger
    // from an earlier update.
    PositionInfo info;

    // No transport means a free-running host: nothing is known, nothing plays.
    if (transport != nullptr)
    {
        const auto flags = transport->flags;
        // CLAP sends beats and seconds as fixed-point integers; casting before the division keeps
        // the fraction.
        const auto beats = [] (int64_t fixed) { return (double) fixed / (double) kivclap::beatTimeFactor; };
        const auto seconds = [] (int64_t fixed) { return (double) fixed / (double) kivclap::secTimeFactor; };

        if ((flags & kivclap::transportHasTempo) != 0 && transport->tempo > 0.0)
            info.setBpm (transport->tempo);

        if ((flags & kivclap::transportHasTimeSignature) != 0 && transport->tsig_num > 0 && transport->tsig_denom > 0)
            info.setTimeSignature (TimeSignature { (int) transport->tsig_num, (int) transport->tsig_denom });

        if ((flags & kivclap::transportHasBeatsTimeline) != 0)
        {
            info.setPpqPosition (beats (transport->song_pos_beats));
            info.setPpqPositionOfLastBarStart (beats (transport->bar_start));
            info.setBarCount ((int64_t) transport->bar_number);

            // The loop points are in beats, so they need the beats timeline as well as the loop
            // flag.
            if ((flags & kivclap::transportIsLoopActive) != 0)
                info.setLoopPoints (LoopPoints { beats (transport->loop_start_beats),
                                                 beats (transport->loop_end_beats) });
        }

        if ((flags & kivclap::transportHasSecondsTimeline) != 0)
        {
            const auto time = seconds (transport->song_pos_seconds);
            info.setTimeInSeconds (time);
            // For example, 2.5 s at 48000 Hz is sample 120000.
            info.setTimeInSamples ((int64_t) std::llround (time * sampleRate));
        }

        info.setIsPlaying ((flags & kivclap::transportIsPlaying) != 0);
        info.setIsRecording ((flags & kivclap::transportIsRecording) != 0);
        info.setIsLooping ((flags & kivclap::transportIsLoopActive) != 0);
    }

    position = info;
}

juce::Optional<juce::AudioPlayHead::PositionInfo> ClapPlayHead::getPosition() const
{
    // A stopped transport does not advance within the block, so later slices get the same position
    // as the first.
    if (sliceStart == 0 || ! position.getIsPlaying())
        return position;

    // The host describes the block's first sample; a later slice has moved on.
    auto info = position;
    const auto elapsed = (double) sliceStart / sampleRate;

    if (const auto samples = info.getTimeInSamples())
        info.setTimeInSamples (*samples + (int64_t) sliceStart);
    if (const auto time = info.getTimeInSeconds())
        info.setTimeInSeconds (*time + elapsed);
    // Quarter notes passed are seconds times tempo over 60: 4800 samples at 48000 Hz are 0.1 s,
    // which at 120 bpm adds 0.2. Without a tempo the stored position stays.
    if (const auto ppq = info.getPpqPosition())
        if (const auto bpm = info.getBpm())
            info.setPpqPosition (*ppq + elapsed * *bpm / 60.0);

    return info;
}
