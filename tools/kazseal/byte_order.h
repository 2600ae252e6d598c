// Big-endian loads and stores of the secure image and the ELF files: the kit's one header.
#pragma once

#include "support/byte_order.h"

namespace kazseal {
using norda::load_be16;
using norda::load_be32;
using norda::store_be16;
using norda::store_be32;
}  // namespace kazseal
