#pragma once

// The missing-samples question of an instance kept for the test instead of
// shown in a box on the program's X server.

#include <functional>
#include <memory>
#include <vector>

#include "processor/KivCore.h"
#include "samples/KivAudioDataLoader.h"
#include "state/MissingSamples.h"

namespace editortest
{
/** The missing-samples questions an instance asked, in order. */
using AskedQuestions = std::shared_ptr<std::vector<MissingSamples::Box>>;

/** Has the instance keep its missing-samples question here instead of
    showing its box. A state restored with zones on files that are not
    there may ask once the restore's loads are done (whether it asks at all
    depends on how far they came when the check ran); a box on the screen
    outlives its test and takes the clicks meant for the windows of the
    next ones. The question stays unanswered, as a box the user closes.
    Message thread. */
inline AskedQuestions recordMissingSampleQuestions (KivCore& core)
{
    auto asked = std::make_shared<std::vector<MissingSamples::Box>>();
    core.getMissingSamples().setPresenter ([asked] (const MissingSamples::Box& box, std::function<void (int)>) { asked->push_back (box); });
    return asked;
}

/** Whether the instance has nothing left in flight that could still ask or
    show something: no load queued or running, no missing-samples check
    still waiting for them to decide. Message thread. */
inline bool settled (KivCore& core)
{
    return core.getAudioDataLoader()->getThreadPool().getNumJobs() == 0 && ! core.isLoading()
        && ! core.getMissingSamples().isCheckPending();
}
} // namespace editortest
