#include "widgets/KivTabbedComponent.h"

#include "processor/KivCore.h"
#include "samples/KivAudioDataLoader.h"

KivTabbedComponent::KivTabbedComponent() : juce::TabbedComponent (juce::TabbedButtonBar::TabsAtTop)
{
    setTabBarDepth (28);
    setOutline (0);
}

KivTabbedComponent::~KivTabbedComponent() = default;

void KivTabbedComponent::currentTabChanged (int newCurrentTabIndex, const juce::String&)
{
    // The framework leaves earlier pages visible under the new one; only the
    // selected page may take clicks and paint.
    for (int i = 0; i < getNumTabs(); ++i)
        if (auto* page = getTabContentComponent (i))
            page->setVisible (i == newCurrentTabIndex);

    if (core == nullptr)
        return;
    if (auto* loader = core->getAudioDataLoader())
        loader->sendActionMessage ("Tab Changed");
    core->editorTabIndex = newCurrentTabIndex;
}
