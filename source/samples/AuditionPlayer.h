#pragma once

#include <memory>

#include "processor/RelaxedAtomic.h"

class IKivAudioProcessor;
class ParamHelper;
class KivAudioDataLoader;

/** Plays one zone for audition beside the voices (interim): it owns its own
    loader and zone, but plays nothing yet.

    Thread contract: start and stop on the message thread; getNextSample on the
    audio thread.
*/
class AuditionPlayer
{
public:
    AuditionPlayer (IKivAudioProcessor* processor, ParamHelper* paramHelper);
    ~AuditionPlayer();

    /** Adds the next audition sample to left and right. Audio thread. */
    void getNextSample (float& left, float& right);

    void stop();

    KivAudioDataLoader& getLoader() { return *loader; }
    int getZoneIndex() const { return zoneIndex; }

    RelaxedAtomic<float> gain { 1.0f };

private:
    std::unique_ptr<KivAudioDataLoader> loader;
    int zoneIndex = 0;
    RelaxedAtomic<int> playPosition { 0 };
};
