#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

#include "MissingSampleQuestions.h"
#include "editor/KivComponent.h"
#include "processor/KivCore.h"
#include "state/KivPropertiesBase.h"

namespace editortest
{
/** An instance with fresh window settings (browser shown, scale 1) whose
    editor is opened and closed as a host does it, and whose missing-samples
    question is kept in missingSampleQuestions instead of shown in a box.
    Message thread. */
struct EditorSession
{
    EditorSession()
    {
        juce::MessageManager::getInstance();
        core = std::make_unique<KivCore>();
        missingSampleQuestions = recordMissingSampleQuestions (*core);
        setSetting ("hidebrowser", "");
        setSetting ("scale", "1");
    }

    virtual ~EditorSession()
    {
        close();
        core.reset();
    }

    void setSetting (const juce::String& key, const juce::String& value) { core->getProperties()->setValue (key, value); }

    KivComponent& open()
    {
        close();
        editor.reset (dynamic_cast<KivComponent*> (core->createEditor()));
        return *editor;
    }

    void close()
    {
        if (editor != nullptr)
        {
            if (editor->isOnDesktop())
                editor->removeFromDesktop();
            core->editorBeingDeleted (editor.get());
        }
        editor.reset();
    }

    std::unique_ptr<KivCore> core;
    std::unique_ptr<KivComponent> editor;
    AskedQuestions missingSampleQuestions;
};
} // namespace editortest
