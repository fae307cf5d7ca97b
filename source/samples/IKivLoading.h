#pragma once

/** A loader's entry to the processor's loading gate; every zone edit and every
    sample load sits between a begin and an end. Never called while holding a
    MappingLists lock. */
class IKivLoading
{
public:
    virtual ~IKivLoading() = default;

    virtual void setLoading (bool begin, bool resetVoices) = 0;
};
