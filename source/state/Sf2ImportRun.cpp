#include "state/Sf2ImportRun.h"

Sf2ImportRun::Sf2ImportRun (Sf2Import::Request r, Done done)
    : juce::Thread ("SF2 import"), request (std::move (r)), onDone (std::move (done))
{
    startThread();
}

Sf2ImportRun::~Sf2ImportRun()
{
    *alive = false;
    cancel();
    waitForThreadToExit (-1);
}

int Sf2ImportRun::stopAndWait()
{
    *alive = false;
    cancel();
    waitForThreadToExit (-1);
    return progress.subsoundsDone.load();
}

void Sf2ImportRun::run()
{
    auto outcome = std::make_shared<Sf2Import::Outcome> (Sf2Import::write (request, progress));
    // What goes into the instrument is read here, and what a stopped or
    // failed run built for it is let go here, not on the message thread
    // (the zones of a sub-sound of tens of thousands of regions take a good
    // part of a second to read, and a while to free).
    if (outcome->succeeded())
        Sf2Import::prepare (request, *outcome);
    for (auto& layer : outcome->layers)
        layer.reset();
    juce::MessageManager::callAsync ([this, living = alive, outcome] {
        if (! *living)
            return;
        // The callback may destroy this run: it is called from a copy.
        const auto done = onDone;
        done (std::move (*outcome));
    });
}
