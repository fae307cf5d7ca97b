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

    /** selectProgramNow for a change marked by programChangeAsked as it was
        asked: what was asked before it, it replaces. */
    virtual void selectProgramNowAsked (int index, unsigned int /*asked*/) { selectProgramNow (index); }

    /** Marks the moment a program change is asked for, before it travels to
        the message thread: what the selector was asked before it (a preset
        step) the change replaces, what after it follows it. The mark goes
        with the program to selectProgramAsked. Any thread, lock-free. */
    virtual unsigned int programChangeAsked() noexcept { return 0; }

    /** selectProgram for a change marked by programChangeAsked as it was asked. */
    virtual void selectProgramAsked (int index, unsigned int /*asked*/) { selectProgram (index); }

    /** While a preset step's parameter change that a learned controller
        pushed is applied on the message thread: the mark (programChangeAsked)
        taken as the controller came, which a step asked meanwhile on the
        message thread takes in place of a mark of its own; 0 after. Message
        thread. */
    virtual void carryStepAsked (unsigned int /*asked*/) {}

    /** Takes a preset step asked off the message thread (a host's automation
        on its audio thread), which only marks it there: the change queue's
        tick calls this. Message thread. */
    virtual void takeStepAskedElsewhere() {}
};
