#pragma once

/** The mapping dialog's way back to the wave area that opened it.
    Thread contract: message thread. */
class ILeaveMappingDialogCallback
{
public:
    virtual ~ILeaveMappingDialogCallback() = default;

    /** The dialog has been closed; the wave area takes over the zone it showed. */
    virtual void leaveMappingDialog() = 0;
};
