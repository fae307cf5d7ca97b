#pragma once

#include <algorithm>

class LayerSamplePlayer;

/** What one layer of a voice reads per output frame, and the one bound that
    holds it.

    Everything a layer plays comes through its converter, which asks the
    player for its frames: a frame of the play head in "NO STRETCH", of the
    stretch buffers in "CYCLIC" and "INTELL", and in "GRAIN" a step of the
    scan and a frame of every grain alive. A grain interpolates its frame
    from the five newest source frames it has taken and, to get there,
    takes the source frames its step carries it over, at most five
    (GrainLanes.h). So a layer's reads per output frame are counted as

        player frames x (1 + the sum over the grains alive of (5 + min (step, 5))
                         + the spawns per player frame x readsPerSpawn)

    (without grains, the player frames alone), from the converter's step as
    it stands at each refill, whatever moved the pitch (key, transposes, the
    wheel, the matrix, envelopes, LFOs, MPE, legato, glide, tuning), and the
    grains actually alive, each at the step it was spawned with, and the
    spawns their rate brings (one every grain length over n x player frames,
    at most one a frame). The count follows the time the work takes: a
    grain's frame costs about as much as five source frames it takes, and a
    spawn (its draws and the rest of its block rendered alone) about as much
    as readsPerSpawn; where the steps are high and the grains small, a grain
    starts at every player frame and the spawns cost more than the grains.
    This class owns the count and keeps it at or below
    mostReadsPerOutputFrame in every stretch mode and converter model, at
    every zone and host rate:

    - the converter reads the player further octaves faster (each octave
      halves the player frames per output frame; the grains alive are
      retuned by the same factor, their windows shortened with it, so that
      they keep their pitch and their length in time; "CYCLIC" and "INTELL"
      fill their buffers again at the new octave): once the count has
      passed the bound, until it is at most half of it, which leaves room
      for the grains the density still brings; and back towards the note's
      octave once the count has fallen to a quarter of the bound. The
      octaves go first to the converter's output step, as far as leaves the
      converter one frame per output frame (beyond, its own rate would fall
      below the output's and the note would lose its band), and the rest to
      the input stage's step, whose filter is designed again for it. For
      the reads' sake the octave never leaves the player fewer than
      leastPlayerFrames per output frame: its frames are the sound, and
      there, with a grain at most at every player frame, the count stays
      near the bound;
    - a grain whose spawn would take the count above the bound waits, as a
      spawn waits while all 24 grains play, until the octave has risen or
      grains have ended ("Linear", which has no octaves, only waits). It is
      measured against the grains alive at that tick, and a grain always
      starts where none plays: a wait never leaves the voice silent.

    Below the bound nothing moves: the note plays at the octave its step
    chose at note start. The bound lies above what ordinary playing reaches:
    24 grains at a step of about 1 with the converter reading 2.9 player
    frames per output frame (a note 18 semitones up at full density) count
    about 420. Separately the converter works through at most
    mostFramesPerOutputFrame frames of its own or of the player per output
    frame, whatever the mode (the octave rises for that too), so that the
    modes without grains read at most that many player frames.

    The grains render up to 32 frames ahead, and a grain that ends within
    such a block is counted until the next block starts; the count holds the
    average over the frames, not each single frame.

    What a count costs was measured in bench/ (BM_EngineRenderGrainPath,
    twelve voices beside the same voices in "NO STRETCH", instructions
    under callgrind and thread CPU): 5.9 to 8.9 instructions (0.6 to
    1.1 ns) per counted read where grains play, but a spawn costs 500 to
    750 counted reads, not readsPerSpawn (most of it rendering the new
    grain's first frames alone), and "Linear", whose voice costs least,
    reaches 3.1x "NO STRETCH" in instructions within the bound (its
    grains at steps of hundreds, whose source frames lie far apart, more
    in CPU); see ARCHITECTURE.md for the
    figures and why the bound stays where it is.

    Audio thread only (the converter's refills).
*/
class LayerReadBound
{
public:
    /** The most a layer reads per output frame (see above). */
    static constexpr float mostReadsPerOutputFrame = 448.0f;
    /** The most frames the converter works through per output frame. */
    static constexpr float mostFramesPerOutputFrame = 32.0f;
    static constexpr int highestOctave = 24;
    /** The fewest player frames per output frame the octave leaves a note
        with for the reads' sake (see above). */
    static constexpr float leastPlayerFrames = 1.0f;

