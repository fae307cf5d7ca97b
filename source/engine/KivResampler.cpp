#include "engine/KivResampler.h"
