#pragma once

#include "kelvo/callbacks.h"

namespace kelvo::core {

// The listeners that pass events on to the functions that a C host has set. The process has one of
// each, and they outlive every handle.
KelvoMasterCallback& CMasterListener();
KelvoServantCallbackV2& CServantListener();

}  // namespace kelvo::core