    /** The source frames a grain's frame interpolates. */
    static constexpr int sourceFramesPerGrainFrame = 5;

    /** What a grain at step counts per frame of the player: the source
        frames its frame interpolates and those it takes for it. */
    static constexpr float grainFrame (float step)
    {
        return (float) sourceFramesPerGrainFrame + (step < 5.0f ? step : 5.0f);
    }

    /** What a grain's spawn counts: its draws, and the rest of its first
        block rendered on its own, without the lanes of the others. */
    static constexpr float readsPerSpawn = 200.0f;

    /** The count (see above) at playerFrames player frames per output frame,
        with the work per player frame of the grains alive, of one grain more
        (one that would start, or waits) and of the spawns. */
    static constexpr float reads (float playerFrames, float aliveWork, float moreWork, float spawnsWork)
    {
        return playerFrames * (1.0f + aliveWork + moreWork + spawnsWork);
    }

    /** The octave a count settles at from the octave from: up (to
        highestOctave at most) while over (o) says the count at octave o is
        past the bound, then down (to lowest at the least) while under (o)
        says it has fallen to a quarter of it there, so that a count
        hovering at the bound does not move the octave at every refill. */
    template <typename Over, typename Under>
    static int settledOctave (int from, int lowest, Over&& over, Under&& under)
    {
        int o = from;
        while (o < highestOctave && over (o))
            ++o;
        while (o > lowest && under (o))
            --o;
        return o;
    }

    explicit LayerReadBound (LayerSamplePlayer& player);

    /** A note starts at the octave its step chose (the player already
        started with it); grains: its zone plays in "GRAIN". */
    void startNote (int octave, bool grains);

    /** At a refill of a converter whose output takes atOctaveZero converter
        frames per output frame at octave 0 (the note's step before the
        octave's division) and whose input takes inputStep player frames per
        converter frame: moves the octave where the count asks for it. */
    void follow (float atOctaveZero, float inputStep)
    {
        const float step = atOctaveZero * octaveInverse;
        const float playerFrames = step * inputStep;
        // The spawns' work follows the spawn rate, which no octave change moves.
        const float spawns = spawnWork (1.0f);
        if (step * std::max (inputStep, 1.0f) > mostFramesPerOutputFrame || octave != noteOctave
            || (grains && readsNow (playerFrames, spawns) > mostReadsPerOutputFrame))
        {
            settle (atOctaveZero, inputStep, spawns);
            split (atOctaveZero);
        }
        if (grains)
            allowGrains (atOctaveZero * octaveInverse * inputStep, spawns);
    }

    /** At a refill of "Linear": one player frame per output frame, no octaves. */
    void followLinear()
    {
        if (grains)
            allowGrains (1.0f, spawnWork (1.0f));
    }

    int getOctave() const { return octave; }
    bool isAtNoteOctave() const { return octave == noteOctave; }
    /** The octaves the converter's output step is divided by (the rest of
        the octave divides the input stage's step, see split): 1 / 2^that,
        exact. At the note's octave, the whole octave's. */
    float getConverterInverse() const { return converterInverse; }
    /** 1 / 2^(the octaves the input stage's step is divided by), exact. */
    float getInputInverse() const { return inputInverse; }
    int getInputOctaves() const { return inputOctaves; }

private:
    /** The count at the present octave: the grains alive, the spawn that
        waits and spawns (spawnWork (1)). */
    float readsNow (float playerFrames, float spawns) const;
    /** What the spawns count per player frame, with the step times factor. */
    float spawnWork (float factor) const;
    void settle (float atOctaveZero, float inputStep, float spawns);
    /** Of the octave, those the converter's output step can take at the
        step atOctaveZero (down to one converter frame per output frame,
        never fewer than the note's); the input stage's step takes the rest. */
    int converterOctaveAt (int o, float atOctaveZero) const;
    void split (float atOctaveZero);
    void allowGrains (float playerFrames, float spawns);

    LayerSamplePlayer& player;
    int octave = 0;
    int noteOctave = 0;
    int inputOctaves = 0;
    float octaveInverse = 1.0f;
    float converterInverse = 1.0f;
    float inputInverse = 1.0f;
    bool grains = false;
};
