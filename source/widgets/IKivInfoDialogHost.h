#pragma once

class InfoDialog;

/** What owns the editor's one info box, so that a widget can report into it
    without knowing the shell. Message thread. */
class IKivInfoDialogHost
{
public:
    virtual InfoDialog& getInfoDialog() = 0;

protected:
    ~IKivInfoDialogHost() = default;
};
