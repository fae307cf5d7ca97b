#pragma once

/** How a layer's wave area tells its layer page which zone became current.
    Thread contract: message thread. */
class IMappingSelected
{
public:
    virtual ~IMappingSelected() = default;

    virtual void mappingSelected (int zoneIndex) = 0;
};
