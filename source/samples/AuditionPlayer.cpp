#include "samples/AuditionPlayer.h"

#include "samples/KivAudioDataLoader.h"

AuditionPlayer::AuditionPlayer (IKivAudioProcessor* processor, ParamHelper* paramHelper)
    : loader (std::make_unique<KivAudioDataLoader> (processor, paramHelper))
{
    zoneIndex = loader->addMappedSample (0);
}

AuditionPlayer::~AuditionPlayer() = default;

void AuditionPlayer::getNextSample (float&, float&) {}

void AuditionPlayer::stop()
{
    playPosition = 0;
}
