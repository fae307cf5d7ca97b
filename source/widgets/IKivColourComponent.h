#pragma once

/** The editor's colour-change entry: applies the current colour scheme.
    Message thread. */
class IKivColourComponent
{
public:
    virtual void colourChanged() = 0;

protected:
    ~IKivColourComponent() = default;
};
