#pragma once

class KivShowOnDisplayCallback;

/** A control that reports itself to a show-on-display callback; the callback
    is not owned and may be null. Message thread. */
class KivSetOnDisplay
{
public:
    virtual ~KivSetOnDisplay() = default;
    virtual void setShowOnDisplayCallback (KivShowOnDisplayCallback* callback) = 0;
};
