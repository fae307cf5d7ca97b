#pragma once

/** Selects a program file of the current preset's folder by its position. */
class IProgramSelector
{
public:
    virtual ~IProgramSelector() = default;

    /** Opens the index-th program file of the current preset's folder; an index outside the list does nothing. */
    virtual void selectProgram (int index) = 0;

    /** The same, with the program loaded before this returns: for an offline
        render, whose next block must have it (the rendering thread). */
    virtual void selectProgramNow (int index) { selectProgram (index); }
};
