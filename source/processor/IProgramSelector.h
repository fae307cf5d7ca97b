#pragma once

/** Selects a program file of the current preset's folder by its position. */
class IProgramSelector
{
public:
    virtual ~IProgramSelector() = default;

    /** Opens the index-th program file of the current preset's folder; an index outside the list does nothing. */
    virtual void selectProgram (int index) = 0;
};
