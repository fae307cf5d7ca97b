#pragma once

#include <cstddef>
#include <cstdint>

/** The two CLAP 1.2 event records that the processor reads directly, declared
    with the ABI's exact layout (checked below). The CLAP format layer declares
    the rest of the ABI and hands these events to the processor. */
struct clap_event_header
{
    uint32_t size;
    uint32_t time;
    uint16_t space_id;
    uint16_t type;
    uint32_t flags;
};

struct clap_event_note_expression
{
    clap_event_header header;
    int32_t expression_id;
    int32_t note_id;
    int16_t port_index;
    int16_t channel;
    int16_t key;
    double value;
};

static_assert (sizeof (clap_event_header) == 16, "CLAP ABI: clap_event_header");
static_assert (offsetof (clap_event_note_expression, expression_id) == 16, "CLAP ABI");
static_assert (offsetof (clap_event_note_expression, key) == 28, "CLAP ABI");
static_assert (offsetof (clap_event_note_expression, value) == 32, "CLAP ABI");
static_assert (sizeof (clap_event_note_expression) == 40, "CLAP ABI: clap_event_note_expression");

namespace kivclap
{
constexpr uint16_t coreEventSpaceId = 0;
constexpr uint16_t eventNoteExpression = 4;

constexpr int32_t noteExpressionVolume = 0;
constexpr int32_t noteExpressionPan = 1;
constexpr int32_t noteExpressionTuning = 2;
constexpr int32_t noteExpressionVibrato = 3;
constexpr int32_t noteExpressionExpression = 4;
constexpr int32_t noteExpressionBrightness = 5;
constexpr int32_t noteExpressionPressure = 6;
} // namespace kivclap

namespace clap_juce_extensions
{
/** What a CLAP wrapper asks the processor: which CLAP events it takes directly,
    and the hand-over of those events. Every build derives from it; only the
    CLAP wrapper calls it, from its process call on the audio thread. */
struct clap_juce_audio_processor_capabilities
{
    virtual ~clap_juce_audio_processor_capabilities() = default;

    /** True for the (space, type) pairs that handleDirectEvent takes. */
    virtual bool supportsDirectEvent (uint16_t spaceId, uint16_t type)
    {
        (void) spaceId;
        (void) type;
        return false;
    }

    /** One event for which supportsDirectEvent answered true. Audio thread. */
    virtual void handleDirectEvent (const clap_event_header* event, int sampleOffset)
    {
        (void) event;
        (void) sampleOffset;
    }
};
} // namespace clap_juce_extensions
