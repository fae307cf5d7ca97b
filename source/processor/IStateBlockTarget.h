#pragma once

/** A processor that says whether it took a host state block. The framework's
    setStateInformation has no result; a format whose host can be told that a
    state was refused (CLAP's state.load) asks through this instead.

    Thread contract: the thread the host restores its state on.
*/
class IStateBlockTarget
{
public:
    virtual ~IStateBlockTarget() = default;

    /** Restores a host state block. False when the block is no state of this
        program (not the framework's block, not well-formed UTF-8 XML, no
        program in it): the instance then keeps the state it had. */
    virtual bool restoreStateBlock (const void* data, int sizeInBytes) = 0;
};
