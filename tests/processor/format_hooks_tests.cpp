/*
 * Checks how KivCore answers its AAX and CLAP hooks. The AAX part asks for plug-in ids under
 * several bus layouts, first from a bare extensions object and then through the core. The CLAP
 * part builds note-expression events by hand, passes their headers to handleDirectEvent and reads
 * the effect back from the MPE processor's per-key records. MPE has to be switched on through its
 * parameter before those records change.
 */
#include <gtest/gtest.h>

#include "engine/KivMpeProcessor.h"
#include "params/ParameterIds.h"
#include "processor/KivAAXClientExtensions.h"
#include "processor/KivCore.h"
#include "processor/Params.h"

namespace
{
// The note id stays at the CLAP wildcard -1, so the event names its note by key. Callers pass on
// just the header's address, so the returned event must outlive the call that handles it.
clap_event_note_expression makeExpression (int32_t expressionId, int16_t key, double value)
{
    clap_event_note_expression event {};
    event.header.size = sizeof (clap_event_note_expression);
    event.header.space_id = kivclap::coreEventSpaceId;
    event.header.type = kivclap::eventNoteExpression;
    event.expression_id = expressionId;
    event.note_id = -1;
    event.port_index = 0;
    event.channel = 0;
    event.key = key;
    event.value = value;
    return event;
}

void setMpeEnabled (KivCore& core, bool enabled)
{
    // setValueNotifyingHost takes a normalised value, so 1 and 0 are the two ends of the switch.
    core.getParams()->getParameter (ParameterIds::mpeEnabled)->setValueNotifyingHost (enabled ? 1.0f : 0.0f);
}
} // namespace

TEST (AaxHook, GivesNativeOrAudioSuiteIdWhateverTheLayouts)
{
    KivAAXClientExtensions hook;
    using Set = juce::AudioChannelSet;

    EXPECT_EQ (hook.getPluginIDForMainBusConfig (Set::mono(), Set::stereo(), false), 0x6A636161); // 'jcaa'
    EXPECT_EQ (hook.getPluginIDForMainBusConfig (Set::stereo(), Set::stereo(), false), 0x6A636161);
    EXPECT_EQ (hook.getPluginIDForMainBusConfig (Set::disabled(), Set::mono(), true), 0x6A796161); // 'jyaa'
    EXPECT_EQ (hook.getPluginIDForMainBusConfig (Set::create5point1(), Set::stereo(), true), 0x6A796161);

    KivCore core;
    EXPECT_EQ (core.getAAXClientExtensions().getPluginIDForMainBusConfig (Set::stereo(), Set::stereo(), false),
               0x6A636161);
}

TEST (ClapHook, TakesOnlyCoreNoteExpressionsDirectly)
{
    KivCore core;
    // The comparison with type == 4 is itself the expected answer: yes for one of the twelve
    // types, no for the rest.
    for (uint16_t type = 0; type < 12; ++type)
        EXPECT_EQ (core.supportsDirectEvent (0, type), type == 4) << "type " << type;
    EXPECT_FALSE (core.supportsDirectEvent (1, 4));
    EXPECT_FALSE (core.supportsDirectEvent (0xffff, 4));
}

TEST (ClapHook, NoteExpressionsReachTheKeysRecordOnlyWithMpeOn)
{
    KivCore core;
    auto& mpe = *core.getMpeProcessor();

    // The same event is sent twice, so the MPE switch is the only difference between the ignored
    // and the applied call.
    auto tuning = makeExpression (kivclap::noteExpressionTuning, 60, -2.0);
    core.handleDirectEvent (&tuning.header, 0);
    EXPECT_FLOAT_EQ (mpe.getNoteRecord (60).tuning, 0.0f) << "MPE off: nothing changes";

    setMpeEnabled (core, true);
    ASSERT_TRUE (mpe.isMpeEnabled());

    core.handleDirectEvent (&tuning.header, 0);
    EXPECT_FLOAT_EQ (mpe.getNoteRecord (60).tuning, -2.0f);

    auto brightness = makeExpression (kivclap::noteExpressionBrightness, 61, 0.75);
    core.handleDirectEvent (&brightness.header, 0);
    EXPECT_FLOAT_EQ (mpe.getNoteRecord (61).timbre, 0.25f) << "brightness arrives centred on 0";

    // A second value replaces the first: 0.0 - 0.5 = -0.5, whereas adding it to the earlier 0.25
    // would give -0.25.
    auto dark = makeExpression (kivclap::noteExpressionBrightness, 61, 0.0);
    core.handleDirectEvent (&dark.header, 0);
    EXPECT_FLOAT_EQ (mpe.getNoteRecord (61).timbre, -0.5f);

    // Volume, pan, vibrato and expression are not taken.
    const float tuningBefore = mpe.getNoteRecord (62).tuning;
    const float timbreBefore = mpe.getNoteRecord (62).timbre;
    const float pressureBefore = mpe.getNoteRecord (62).pressure;
    for (auto id : { kivclap::noteExpressionVolume, kivclap::noteExpressionPan, kivclap::noteExpressionVibrato,
                     kivclap::noteExpressionExpression })
    {
        auto ignored = makeExpression (id, 62, 0.9);
        core.handleDirectEvent (&ignored.header, 0);
    }
    EXPECT_FLOAT_EQ (mpe.getNoteRecord (62).tuning, tuningBefore);
    EXPECT_FLOAT_EQ (mpe.getNoteRecord (62).timbre, timbreBefore);
    EXPECT_FLOAT_EQ (mpe.getNoteRecord (62).pressure, pressureBefore);
}

TEST (ClapHook, KeysOutsideTheKeyboardAreDropped)
{
    KivCore core;
    setMpeEnabled (core, true);
    auto& mpe = *core.getMpeProcessor();

    // The CLAP wildcard -1 and out-of-range keys never reach the per-key records.
    for (int16_t key : { (int16_t) -1, (int16_t) -2, (int16_t) 128, (int16_t) 32767 })
    {
        auto event = makeExpression (kivclap::noteExpressionTuning, key, 5.0);
        core.handleDirectEvent (&event.header, 0);
    }
    // Scanning the whole keyboard also catches a key folded into range, such as 128 & 127 = 0 or
    // 32767 & 127 = 127.
    for (int key = 0; key < 128; ++key)
        ASSERT_FLOAT_EQ (mpe.getNoteRecord (key).tuning, 0.0f) << "key " << key;
}
