#pragma once

#include "zemba/descriptor.h"

namespace kelvo::test {

using zemba::Descriptor;

}  // namespace kelvo::test
