#pragma once

#include "features/common/feature_entry.h"

// What this feature offers the function menu, in the menu's order.
FeatureEntries memberFeatures();
